#pragma once
// The "photos" row of the service table: the access gate every tool passes, the six tools, the
// tables of pictures being fetched and files being opened, and change reports from the indexer.

#include "system/opening.hpp"
#include "system/photos/library.hpp"
#include "system/services.hpp"
#include "system/stores/local_stores.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace system_requests::photos {

inline constexpr stores::StoredService photos_service{"photos", "Photos", "photos.sqlite"};

// The outcome of one picture request: the JPEG, or word that the picture is not on this computer
// (kept elsewhere, to be downloaded first). A problem text otherwise.
struct Delivered {
  std::optional<std::string> jpeg;
  bool elsewhere = false;
};

// Where pictures and files of photos come from. The local folder always has them at hand; the
// "elsewhere" paths stay for sources that keep pictures away from this computer.
class PictureSource {
 public:
  virtual ~PictureSource() = default;
  // Fitted into side × side, or full size for side 0.
  virtual std::expected<Delivered, std::string> picture(const StoredPhoto& photo, int side, bool network) = 0;
  // Fetches the full picture in the background; `done` is called once, later, with a problem text
  // or nothing when it arrived.
  virtual void download(const StoredPhoto& photo, std::function<void(std::optional<std::string>)> done) = 0;
  // The file to open, when the photo has one.
  virtual std::optional<std::filesystem::path> original(const StoredPhoto& photo) = 0;
  // Writes the photo's file where it can be opened and opens it; blocking, on a thread of its own.
  virtual opening::Done write_and_open(const StoredPhoto& photo, const std::filesystem::path& file,
                                       const std::optional<std::string>& app) = 0;
};

// The pictures folder as the source, opening through the desktop's launcher.
std::shared_ptr<PictureSource> folder_source(opening::Launcher& launcher);

using Clock = std::chrono::steady_clock;

struct Options {
  stores::AskAccess ask = stores::ask_through_dialog;
  std::shared_ptr<Library> library;             // the app home's when unset
  std::optional<std::filesystem::path> folder;  // the Pictures folder when unset
  std::shared_ptr<PictureSource> source;        // the folder's when unset
  std::function<Clock::time_point()> now;       // the steady clock when unset
  std::chrono::milliseconds open_wait{5000};
};

inline constexpr auto transfer_life = std::chrono::seconds(900);

// A row whose state (tables, watching) is its own; `row()` without options is the app's.
class Service {
 public:
  explicit Service(Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  std::expected<std::string, std::string> access();
  Outcome call(const std::string& tool, const json& args);
  void watch_changes(ChangeCallback callback);
  // Waits until the first indexing after watching started is done (for callers who need it).
  void wait_indexed();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

SystemService row(const std::shared_ptr<Service>& service);
SystemService row();

}  // namespace system_requests::photos
