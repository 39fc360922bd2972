#pragma once
// The "messages" row of the service table: the access check, the tools over a fresh read-only
// connection per call, attachments (here, still to download, or not on this computer), opening and
// showing them, sending through the helper, and the change poller as the row's watcher.

#include "system/messages/chat_db.hpp"
#include "system/messages/sending.hpp"
#include "system/opening.hpp"
#include "system/services.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace system_requests::messages {

// Where an attachment's bytes are, as the file system tells.
struct OnDisk {
  enum class Kind { local, dataless, missing } kind = Kind::missing;
  std::uint64_t size = 0;
  std::filesystem::path path;
};

// The file system as attachments need it. Linux has no files whose contents wait in a cloud, so
// that state lives behind this seam and the tests play it with a fake.
class Files {
 public:
  virtual ~Files() = default;
  // A regular file (links followed) is local; anything else, or no path, is missing.
  virtual OnDisk on_disk(const std::optional<std::filesystem::path>& path) = 0;
  // Reads the first byte, which brings a file that waits in the cloud down; failures are ignored.
  virtual void fetch(const std::filesystem::path& path) = 0;
  virtual std::expected<std::string, std::string> read(const std::filesystem::path& path) = 0;
};
std::shared_ptr<Files> local_files();

struct Options {
  std::filesystem::path home;      // for "~/" paths; empty when HOME is not set
  std::filesystem::path database;  // chat.db
  chat_db::PlainOpen probe = chat_db::plain_open;
  std::shared_ptr<Files> files = local_files();
  opening::Launcher* launcher = nullptr;  // the desktop's when unset
  std::filesystem::path copies = opening::copies_folder();
  sending::Options sending;
  rules::Offset offset;  // the local zone's when unset
  std::chrono::milliseconds poll_every = std::chrono::seconds(2);
};

// The home's Library/Messages/chat.db and staging folder; the settings "messagesDatabase" and
// "messagesHelper" in the app home's settings.json name another database and the helper program.
Options default_options();
// The app home's settings.json.
std::filesystem::path default_settings();
// The same with the settings read from this file.
Options default_options(const std::filesystem::path& settings);

inline constexpr std::size_t most_attachment_bytes = std::size_t{20} * 1'048'576;
inline constexpr std::string_view too_large =
    "That attachment is larger than 20 MB, too large to send; open_attachment opens it on this computer.";
inline constexpr std::string_view not_here =
    "That attachment is not on this computer, maybe because it stayed on the computer the messages came from.";

// "allowed", "denied" when the system refuses to open the database, or `unavailable_state` when
// there is no database.
std::string access(const Options& options);
Outcome call(const std::string& tool, const json& args, const Options& options);
SystemService row(Options options);
// The row over the options of a settings file, read when the row is first used (on the worker that
// answers or watches), never when it is built.
SystemService row_reading(std::filesystem::path settings);
// The same over the app home's settings.json.
SystemService row();

// The path of an attachment's file: "~/" resolved against the home.
std::optional<std::filesystem::path> path_of(const rules::AttachmentRecord& record, const std::filesystem::path& home);

// Paths whose download reader runs now.
bool downloading(const std::filesystem::path& path);

}  // namespace system_requests::messages
