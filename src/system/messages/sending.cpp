/*
 * Checks a request to send text, files or both, writes the files to a staging folder and runs a
 * helper program with a script that does the sending. `send` drives it in a fixed order:
 * `parse_send`, the lookup of the conversation, `prune` and `stage`, then `run_helper`. The same
 * list of parts feeds `send_arguments` before the run and `send_failure` after it, so its order
 * must match the order in which the script sends. Problems come back as values with a text for the
 * person.
 */
#include "system/messages/sending.hpp"

#include "base64/base64.hpp"
#include "error_text/error_text.hpp"
#include "system/fields.hpp"
#include "system/messages/chat_db.hpp"
#include "unicode/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

#ifndef P_PIDFD
// For system headers that lack the name; 3 is the value Linux gives it for `waitid`.
#define P_PIDFD 3
#endif

namespace system_requests::messages::sending {

namespace {

// The texts and limits of sending, kept as a document so they read like the rest of the app's words.
constexpr std::string_view sending_json = R"({
  "nothing": "Give text, files or both.",
  "filesShape": "Each file needs a name and its base64.",
  "mostMegabytes": 20,
  "tooBig": "These files are {megabytes} MB together. A message can carry at most {most} MB."
})";

constexpr std::string_view unreachable = "Messages could not be reached: {}";
constexpr std::string_view timed_out_text =
    "Messages did not answer in time, so sending was stopped, maybe after part of it went. Look in the chat "
    "before sending again. If you were asked whether Tovra may control Messages, allow it.";
constexpr std::string_view not_allowed =
    "Tovra is not allowed to control Messages. Allow it in the settings of the messages helper that Tovra sends "
    "through, then send again.";

Outcome problem(std::string text) { return std::unexpected(Failure::problem(std::move(text))); }

// The search goes on after the inserted text, so a replacement that contains `what` is not
// replaced again. `what` must not be empty: it would match at every position and the loop would
// not end.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
  return text;
}

// Sole owner of one descriptor, with -1 for none. It can be moved but not copied, so a descriptor
// is closed by one owner only, also on the early returns below.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it, for a caller that needs the result of `close`
  // itself.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Writes everything with SIGPIPE held back for this thread, so a reader that is gone is an EPIPE
// failure rather than the end of the process; a SIGPIPE raised meanwhile is taken off again.
std::expected<void, int> write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // The old mask is kept because SIGPIPE may have been blocked already; the end puts back what was
  // there.
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  int failed = 0;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = errno;
      break;
    }
    // A pipe may take only part of the data, so the loop goes on with what is left.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // This must come before the mask is restored: a SIGPIPE still pending would be delivered at that
  // moment. The zero timeout makes the wait return at once when none is pending.
  if (failed == EPIPE) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (failed) return std::unexpected(failed);
  return {};
}

// Works through the pidfd, which cannot come to mean another process as a reused pid could. The
// wait blocks until the killed child has ended, so no zombie stays behind.
void kill_and_reap(int pidfd) {
  ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  siginfo_t info{};
  ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
}

}  // namespace

// Arguments are the target, its kind, then pairs from item 3 on. Files are turned into aliases
// before anything is sent, so a file that cannot be found fails with no "SENT" mark. A failing
// `send` raises "SENT n: reason", where n counts the parts that went before it: with a text and
// two files, a failure at the second file gives "SENT 2: …". `send_failure` reads exactly this
// form.
const std::string script =
    "on partsOf(argv)\n"
    "\tset theParts to {}\n"
    "\trepeat with i from 3 to (count of argv) by 2\n"
    "\t\tset theThing to item (i + 1) of argv\n"
    "\t\tif item i of argv is \"file\" then set theThing to (POSIX file theThing) as alias\n"
    "\t\tset end of theParts to theThing\n"
    "\tend repeat\n"
    "\treturn theParts\n"
    "end partsOf\n"
    "on run argv\n"
    "\tset theTarget to item 1 of argv\n"
    "\tset theParts to partsOf(argv)\n"
    "\tset partsSent to 0\n"
    "\ttell application \"Messages\"\n"
    "\t\tif item 2 of argv is \"chat\" then\n"
    "\t\t\tset theReceiver to chat id theTarget\n"
    "\t\telse\n"
    "\t\t\tset theReceiver to participant theTarget of (1st account whose service type = iMessage)\n"
    "\t\tend if\n"
    "\t\trepeat with thePart in theParts\n"
    "\t\t\ttry\n"
    "\t\t\t\tsend (contents of thePart) to theReceiver\n"
    "\t\t\ton error message\n"
    "\t\t\t\terror \"SENT \" & partsSent & \": \" & message\n"
    "\t\t\tend try\n"
    "\t\t\tset partsSent to partsSent + 1\n"
    "\t\tend repeat\n"
    "\tend tell\n"
    "end run";

