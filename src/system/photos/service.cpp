/*
 * Answers the photo tools from an index that a background thread keeps in line with a folder. A
 * call passes the access gate, makes sure the indexer is started, then waits for the first
 * indexing before it reads the library. The indexer sleeps until the folder watcher marks it
 * dirty, syncs, and reports photos that came or went; when idle it looks for writes by other
 * programs. Downloads and openings can outlast the call that began them, so their progress sits in
 * maps behind mutexes of their own.
 */
#include "system/photos/service.hpp"

#include "error_text/error_text.hpp"
#include "pictures/photo_pictures.hpp"
#include "system/answer_room.hpp"
#include "system/fields.hpp"
#include "system/files/inotify_watcher.hpp"
#include "system/local_time.hpp"
#include "system/photos/indexing.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace system_requests::photos {

namespace {

Outcome problem(std::string text) { return std::unexpected(Failure::problem(std::move(text))); }

// Serves pictures straight from files on disk. picture() ends in a JPEG or an error, not in an
// empty delivery, so get_photo does not reach download() with this source.
class FolderSource final : public PictureSource {
 public:
  explicit FolderSource(opening::Launcher& launcher) : launcher_(launcher) {}

  std::expected<Delivered, std::string> picture(const StoredPhoto& photo, int side, bool) override {
    auto shown = photo_pictures::picture(photo.path, side);
    if (shown) return Delivered{std::move(shown->jpeg), false};
    if (shown.error() == photo_pictures::Problem::missing) return std::unexpected(std::string(rules::no_picture));
    return std::unexpected(std::string(rules::unreadable_picture));
  }
  void download(const StoredPhoto&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  std::optional<std::filesystem::path> original(const StoredPhoto& photo) override {
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link at this path is no original even
    // when it points to a picture. A missing file fails the test too, and the error code overload
    // keeps that from throwing.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(photo.path, error))) return std::nullopt;
    return std::filesystem::path(photo.path);
  }
  opening::Done write_and_open(const StoredPhoto& photo, const std::filesystem::path& file,
                               const std::optional<std::string>& app) override {
    return opening::open_copy(launcher_, file, photo.record.id, app);
  }

 private:
  opening::Launcher& launcher_;
};

struct Running {
  Clock::time_point started;
};
struct Finished {};
struct Failed {
  std::string text;
};
using Download = std::variant<Running, Finished, Failed>;

// The handing over of one opened file from its writing thread to the tool that waits for it.
struct Opening {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<opening::Done> outcome;
  bool abandoned = false;
};

}  // namespace

std::shared_ptr<PictureSource> folder_source(opening::Launcher& launcher) {
  return std::make_shared<FolderSource>(launcher);
}

constexpr auto look_every = std::chrono::seconds(1);

// Everything the service's threads share. It lives in a shared_ptr, so a detached opening thread
// can keep it alive after the Service is gone, while a download callback holds it only weakly.
struct Service::State : std::enable_shared_from_this<State> {
  Options options;

  std::mutex library_mutex;
  std::shared_ptr<Library> library;

  std::mutex downloads_mutex;
  std::map<std::string, Download> downloads;
  std::mutex exporting_mutex;
  std::map<std::string, Clock::time_point> exporting;

  // The change callback and the indexer's life.
  std::mutex watch_mutex;
  // Both the indexer and wait_indexed sleep on this with different conditions, so it must be
  // signalled with notify_all: notify_one could wake the one whose condition still fails.
  std::condition_variable wake;
  ChangeCallback callback;
  // watch_mutex guards all four. started and stopping do not go back to false; dirty means the
  // folder changed, checking that the access check still runs.
  bool started = false, dirty = false, stopping = false, checking = false;
  // A second set_value would throw. The started flag keeps it to one: run_indexer fulfils it, or
  // start_watching does when the library fails to open.
  std::promise<void> indexed;
  std::shared_future<void> indexed_once = indexed.get_future().share();
  std::unique_ptr<files::InotifyWatcher> watcher;
  std::thread indexer;
  std::thread checker;

