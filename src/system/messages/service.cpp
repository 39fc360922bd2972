/*
 * Answers the Messages tools from the chat database and builds the row through which the service
 * table reaches them. A request enters through `call`, which checks that the database is there,
 * opens it and passes the connection to the function for the named tool; that function checks the
 * arguments, runs its query and shapes the records as JSON, while errors travel back as a Failure.
 * The attachment tools look the record up by id, resolve its stored path and then act on the file.
 * The set of running downloads is shared between threads under one mutex. Options come from the
 * environment and a settings file, either up front or on first use.
 */
#include "system/messages/service.hpp"

#include "error_text/error_text.hpp"
#include "home_files/home_files.hpp"
#include "system/answer_room.hpp"
#include "system/fields.hpp"
#include "system/local_time.hpp"
#include "system/messages/attachment_rows.hpp"
#include "system/messages/poller.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace system_requests::messages {

namespace {

Outcome problem(std::string text) { return std::unexpected(Failure::problem(std::move(text))); }

// Passes on the error of a result whose value type differs from Outcome's. The result must hold an
// error: calling this on a success is undefined behaviour.
template <class T>
Outcome failed(const std::expected<T, Failure>& result) {
  return std::unexpected(result.error());
}

// The real file system behind the Files seam. It reports a file as local or missing, never
// dataless, so with it get_attachment does not reach its download branch.
class LocalFiles final : public Files {
 public:
  OnDisk on_disk(const std::optional<std::filesystem::path>& path) override {
    if (!path) return {};
    struct stat info {};
    // stat follows links, so a link to a regular file counts as local, with the size of its
    // target. A dangling link, a folder or a FIFO comes back as missing.
    if (::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return {OnDisk::Kind::local, static_cast<std::uint64_t>(info.st_size), *path};
  }
  void fetch(const std::filesystem::path& path) override {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    char byte;
    (void)!::read(fd, &byte, 1);
    ::close(fd);
  }
  std::expected<std::string, std::string> read(const std::filesystem::path& path) override {
    // Without blocking on a FIFO swapped in after the size was read, regular files only, and no
    // more than the limit.
    // An attachment is the conversation's data, whoever's program saved it.
    auto bytes = home_files::read(path, most_attachment_bytes, home_files::Links::followed, home_files::Owners::anyone);
    if (!bytes) return std::unexpected(error_text::of_errno(bytes.error()));
    return std::move(*bytes);
  }
};

// The paths whose reader thread runs; one reader per path at a time.
std::mutex downloads_mutex;
// Built on first use. The reference itself is unguarded, so hold downloads_mutex for as long as
// the set is touched.
std::set<std::filesystem::path>& downloads() {
  static std::set<std::filesystem::path> paths;
  return paths;
}

// Starts a detached thread that reads the file's first byte, unless one already runs for this
// path. The path is in the set from before the thread starts until its fetch returns, which is the
// span that `downloading` reports.
void start_download(const std::shared_ptr<Files>& files, const std::filesystem::path& path) {
  {
    std::lock_guard lock(downloads_mutex);
    // The test and the insertion are one step under the lock, so of two calls for the same path
    // just one goes on to start a thread.
    if (!downloads().insert(path).second) return;
  }
  // Both captures are copies, because the detached thread can outlive the call and the caller's
  // options. The fetch runs without the lock, so a slow one does not hold up other paths or
  // `downloading`.
  std::thread([files, path] {
    files->fetch(path);
    std::lock_guard lock(downloads_mutex);
    downloads().erase(path);
  }).detach();
}

opening::Launcher& launcher_of(const Options& options) {
  return options.launcher ? *options.launcher : opening::desktop();
}

// The offset is a function of the instant rather than one number, so messages from before and
// after a clock change can each be shown with the offset of their own time.
rules::Offset offset_of(const Options& options) {
  if (options.offset) return options.offset;
  return [](double seconds) { return local_time::local_offset_near(seconds); };
}

// An absent bound stays absent, so the filter can tell "no limit in time" from an actual moment.
std::optional<double> seconds(const std::optional<moments::Moment>& moment) {
  if (!moment) return std::nullopt;
  return local_time::seconds_of(*moment);
}

// Separates three ways to fail: a bad id in the arguments, a failed query, and a query that worked
// but found no row. The last one becomes a problem with its own text, so callers can use the
// record without a further check.
std::expected<rules::AttachmentRecord, Failure> attachment_with_id(stores::Database& db, const json& args) {
  auto id = fields::id_field(args);
  if (!id) return std::unexpected(Failure::problem(id.error()));
  auto found = attachment_rows::with_id(db, *id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(Failure::problem(std::string(rules::attachment_gone)));
  return std::move(**found);
}

Outcome list_messages(stores::Database& db, const json& args, const Options& options) {
  auto asked = rules::parse_list(args);
  if (!asked) return problem(asked.error());
  // The order of these values must follow the order of the fields in chat_db::Filter: the three
  // times share one type, so swapping two of them would still compile.
  chat_db::Filter filter{seconds(asked->since), seconds(asked->before), seconds(asked->changed_since),
                         asked->conversation, asked->after};
  auto list = chat_db::messages(db, filter, asked->limit);
  if (!list) return failed(list);
  return rules::messages_json(*list, offset_of(options));
}

Outcome search_messages(stores::Database& db, const json& args, const Options& options) {
  auto asked = rules::parse_search(args);
  if (!asked) return problem(asked.error());
  auto list = chat_db::search(db, asked->query, asked->conversation, asked->limit);
  if (!list) return failed(list);
  return rules::messages_json(*list, offset_of(options));
}

Outcome get_conversation(stores::Database& db, const json& args, const Options& options) {
  auto chosen = rules::either(args, "id", "with");
  if (!chosen) return problem(chosen.error());
  // The alternative held tells which argument was given: First is "id" and Second is "with".
  auto found = std::holds_alternative<rules::First>(*chosen)
                   ? chat_db::conversation(db, std::get<rules::First>(*chosen).text)
                   : chat_db::conversation_with(db, std::get<rules::Second>(*chosen).text);
  if (!found) return failed(found);
  // A conversation that is not found is a normal answer here, {"conversation": null}, whereas
  // open_conversation reports it as a problem.
  return json{{"conversation", *found ? rules::conversation_json(**found, offset_of(options)) : json(nullptr)}};
}

Outcome list_conversations(stores::Database& db, const json& args, const Options& options) {
  auto limit = rules::parse_limit(args);
  if (!limit) return problem(limit.error());
  auto list = chat_db::conversations(db, *limit);
  if (!list) return failed(list);
  json out = json::array();
  // Fetched once for the whole list; the function is still asked about particular instants as the
  // records are written.
  const auto offset = offset_of(options);
  for (const auto& record : *list) out.push_back(rules::conversation_json(record, offset));
  return json{{"conversations", std::move(out)}};
}

Outcome open_conversation(stores::Database& db, const json& args, const Options& options) {
  auto id = fields::id_field(args);
  if (!id) return problem(id.error());
  auto found = chat_db::conversation(db, *id);
  if (!found) return failed(found);
  if (!*found) return problem(std::string(rules::conversation_gone));
  auto& launcher = launcher_of(options);
  // Not every conversation yields a link. Without one the Messages app itself is opened, and the
  // answer is still {"opened": true}.
  const auto link = rules::conversation_link(**found);
  auto opened = link ? opening::open_link(launcher, *link, "Messages") : opening::open_app(launcher, "Messages");
  if (!opened) return problem(opened.error());
  return json{{"opened", true}};
}

// Answers with the bytes, with a note that the file is downloading, or with a note that it is
// elsewhere. The disk is looked at afresh on each call, so a caller told that the file is
// downloading can ask again and get the bytes once it has become local.
Outcome get_attachment(stores::Database& db, const json& args, const Options& options) {
  auto record = attachment_with_id(db, args);
  if (!record) return failed(record);
  const auto disk = options.files->on_disk(path_of(*record, options.home));
  // This comes before the branches so that a dataless file over the limit is refused without
  // starting its download. A file of exactly 20 MB passes.
  if (disk.kind != OnDisk::Kind::missing && disk.size > most_attachment_bytes) return problem(std::string(too_large));
  // Base64 turns each started group of 3 bytes into 4 characters, and room is asked for two such
  // texts beside the raw bytes. For 10 bytes that is 10 + 2 * (12 / 3 * 4) = 10 + 2 * 16 = 42.
  if (disk.kind == OnDisk::Kind::local) {
    // The bytes, their Base64 and the answer written around it are in memory together.
    make_room(disk.size + 2 * ((disk.size + 2) / 3 * 4));
    auto bytes = options.files->read(disk.path);
    // The file may have changed since its size was read: the limit holds for what was read too.
    if (!bytes) return problem(std::string(not_here));
    if (bytes->size() > most_attachment_bytes) return problem(std::string(too_large));
    return rules::file_json(*record, rules::Here{std::move(*bytes)});
  }
  if (disk.kind == OnDisk::Kind::dataless) {
    start_download(options.files, disk.path);
    return rules::file_json(*record, rules::Downloading{});
  }
  return rules::file_json(*record, rules::InICloud{});
}

// Serves two tools: without an app the file itself is opened, with one a copy is. A missing file
// is not a problem here but the answer {"opened": false}. A dataless file is handed on like a
// local one, with no check of its size.
Outcome open_attachment(stores::Database& db, const json& args, const Options& options,
                        const std::optional<std::string>& app) {
  auto record = attachment_with_id(db, args);
  if (!record) return failed(record);
  const auto disk = options.files->on_disk(path_of(*record, options.home));
  if (disk.kind == OnDisk::Kind::missing) return json{{"opened", false}};
  // The record's id is the key of the copy's folder, so attachments that share a file name do not
  // normally overwrite each other's copies.
  auto& launcher = launcher_of(options);
  // Another app gets a private copy, never the file inside the Messages folder.
  auto opened = app ? opening::open_copy(launcher, disk.path, record->id, app, options.copies)
                    : opening::open_file(launcher, disk.path, std::nullopt);
  if (!opened) return problem(opened.error());
  return json{{"opened", true}};
}

Outcome show_attachment(stores::Database& db, const json& args, const Options& options) {
  auto record = attachment_with_id(db, args);
  if (!record) return failed(record);
  const auto path = path_of(*record, options.home);
  std::error_code ec;
  // The error_code overload makes a failed lookup count as "not a regular file" instead of
  // throwing.
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return problem(std::string(not_here));
  auto shown = opening::show_in_file_manager(launcher_of(options), *path);
  if (!shown) return problem(shown.error());
  return json{{"shown", true}};
}

// Reads one text setting. An unreadable file, content that is not an object, a missing key and a
// value that is not a string look the same to the caller, which then keeps its default.
std::optional<std::string> setting(const std::filesystem::path& file, const char* key) {
  auto read = home_files::read_json(file, {.depth = 16, .bytes = home_files::usual_bound});
  if (!read || !read->is_object()) return std::nullopt;
  auto found = read->find(key);
  if (found == read->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only a database that is not there at all: one that exists but cannot be opened or read is
// answered by opening it, with its own words.
bool database_missing(const std::filesystem::path& database) {
  struct stat info {};
  // The flags of 0 mean links are followed, so a link whose target is gone counts as a missing
  // database.
  if (::fstatat(AT_FDCWD, database.c_str(), &info, 0) == 0) return false;
  // ENOTDIR means that a parent in the path is not a folder, so nothing can be there either. Other
  // errors, such as EACCES, return false and leave it to the open to explain them.
  return errno == ENOENT || errno == ENOTDIR;
}

}  // namespace

// One instance serves the whole process; it has no fields, so threads can share it.
std::shared_ptr<Files> local_files() {
  static const auto files = std::make_shared<LocalFiles>();
  return files;
}

// Paths are compared as written, not resolved, so ask with the same spelling that get_attachment
// got from path_of.
bool downloading(const std::filesystem::path& path) {
  std::lock_guard lock(downloads_mutex);
  return downloads().contains(path);
}

// With the home /home/ann, "~/Library/a.jpg" becomes /home/ann/Library/a.jpg. Other forms,
// "~bob/a.jpg" among them, are kept as they stand.
std::optional<std::filesystem::path> path_of(const rules::AttachmentRecord& record, const std::filesystem::path& home) {
  if (!record.path) return std::nullopt;
  if (record.path->starts_with("~/")) {
    // The slash has to go along with the tilde: joining a path that begins with "/" would discard
    // the home and give an absolute path.
    const auto rest = record.path->substr(2);
    return home.empty() ? std::filesystem::path(rest) : home / rest;
  }
  return std::filesystem::path(*record.path);
}

std::filesystem::path default_settings() {
  return std::filesystem::path(g_get_user_data_dir()) / "tovra-app" / "settings.json";
}

Options default_options() { return default_options(default_settings()); }

Options default_options(const std::filesystem::path& settings) {
  Options options;
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset, and the library is then a path relative to the working
  // directory.
  if (home && *home) options.home = home;
  const auto library = options.home.empty() ? std::filesystem::path("Library") : options.home / "Library";
  options.database = library / "Messages" / "chat.db";
  options.sending.staging = library / "Messages" / "Attachments" / "Tovra";
  // The settings are applied after the defaults so that they win. An empty database name is
  // ignored, but a relative one is taken.
  if (auto database = setting(settings, "messagesDatabase"); database && !database->empty())
    options.database = *database;
  // The helper must be an absolute path; a relative or empty value leaves sending.helper as it
  // was.
  if (auto helper = setting(settings, "messagesHelper"); helper && std::filesystem::path(*helper).is_absolute())
    options.sending.helper = *helper;
  return options;
}

// Opens the database just to learn whether that is permitted. Failures of another kind than
// `denied` still give "allowed", and a later `call` then returns the error itself.
std::string access(const Options& options) {
  if (database_missing(options.database)) return std::string(unavailable_state);
  auto db = chat_db::open(options.database, options.probe);
  return !db && db.error().kind == Failure::Kind::denied ? "denied" : "allowed";
}

Outcome call(const std::string& tool, const json& args, const Options& options) {
  // Messages keeps no database on this computer: the engine says so instead of a failure.
  if (database_missing(options.database)) return std::unexpected(Failure::unavailable());
  // The connection belongs to this call and is lent by reference to the tool's function, so
  // nothing that outlives the call may keep it.
  auto db = chat_db::open(options.database, options.probe);
  if (!db) return std::unexpected(db.error());
  if (tool == "list_messages") return list_messages(*db, args, options);
  if (tool == "search_messages") return search_messages(*db, args, options);
  if (tool == "get_conversation") return get_conversation(*db, args, options);
  if (tool == "list_conversations") return list_conversations(*db, args, options);
  if (tool == "open_conversation") return open_conversation(*db, args, options);
  if (tool == "get_attachment") return get_attachment(*db, args, options);
  if (tool == "open_attachment") return open_attachment(*db, args, options, std::nullopt);
  if (tool == "open_attachment_with") {
    // This checks that both arguments are there but uses just the app; open_attachment reads the
    // id from the same arguments again.
    auto asked = opening::id_and_app(args);
    if (!asked) return problem(asked.error());
    return open_attachment(*db, args, options, asked->second);
  }
  if (tool == "show_attachment") return show_attachment(*db, args, options);
  if (tool == "send_message") return sending::send(*db, args, options.sending);
  // An unknown tool is noticed last, so with no database it gets the "unavailable" answer instead
  // of this one.
  return problem(no_tool("Messages", tool));
}

SystemService row(Options options) {
  // The three closures share one immutable copy of the options, which lives as long as any of them
  // does.
  auto shared = std::make_shared<const Options>(std::move(options));
  return SystemService{
      "messages",
      [shared]() -> std::expected<std::string, std::string> { return access(*shared); },
      [shared](const std::string& tool, const json& args) { return call(tool, args, *shared); },
      [shared](ChangeCallback callback) { watch_changes(*shared, std::move(callback)); },
  };
}

namespace {

// The options from the settings file, read once by whichever worker needs them first: the table is
// built on the main thread, which never waits on a file.
class SettingsOnFirstUse {
 public:
  explicit SettingsOnFirstUse(std::filesystem::path settings) : settings_(std::move(settings)) {}
  const Options& get() {
    // Threads that arrive during the first read wait for it and then see the finished options.
    // Later edits to the file are not picked up by this object.
    std::call_once(once_, [this] { options_ = default_options(settings_); });
    return options_;
  }

 private:
  std::filesystem::path settings_;
  std::once_flag once_;
  Options options_;
};

}  // namespace

SystemService row_reading(std::filesystem::path settings) {
  // Nothing is read here. The closures call `get` when they run, and the watcher receives a
  // function instead of the options, so that building the row touches no file.
  auto shared = std::make_shared<SettingsOnFirstUse>(std::move(settings));
  return SystemService{
      "messages",
      [shared]() -> std::expected<std::string, std::string> { return access(shared->get()); },
      [shared](const std::string& tool, const json& args) { return call(tool, args, shared->get()); },
      [shared](ChangeCallback callback) {
        watch_changes([shared]() -> const Options& { return shared->get(); }, std::move(callback));
      },
  };
}

SystemService row() { return row_reading(default_settings()); }

}  // namespace system_requests::messages