// Works from the length and the characters alone, without decoding. Empty text is valid and gives
// 0.
std::optional<std::size_t> decoded_size(std::string_view text) {
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Whole groups of four also keep the look-backs from the end below within the text, since
  // padding then means at least four characters.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // At most two closing "=" count as padding; one anywhere else has no value and is refused by the
  // loop.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i)
    if (value(text[i]) < 0) return std::nullopt;
  // The bits below the last whole byte must be zero, as a canonical encoder writes them.
  if (padding == 2 && (value(text[text.size() - 3]) & 0x0F) != 0) return std::nullopt;
  // "TWE=" passes, as E is 4 and its low two bits are zero; "TWF=" is refused, as F is 5.
  if (padding == 1 && (value(text[text.size() - 2]) & 0x03) != 0) return std::nullopt;
  // "TWE=" has 4 characters and one of padding: 4 / 4 * 3 - 1 = 2 bytes.
  return text.size() / 4 * 3 - padding;
}

// `at` throws on a missing key, so the keys here and in the document above must change together.
Sending texts() {
  const auto document = json::parse(sending_json);
  return Sending{document.at("nothing").get<std::string>(), document.at("filesShape").get<std::string>(),
                 document.at("mostMegabytes").get<std::uint64_t>(), document.at("tooBig").get<std::string>()};
}

// The order of the checks decides which problem is reported when there are several: the shape of
// the files, the text, nothing to send, the total size, the length of the text, and the target
// last.
rules::Read<Send> parse_send(const json& args) {
  const auto words = texts();
  Send send;
  // A null "files" counts as missing, and an empty array adds nothing.
  if (const json* files = fields::find(args, "files"); files && !files->is_null()) {
    if (!files->is_array()) return std::unexpected(words.files_shape);
    for (const auto& item : *files) {
      const json* name = fields::find(item, "name");
      const json* encoded = fields::find(item, "base64");
      if (!name || !name->is_string() || unicode::is_blank(name->get_ref<const std::string&>()) || !encoded ||
          !encoded->is_string())
        return std::unexpected(words.files_shape);
      if (!decoded_size(encoded->get_ref<const std::string&>())) return std::unexpected(words.files_shape);
      // One entry for each item, in the same order: the loops below use one index for both lists.
      // The bytes stay empty until the size has passed.
      send.files.push_back({name->get<std::string>(), {}});
    }
  }
  auto text = fields::text_field(args, "text");
  if (!text) return std::unexpected(text.error());
  // Blank text counts as no text; other text is kept as it came, with its outer spaces.
  if (*text && !unicode::is_blank(**text)) send.text = std::move(**text);
  if (!send.text && send.files.empty()) return std::unexpected(words.nothing);
  // The size is known from the Base64 text; nothing is decoded before it passes.
  const json* files = fields::find(args, "files");
  // `files` is followed only when `send.files` has entries, which means the array was there and
  // each "base64" has passed `decoded_size`.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < send.files.size(); ++i)
    total += *decoded_size((*files)[i].at("base64").get_ref<const std::string&>());
  constexpr std::uint64_t mebibyte = 1'048'576;
  if (total > words.most_megabytes * mebibyte) {
    // Rounded up, so one byte over 20 MB is reported as 21 MB and not as 20, which would seem to
    // fit.
    const auto megabytes = total / mebibyte + (total % mebibyte ? 1 : 0);
    return std::unexpected(replace_all(replace_all(words.too_big, "{megabytes}", std::to_string(megabytes)), "{most}",
                                       std::to_string(words.most_megabytes)));
  }
  // One argument of the helper carries the whole text, and the kernel refuses longer ones.
  if (send.text && send.text->size() >= argument_bytes) return std::unexpected(std::string(text_too_long));
  for (std::size_t i = 0; i < send.files.size(); ++i) {
    auto bytes = base64::decode((*files)[i].at("base64").get_ref<const std::string&>());
    if (!bytes) return std::unexpected(words.files_shape);
    send.files[i].bytes = std::move(*bytes);
  }
  auto target = rules::either(args, "conversation", "to");
  if (!target) return std::unexpected(target.error());
  send.target = std::move(*target);
  return send;
}