  Clock::time_point now() const { return options.now ? options.now() : Clock::now(); }

  // The lock is held while opening, so callers arriving together share one library. A failed
  // opening stores nothing, and the next call tries again.
  Read<std::shared_ptr<Library>> the_library() {
    std::lock_guard lock(library_mutex);
    if (!library) {
      auto opened = Library::open(stores::file_of(photos_service));
      if (!opened) return std::unexpected("Photos could not be opened: " + opened.error());
      library = std::move(*opened);
    }
    return library;
  }

  void sync_once(Library& lib, const std::filesystem::path& folder) {
    // A folder that is away (an unmounted disk) is not a folder emptied: the index, with its
    // albums and favourites, waits for it.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      std::fprintf(stderr, "failed to index the photos: %s is not a folder\n", folder.c_str());
      return;
    }
    auto synced = lib.sync(indexing::walk(folder), indexing::read_facts);
    if (!synced) {
      std::fprintf(stderr, "failed to index the photos: %s\n", synced.error().c_str());
      return;
    }
    // Only images coming or going are news; a changed file or favourite is not.
    if (synced->added + synced->removed == 0) return;
    report();
  }

  // Calls a copy of the callback with watch_mutex released, so a callback that comes back into
  // watch_changes does not deadlock. The first report comes before indexed is fulfilled, so a
  // callback must not wait there for a tool's answer.
  void report() {
    ChangeCallback told;
    {
      std::lock_guard lock(watch_mutex);
      told = callback;
    }
    if (told) told();
  }

  // Photos another program added to or removed from the index (a second copy of the app indexing
  // the same folder) are news as the indexer's own are.
  void look_elsewhere(Library& lib) {
    auto changed = lib.photos_changed_elsewhere();
    if (!changed)
      std::fprintf(stderr, "failed to look at the photo index: %s\n", changed.error().c_str());
    else if (*changed)
      report();
  }

  void run_indexer(const std::shared_ptr<Library>& lib, const std::filesystem::path& folder) {
    auto made = files::InotifyWatcher::make([this](const files::FolderEvent&) {
      {
        std::lock_guard lock(watch_mutex);
        dirty = true;
      }
      wake.notify_all();
    });
    // The watch begins before the first indexing, so a file that arrives while the folder is being
    // walked sets dirty and is picked up by the next round.
    if (made) {
      watcher = std::move(*made);
      watcher->add_root(folder.string());
    } else {
      std::fprintf(stderr, "failed to watch the photos folder: %s\n", error_text::of(made.error()).c_str());
    }
    // Noted before the first indexing, so that what another program writes from here on is news.
    (void)lib->photos_changed_elsewhere();
    sync_once(*lib, folder);
    // Fulfilled even when the sync failed, since tools wait on it and then answer from what the
    // index already holds.
    indexed.set_value();
    std::unique_lock lock(watch_mutex);
    for (;;) {
      // Idle, the indexer looks once a second whether another program wrote the index.
      if (!wake.wait_for(lock, look_every, [this] { return dirty || stopping; })) {
        // look_elsewhere may call report, which takes watch_mutex itself, so the lock has to go
        // first.
        lock.unlock();
        look_elsewhere(*lib);
        lock.lock();
        continue;
      }
      if (stopping) return;
      // Settle: a copy in progress sends many events; index once they pause.
      do {
        // Cleared before the wait, so dirty afterwards means an event came within these 300 ms.
        // With events at 0, 200 and 400 ms, the windows ending at 300 and 600 each saw one, the
        // window ending at 900 saw none, and indexing begins then.
        dirty = false;
        wake.wait_for(lock, std::chrono::milliseconds(300), [this] { return stopping; });
      } while (dirty && !stopping);
      if (stopping) return;
      // Events during the sync can still set dirty, as the lock is free, and the next wait then
      // returns at once.
      lock.unlock();
      sync_once(*lib, folder);
      lock.lock();
    }
  }

  // Starts the indexer once: at the first access found allowed or the first call let through.
  void start_watching() {
    {
      std::lock_guard lock(watch_mutex);
      if (started || stopping) return;
      started = true;
    }
    auto lib = the_library();
    if (!lib) {
      std::fprintf(stderr, "failed to index the photos: %s\n", lib.error().c_str());
      // No indexer will run, so the waiters are released here.
      indexed.set_value();
      return;
    }
    const auto folder = options.folder.value_or(indexing::default_folder());
    indexer = std::thread([self = shared_from_this(), lib = *lib, folder] { self->run_indexer(lib, folder); });
  }

  // Reading the access record opens the photos store, which must not hold up the caller: at
  // start that is the main thread while the page loads.
  void start_watching_if_allowed_later() {
    std::lock_guard lock(watch_mutex);
    if (started || stopping || checking) return;
    // A finished check past its lock needs no lock to end.
    if (checker.joinable()) checker.join();
    // Set before the thread exists, so a wait_indexed called right after watch_changes waits for
    // the check's result.
    checking = true;
    checker = std::thread([this] {
      // A failed read counts as not allowed. start_watching takes watch_mutex itself, so it runs
      // before the lock below.
      if (auto state = stores::access_state(photos_service); state && *state == "allowed") start_watching();
      {
        std::lock_guard lock(watch_mutex);
        checking = false;
      }
      wake.notify_all();
    });
  }

  void stop() {
    {
      std::lock_guard lock(watch_mutex);
      stopping = true;
    }
    wake.notify_all();
    // The checker may start the indexer, so it ends first.
    if (checker.joinable()) checker.join();
    if (indexer.joinable()) indexer.join();
    watcher.reset();
  }

  // Asks for access and does nothing under it: the inner function returns null, and the tool runs
  // after on_store has returned.
  Outcome gate() {
    return stores::on_store(photos_service, [this](stores::RecordStore& store) {
      return stores::with_access(store, photos_service, options.ask,
                                 [](stores::RecordStore&) -> Outcome { return json(nullptr); });
    });
  }