// For example, "..a/b.txt" becomes "a_b.txt".
std::string staged_name(std::string_view name) {
  std::string composed = unicode::nfc(name);
  std::string_view rest = composed;
  while (rest.starts_with('.')) rest.remove_prefix(1);
  std::string out(unicode::trim(rest));
  // A name is one path component: a separator or a NUL would move the file or cut its name.
  for (char& c : out)
    if (c == '/' || c == '\0') c = '_';
  if (out.size() > 255) {
    // `out[cut]` is the first byte to go. While it is a UTF-8 continuation byte the cut moves
    // back: a three-byte character at 254 to 256 moves it from 255 to 254, and the character is
    // dropped whole.
    std::size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  if (out.empty() || out == "." || out == "..") return "Attachment";
  return out;
}

// A text "Hi" and one file to a known chat give: id, "chat", "text", "Hi", "file", path. The
// script steps through the pairs by two, so each part must add exactly two arguments.
std::vector<std::string> send_arguments(const std::vector<Part>& parts, const std::optional<std::string>& chat,
                                        const std::string& participant) {
  std::vector<std::string> args;
  args.push_back(chat ? *chat : participant);
  args.push_back(chat ? "chat" : "participant");
  for (const auto& part : parts) {
    args.push_back(part.kind == Part::Kind::text ? "text" : "file");
    args.push_back(part.value);
  }
  return args;
}

// Reads the script's "SENT n: reason"; anything that does not fit that form is shown whole. With a
// text and a file, "SENT 1: Disk full." becomes "Messages sent the text, then stopped: Disk full."
// and the advice to look in the chat.
std::string send_failure(std::string_view errors, const std::vector<Part>& parts) {
  auto whole = fill("Messages could not send it: {}", errors);
  const auto sent = errors.find("SENT ");
  if (sent == std::string_view::npos) return whole;
  const auto rest = errors.substr(sent + 5);
  const auto colon = rest.find(": ");
  if (colon == std::string_view::npos) return whole;
  auto number = unicode::trim(rest.substr(0, colon));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return whole;
  std::uint64_t count = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return whole;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Asks before multiplying whether `count * 10 + digit` still fits; a number too large is
    // treated as no count at all.
    if (count > (UINT64_MAX - digit) / 10) return whole;
    count = count * 10 + digit;
  }
  const std::string message(unicode::trim(rest.substr(colon + 2)));
  // Nothing went out, so the mark is dropped and only the reason is shown.
  if (count == 0) return fill("Messages could not send it: {}", message);
  bool text = false;
  std::uint64_t files = 0;
  // Parts go out in list order, so the first `count` of them are the ones sent. The bound on
  // `parts.size()` holds when the number is larger than the list.
  for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
    if (parts[i].kind == Part::Kind::text)
      text = true;
    else
      ++files;
  }
  std::string what_files = files == 1 ? "a file" : std::to_string(files) + " files";
  std::string what;
  if (!text)
    what = files == 0 ? "nothing" : what_files;
  else
    what = files == 0 ? "the text" : "the text and " + what_files;
  return "Messages sent " + what + ", then stopped: " + message + " Look in the chat before sending the rest.";
}