  Read<StoredPhoto> photo_by_id(Library& lib, const std::string& id) {
    auto found = lib.photo(id);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string(rules::photo_gone));
    return std::move(**found);
  }

  Outcome list_albums(Library& lib) {
    auto albums = lib.albums();
    if (!albums) return problem(albums.error());
    return rules::albums_json(*albums);
  }

  Outcome find_photos(Library& lib, const json& args) {
    auto find = rules::parse_find(args);
    if (!find) return problem(find.error());
    Query query{find->favorites, std::nullopt, std::nullopt, std::nullopt, find->near};
    if (find->start) query.from = local_time::seconds_of(*find->start);
    if (find->end) query.to = local_time::seconds_of(*find->end);
    if (find->album) {
      if (*find->album == favorites_album) {
        query.favorites = true;
      } else {
        auto known = lib.has_album(*find->album);
        if (!known) return problem(known.error());
        if (!*known) return problem(std::string(rules::album_gone));
        query.album = *find->album;
      }
    }
    std::optional<Position> after;
    if (find->after) {
      // Looked up within the query, so the photo must still belong to it: when paging favourites,
      // one whose mark was removed since is answered with photo_gone.
      auto position = lib.position_of(query, *find->after);
      if (!position) return problem(position.error());
      if (!*position) return problem(std::string(rules::photo_gone));
      after = std::move(*position);
    }
    // One more than asked tells page_json whether another page follows: a limit of 50 fetches 51.
    // At the largest 64-bit value the addition would wrap to 0, so the limit stays as it is.
    const auto want = find->limit == std::numeric_limits<std::uint64_t>::max() ? find->limit : find->limit + 1;
    auto collected = lib.page(query, after, want);
    if (!collected) return problem(collected.error());
    return rules::page_json(*collected, find->limit);
  }

  Outcome get_thumbnail(Library& lib, const json& args) {
    auto size = rules::parse_size(args);
    if (!size) return problem(size.error());
    auto id = fields::id_field(args);
    if (!id) return problem(id.error());
    auto photo = photo_by_id(lib, *id);
    if (!photo) return problem(photo.error());
    auto delivered = source().picture(*photo, static_cast<int>(*size), true);
    if (!delivered) return problem(delivered.error());
    if (!delivered->jpeg) return problem(std::string(rules::not_from_cloud));
    // Room for about twice the base64 text is asked before the answer is built: 300 JPEG bytes
    // encode to 400 characters, and this asks for 804.
    make_room(2 * (delivered->jpeg->size() + 2) / 3 * 4);
    return rules::thumbnail_json(*delivered->jpeg);
  }

  void set_download(const std::string& id, Download download) {
    std::lock_guard lock(downloads_mutex);
    downloads.insert_or_assign(id, std::move(download));
  }

  Outcome get_photo(Library& lib, const json& args) {
    auto id = fields::id_field(args);
    if (!id) return problem(id.error());
    auto photo = photo_by_id(lib, *id);
    if (!photo) return problem(photo.error());
    bool network = false;
    {
      std::lock_guard lock(downloads_mutex);
      if (auto it = downloads.find(*id); it != downloads.end()) {
        const auto* running = std::get_if<Running>(&it->second);
        // A younger download is left to run. One past transfer_life is dropped below but still
        // answered as downloading, so the next call asks the source anew.
        if (running && std::chrono::duration_cast<std::chrono::seconds>(now() - running->started) < transfer_life)
          return rules::full_photo_json(std::nullopt);
        const Download entry = std::move(it->second);
        downloads.erase(it);
        if (std::holds_alternative<Running>(entry)) return rules::full_photo_json(std::nullopt);
        if (const auto* failed = std::get_if<Failed>(&entry)) return problem(failed->text);
        // Only Finished gets here, so the source is asked again with network set to true.
        network = true;
      }
    }
    auto delivered = source().picture(*photo, 0, network);
    if (!delivered) return problem(delivered.error());
    if (delivered->jpeg) {
      make_room(2 * (delivered->jpeg->size() + 2) / 3 * 4);
      return rules::full_photo_json(*delivered->jpeg);
    }
    // Recorded before download() is called, because done may run inside that call, as
    // FolderSource's does; the other order would overwrite the result with Running.
    // downloads_mutex is free by now, which set_download needs.
    set_download(*id, Running{now()});
    source().download(*photo, [weak = weak_from_this(), id = *id](std::optional<std::string> failure) {
      if (auto self = weak.lock()) {
        if (failure)
          self->set_download(id, Failed{*failure});
        else
          self->set_download(id, Finished{});
      }
    });
    return rules::full_photo_json(std::nullopt);
  }

  void release_export(const std::string& id) {
    std::lock_guard lock(exporting_mutex);
    exporting.erase(id);
  }

  Outcome open_photo(Library& lib, const std::string& id, const std::optional<std::string>& app) {
    auto photo = photo_by_id(lib, id);
    if (!photo) return problem(photo.error());
    {
      std::lock_guard lock(exporting_mutex);
      if (auto it = exporting.find(id); it != exporting.end() && now() - it->second < transfer_life)
        return rules::opening_json(false);
      exporting.insert_or_assign(id, now());
    }
    auto original = source().original(*photo);
    if (!original) {
      // No thread will start, so the claim is given back here; otherwise calls for this photo
      // would answer downloading until transfer_life had passed.
      release_export(id);
      return problem(std::string(rules::no_file));
    }
    auto handover = std::make_shared<Opening>();
    // Opening may take longer than open_wait, so it runs on a detached thread that owns the State,
    // the handover and its inputs.
    std::thread([self = shared_from_this(), handover, photo = std::move(*photo), file = std::move(*original), app] {
      auto done = self->source().write_and_open(photo, file, app);
      self->release_export(photo.record.id);
      std::lock_guard lock(handover->mutex);
      if (handover->abandoned) {
        if (!done) std::fprintf(stderr, "a photo that finished downloading did not open: %s\n", done.error().c_str());
        return;
      }
      handover->outcome = std::move(done);
      handover->done.notify_all();
    }).detach();
    std::unique_lock lock(handover->mutex);
    // The wait returns with handover->mutex held, so the thread finds either abandoned set or a
    // tool still waiting, and no outcome is lost in between.
    if (!handover->done.wait_for(lock, options.open_wait, [&] { return handover->outcome.has_value(); })) {
      handover->abandoned = true;
      return rules::opening_json(false);
    }
    if (!*handover->outcome) return problem(handover->outcome->error());
    return rules::opening_json(true);
  }

  PictureSource& source() {
    std::call_once(source_once, [this] {
      if (!options.source) options.source = folder_source(opening::desktop());
    });
    return *options.source;
  }
  std::once_flag source_once;

  Outcome tool(const std::string& name, const json& args) {
    // The tool name and its arguments are known before the library is opened.
    static const std::vector<std::string_view> names{"list_albums", "find_photos", "get_thumbnail",
                                                     "get_photo",   "open_photo",  "open_photo_with"};
    if (std::find(names.begin(), names.end(), name) == names.end()) return problem(no_tool(rules::display, name));
    auto lib = the_library();
    if (!lib) return problem(lib.error());
    // Keeps an early call from answering out of an unfilled index. call() must have run
    // start_watching before this, or the wait would not end.
    indexed_once.wait();
    if (name == "list_albums") return list_albums(**lib);
    if (name == "find_photos") return find_photos(**lib, args);
    if (name == "get_thumbnail") return get_thumbnail(**lib, args);
    if (name == "get_photo") return get_photo(**lib, args);
    if (name == "open_photo") {
      auto id = fields::id_field(args);
      if (!id) return problem(id.error());
      return open_photo(**lib, *id, std::nullopt);
    }
    auto id_app = opening::id_and_app(args);
    if (!id_app) return problem(id_app.error());
    return open_photo(**lib, id_app->first, id_app->second);
  }
};