// A staging folder that is missing or cannot be opened ends this quietly; `stage` creates it when
// needed.
void prune(const std::filesystem::path& staging, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(staging, ec);
  if (ec) return;
  // Nanoseconds since 1970, despite the name, to match `modified` below.
  const auto now_s = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  for (const auto& entry : entries) {
    struct stat info {};
    // `lstat` takes the age of a symbolic link itself, not of what it points to.
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    // Strictly more than 86,400 seconds. A time in the future gives a negative age, so that entry
    // stays.
    if (now_s - modified > std::int64_t{86'400} * 1'000'000'000) std::filesystem::remove_all(entry.path(), ec);
  }
}

// The paths come back in the order of `files`. A folder for each file lets two files with the same
// name keep it. After a failure, files already written stay until a later `prune` finds them old
// enough.
rules::Read<std::vector<std::filesystem::path>> stage(const std::filesystem::path& staging,
                                                      const std::vector<OutgoingFile>& files, std::uint64_t n) {
  const auto failed = [](const std::string& why) {
    return fill("The files could not be made ready for Messages: {}", why);
  };
  std::vector<std::filesystem::path> paths;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto folder = staging / (std::to_string(n) + "-" + std::to_string(i));
    std::error_code ec;
    // Mode 0777 before the umask, so Messages can read what is inside.
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(failed(error_text::of(ec)));
    const auto path = folder / staged_name(files[i].name);
    // `O_NOFOLLOW` refuses a symbolic link already standing at that name instead of writing
    // through it.
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) return std::unexpected(failed(error_text::of_errno(errno)));
    // A disk that fills part way leaves no piece of the file for Messages to send.
    const auto drop = [&](int error) {
      ::unlink(path.c_str());
      return std::unexpected(failed(error_text::of_errno(error)));
    };
    std::string_view data = files[i].bytes;
    while (!data.empty()) {
      const ssize_t wrote = ::write(out.get(), data.data(), data.size());
      if (wrote < 0 && errno == EINTR) continue;
      // The error number is passed by value, because the `unlink` in `drop` may change `errno`.
      if (wrote < 0) return drop(errno);
      data.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // Some write errors show only at `close`, so its result counts. `release` keeps the destructor
    // from closing the same number a second time.
    if (::close(out.release()) != 0) return drop(errno);
    paths.push_back(path);
  }
  return paths;
}