Service::Service(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->library = state_->options.library;
}

Service::~Service() { state_->stop(); }

std::expected<std::string, std::string> Service::access() {
  auto state = stores::access_state(photos_service);
  if (state && *state == "allowed") state_->start_watching();
  return state;
}

Outcome Service::call(const std::string& tool, const json& args) {
  // The gate comes first, so a refused call neither starts the indexer nor reads the index.
  if (auto let = state_->gate(); !let) return std::unexpected(let.error());
  state_->start_watching();
  return state_->tool(tool, args);
}

void Service::watch_changes(ChangeCallback callback) {
  {
    std::lock_guard lock(state_->watch_mutex);
    state_->callback = std::move(callback);
  }
  state_->start_watching_if_allowed_later();
}

void Service::wait_indexed() {
  std::shared_future<void> indexed;
  {
    std::unique_lock lock(state_->watch_mutex);
    // Until the check is over, started does not yet tell whether an indexer comes. If none was
    // started the future would not become ready, hence the early return.
    state_->wake.wait(lock, [this] { return !state_->checking; });
    if (!state_->started) return;
    indexed = state_->indexed_once;
  }
  indexed.wait();
}

SystemService row(const std::shared_ptr<Service>& service) {
  return SystemService{
      std::string(photos_service.name),
      [service] { return service->access(); },
      [service](const std::string& tool, const json& args) { return service->call(tool, args); },
      [service](ChangeCallback callback) { service->watch_changes(std::move(callback)); },
  };
}

SystemService row() {
  // The app's service lives as long as the process.
  static auto* service = new std::shared_ptr<Service>(std::make_shared<Service>(Options{}));
  return row(*service);
}

}  // namespace system_requests::photos