// The error result means the helper could not be started, fed or watched. A helper that ran and
// failed, or ran out of time, comes back as a `Ran`.
rules::Read<Ran> run_helper(const std::filesystem::path& program, const std::vector<std::string>& args,
                            std::string_view input, std::chrono::milliseconds deadline) {
  int in[2], err[2];
  // Close-on-exec keeps these ends out of other programs this process may start meanwhile; the
  // copies made for the child by `dup2` do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(error_text::of_errno(errno));
  Fd in_read(in[0]), in_write(in[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(error_text::of_errno(errno));
  Fd err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> argv_text{program.string(), "-"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These point into `argv_text`, which must not change until the spawn is done.
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // `posix_spawn` returns the error number rather than setting `errno`.
  if (spawned != 0) return std::unexpected(error_text::of_errno(spawned));
  // The child has its own copies. Keeping `in_read` here would hide that the reader is gone, and
  // keeping `err_write` would mean standard error never reaches its end.
  in_read.reset();
  err_write.reset();

  // The child is ours and not reaped yet, so the pid still names it.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (pidfd.get() < 0) {
    const int why = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(error_text::of_errno(why));
  }
  if (auto wrote = write_without_sigpipe(in_write.get(), input); !wrote) {
    kill_and_reap(pidfd.get());
    return std::unexpected(error_text::of_errno(wrote.error()));
  }
  // The helper sees the end of its input only once this end is closed.
  in_write.reset();

  // Standard error is read while waiting: a helper that fills the pipe would otherwise never end.
  ::fcntl(err_read.get(), F_SETFL, ::fcntl(err_read.get(), F_GETFL) | O_NONBLOCK);
  Ran ran;
  // Reads until the pipe is empty for now (false) or at its end (true). It relies on the
  // non-blocking flag set above; without it the last read could wait past the deadline.
  const auto drain = [&] {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t got = ::read(err_read.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0;  // true at the end of the stream
      // Output beyond the limit is still read but thrown away, so the helper does not block on a
      // full pipe. With 60 KiB kept and 16 KiB read, 4 KiB are added.
      const std::size_t room = kept_error_bytes - std::min(kept_error_bytes, ran.errors.size());
      ran.errors.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
  };
  // The steady clock keeps a change of the system time from moving the deadline.
  const auto until = std::chrono::steady_clock::now() + deadline;
  bool stream_open = true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill_and_reap(pidfd.get());
      ran.timed_out = true;
      return ran;
    }
    // A pidfd becomes readable when its process ends. It stands first so that the stream can be
    // left out by passing a count of 1; a stream at its end would make every `poll` return at
    // once.
    pollfd watched[2] = {{pidfd.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
    const int ready =
        ::poll(watched, stream_open ? 2 : 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) {
      const int why = errno;
      kill_and_reap(pidfd.get());
      return std::unexpected(error_text::of_errno(why));
    }
    if (stream_open && (watched[1].revents & (POLLIN | POLLHUP | POLLERR))) stream_open = !drain();
    if (watched[0].revents & POLLIN) break;
  }
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED) != 0)
    return std::unexpected(error_text::of_errno(errno));
  // What it wrote before it ended; a child it left behind may hold the pipe, so no wait for the end.
  if (stream_open) drain();
  // After a signal `si_status` holds the signal's number, so `si_code` must say first that it was
  // a normal exit.
  ran.exited_zero = info.si_code == CLD_EXITED && info.si_status == 0;
  return ran;
}

// The request is checked before the database is asked, and the target is found before any file is
// written, so a refused request leaves nothing in the staging folder.
Outcome send(stores::Database& db, const json& args, const Options& options) {
  auto asked = parse_send(args);
  if (!asked) return problem(asked.error());
  if (!options.helper || !options.helper->is_absolute()) return std::unexpected(Failure::unavailable());

  std::optional<std::string> chat;
  std::string participant;
  if (const auto* id = std::get_if<rules::First>(&asked->target)) {
    auto found = chat_db::conversation(db, id->text);
    if (!found) return std::unexpected(found.error());
    if (!*found) return problem(std::string(rules::conversation_gone));
    chat = id->text;
  } else {
    // An address that already has a conversation is sent to by chat id; only without one does the
    // script look for a participant on the iMessage account.
    const auto& address = std::get<rules::Second>(asked->target).text;
    auto found = chat_db::conversation_with(db, address);
    if (!found) return std::unexpected(found.error());
    if (*found)
      chat = (*found)->id;
    else
      participant = address;
  }

  const auto now = std::chrono::system_clock::now();
  prune(options.staging, now);
  // The time in nanoseconds names this send's folders, which sets them apart from those of earlier
  // sends. A clock before 1970 gives 0, since the number is unsigned.
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  auto staged = stage(options.staging, asked->files, since_1970 > 0 ? static_cast<std::uint64_t>(since_1970) : 0);
  if (!staged) return problem(staged.error());

  std::vector<Part> parts;
  // The text goes first, then the files as they were given.
  if (asked->text) parts.push_back({Part::Kind::text, *asked->text});
  for (const auto& path : *staged) parts.push_back({Part::Kind::file, unicode::decode_lossy(path.string())});

  auto ran = run_helper(*options.helper, send_arguments(parts, chat, participant), script, options.deadline);
  if (!ran) return problem(fill(unreachable, ran.error()));
  // Must come before the exit check: a helper that was stopped also has `exited_zero` false, and
  // its errors may be incomplete.
  if (ran->timed_out) return problem(std::string(timed_out_text));
  if (ran->exited_zero) return json{{"sent", true}};
  const std::string errors(unicode::trim(unicode::decode_lossy(ran->errors)));
  // Comes before `send_failure`, so the person reads how to allow it instead of the raw error.
  if (errors.find("-1743") != std::string::npos) return problem(std::string(not_allowed));
  return problem(send_failure(errors, parts));
}

}  // namespace system_requests::messages::sending
