// Start-up benchmark, from the screen: the real app (with the stand-in engine as its sidecar) and a
// bare WebKitGTK program that serves its page the same way (a custom scheme, a module script of
// the size of the app's index script, the app's web settings), each started from nothing in turns.
// From each launch the window's pixels are grabbed every few milliseconds (XShm on the X server)
// until the screen has been still for a while; a start's end is the first frame from which the
// watched pixels stay as they end: for the app, the Today view's own place in the window (after
// any fade), for the bare program its window (its text). For the app it also finds where Today
// starts to show: the first frame, once the start loader has begun to leave (its page mark), in
// which Today's place changes (the loader's first step of its fade over the window). The app starts from a used app
// home (one an earlier run left, with its starting view) and from a fresh one; in rounds of their own a key (Ctrl+B,
// the demo layout's key) is pressed every 30 ms from launch as real X key events (XTest), and the first one the page
// answers is timed (the frame after the app's key dispatch ran its command; the frame after the bare page's key
// handler). Beside it: the whole process tree's memory (PSS, /proc/PID/smaps_rollup: the window, web and network
// processes, not the engine) a while after the end, and the web process's processor time until then.
//
//   bench-startup [ROUNDS] --page-script BYTES [--cpus LIST]
//
// (tools/bench/startup/run builds it and runs it under Xvfb with the size of the app's script.)
// Ends with `ratio:` of Today starting to show on a usual start (used home) over the bare program's
// text on screen.

#include "../common/bench_tools.hpp"

#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr double frame_every_ms = 8;
constexpr double still_for_ms = 1500;  // a start has ended once the screen is this still
constexpr double longest_ms = 30000;   // a launch that takes longer has failed
constexpr double key_every_ms = 30;

double now_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

void sleep_ms(double ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(ms * 1000)));
}

// ---- processes ------------------------------------------------------------------------------

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // the program's standard output, when taken
};

// Starts a program with extra environment, on the given processors (empty: as this process).
Spawned spawn(const std::vector<std::string>& argv_in, const std::vector<std::string>& extra_env, const cpu_set_t* cpus,
              bool take_output) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  variables.insert(variables.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv_in;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (take_output && ::pipe2(fds, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!take_output) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Children take the processors they are started on.
  cpu_set_t own;
  CPU_ZERO(&own);
  const bool pinned =
      cpus && sched_getaffinity(0, sizeof own, &own) == 0 && sched_setaffinity(0, sizeof *cpus, cpus) == 0;
  Spawned out;
  if (posix_spawn(&out.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) out.pid = -1;
  if (pinned) sched_setaffinity(0, sizeof own, &own);
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) ::close(fds[1]);
  out.out = fds[0];
  if (out.out >= 0) ::fcntl(out.out, F_SETFL, O_NONBLOCK);
  return out;
}

void stop(Spawned& program) {
  if (program.pid > 0) {
    ::kill(program.pid, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      if (::waitpid(program.pid, nullptr, WNOHANG) == program.pid)
        ended = true;
      else
        std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
      ::kill(program.pid, SIGKILL);
      ::waitpid(program.pid, nullptr, 0);
    }
  }
  if (program.out >= 0) ::close(program.out);
  program = {};
}

// Every process and its parent.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    out[pid] = parent;
  }
  ::closedir(proc);
  return out;
}

std::string command_of(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The tree under `root` (itself included), leaving out the engine's part ("Tovra" and below).
std::vector<pid_t> tree_of(pid_t root) {
  const auto all = parents();
  std::vector<pid_t> out{root};
  for (std::size_t at = 0; at < out.size(); ++at)
    for (const auto& [pid, parent] : all)
      if (parent == out[at] && command_of(pid) != "Tovra" && command_of(pid).rfind("python", 0) != 0)
        out.push_back(pid);
  return out;
}

double pss_mib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);)
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) / 1024.0;
  return 0;
}

double cpu_ms(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double user = 0, system = 0;
  for (int at = 3; rest >> field; ++at) {
    if (at == 14) user = std::stod(field);
    if (at == 15) {
      system = std::stod(field);
      break;
    }
  }
  return (user + system) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Memory {
  double window = 0, web = 0, network = 0, other = 0, web_cpu = 0;
  double total() const { return window + web + network + other; }
};

Memory memory_of(pid_t root) {
  Memory out;
  for (pid_t pid : tree_of(root)) {
    const std::string name = command_of(pid);
    const double mib = pss_mib(pid);
    if (pid == root)
      out.window += mib;
    else if (name.starts_with("WebKitWebProc")) {
      out.web += mib;
      out.web_cpu += cpu_ms(pid);
    } else if (name.starts_with("WebKitNetwork"))
      out.network += mib;
    else
      out.other += mib;
  }
  return out;
}

// ---- the shell's test control socket ---------------------------------------------------------

std::optional<json> ask(const fs::path& socket_path, const json& request) {
  const int fd = bench::connect_unix(socket_path);
  if (fd < 0) return std::nullopt;
  const std::string line = request.dump() + "\n";
  std::string reply;
  if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
    char chunk[4096];
    while (reply.find('\n') == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  auto parsed = json::parse(reply, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<json> page_eval(const fs::path& control, const std::string& body) {
  auto reply = ask(control, {{"op", "eval"}, {"body", body}});
  if (!reply || !reply->value("ok", false) || !reply->contains("value")) return std::nullopt;
  return (*reply)["value"];
}

// Today drawn whole: its view with its summary counted and its clock, the demo's list, no loader.
// The shell's steps (the test control's "state"), in the order they come.
constexpr std::pair<const char*, const char*> shell_marks[] = {{"main()", "main_ms"},
                                                               {"display open", "display_open_ms"},
                                                               {"home decided", "home_decided_ms"},
                                                               {"page asked", "page_asked_ms"},
                                                               {"registered", "registered_ms"},
                                                               {"ready", "ready_ms"},
                                                               {"window set up", "window_shown_ms"},
                                                               {"load started", "load_started_ms"},
                                                               {"first engine answer", "first_engine_answer_ms"},
                                                               {"set-up done", "set_up_done_ms"}};

// The page's own steps, in the order they come (performance marks, read once a start has ended).
constexpr const char* page_marks[] = {"document",     "first entry",    "index",      "start evaluated", "first render",
                                      "start values", "committed",      "drawn",      "host modules",    "icon set",
                                      "views loaded", "loader leaving", "loader gone"};

const char* today_done =
    "const today = document.querySelector('[data-block=\"main\"] article.module[data-view=\"today\"]');"
    "const summary = today?.querySelector('.today-summary')?.textContent ?? '';"
    "const done = !!today && /\\d/.test(summary) && !!today.querySelector('.clock-face')"
    " && !document.querySelector('.shell-loader') && !!document.querySelector('[data-block=\"side\"] li button');"
    "if (!done) return null;"
    "const box = today.getBoundingClientRect();"
    "return { x: box.x, y: box.y, width: box.width, height: box.height, innerWidth, innerHeight };";

// ---- the screen ------------------------------------------------------------------------------

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A window may go between listing and looking at it: its errors are expected, not fatal.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class Grabber {
 public:
  Grabber() {
    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    root_ = DefaultRootWindow(display_);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    shm_ = XShmQueryExtension(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
  }
  ~Grabber() {
    drop_image();
    if (display_) XCloseDisplay(display_);
  }
  bool usable() const { return display_ && shm_ && xtest_; }
  int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  // The shown top-level window of a process, and where it is on the screen.
  std::optional<std::pair<Window, Rect>> window_of(pid_t pid) {
    Window root_back = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<std::pair<Window, Rect>> found;
    if (!XQueryTree(display_, root_, &root_back, &parent, &children, &count)) return found;
    for (unsigned at = 0; at < count && !found; ++at) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[at], &attributes) || attributes.map_state != IsViewable ||
          attributes.width < 200 || attributes.height < 200)
        continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, children[at], pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success &&
          data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
        found = {{children[at], Rect{attributes.x, attributes.y, attributes.width, attributes.height}}};
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }

  // Grabs the rectangle of the screen; false when it cannot.
  bool grab(const Rect& area) {
    if (area.width <= 0 || area.height <= 0 || area.x < 0 || area.y < 0 || area.x + area.width > width() ||
        area.y + area.height > height())
      return false;
    if (!image_ || image_->width != area.width || image_->height != area.height) {
      drop_image();
      image_ = XShmCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)),
                               static_cast<unsigned>(DefaultDepth(display_, DefaultScreen(display_))), ZPixmap, nullptr,
                               &segment_, static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
      if (!image_) return false;
      segment_.shmid =
          shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line * image_->height), IPC_CREAT | 0600);
      segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
      segment_.readOnly = False;
      XShmAttach(display_, &segment_);
      XSync(display_, False);
      shmctl(segment_.shmid, IPC_RMID, nullptr);
    }
    return XShmGetImage(display_, root_, image_, area.x, area.y, AllPlanes);
  }

  // A hash of a part of the last grab (relative to it); of all of it when the part is empty.
  std::uint64_t hash(Rect part = {}) const {
    if (!image_) return 0;
    if (part.width <= 0 || part.height <= 0) part = {0, 0, image_->width, image_->height};
    part.width = std::min(part.width, image_->width - part.x);
    part.height = std::min(part.height, image_->height - part.y);
    std::uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (int row = part.y; row < part.y + part.height; ++row) {
      const auto* line = reinterpret_cast<const unsigned char*>(image_->data) +
                         static_cast<std::size_t>(row) * static_cast<std::size_t>(image_->bytes_per_line) +
                         static_cast<std::size_t>(part.x) * 4;
      const std::size_t bytes = static_cast<std::size_t>(part.width) * 4;
      std::size_t at = 0;
      for (; at + 8 <= bytes; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, line + at, 8);
        // Only the colour channels count: the X server leaves the fourth byte as it finds it.
        word &= 0x00ffffff00ffffffULL;
        h = (h ^ word) * 0x100000001b3ULL;
        h ^= h >> 29;
      }
      for (; at < bytes; ++at) h = (h ^ line[at]) * 0x100000001b3ULL;
    }
    return h;
  }

  void point(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XFlush(display_);
  }
  void press_ctrl(KeySym key) {
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L), code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, control, True, 0);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XTestFakeKeyEvent(display_, control, False, 0);
    XFlush(display_);
  }

 private:
  void drop_image() {
    if (!image_) return;
    XShmDetach(display_, &segment_);
    XDestroyImage(image_);
    shmdt(segment_.shmaddr);
    image_ = nullptr;
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom pid_atom_ = 0;
  bool shm_ = false, xtest_ = false;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
};

// A box of the page (CSS pixels, at zoom 1) in the window's grab: the window's frame is as wide on
// each side and at the bottom, the title bar on top.
Rect on_screen(const json& box, const Rect& window) {
  const int side = (window.width - box.value("innerWidth", 0)) / 2;
  const int top = window.height - box.value("innerHeight", 0) - side;
  return {static_cast<int>(box.value("x", 0.0)) + side, static_cast<int>(box.value("y", 0.0)) + top,
          static_cast<int>(box.value("width", 0.0)), static_cast<int>(box.value("height", 0.0))};
}

// ---- one launch ------------------------------------------------------------------------------

struct Change {
  double at;  // ms from launch
  std::uint64_t whole, watched;
};

struct Launch {
  bool ok = false;
  std::string problem;
  double mapped = 0;                    // the window first on the screen
  double first_drawn = 0;               // the first frame that differs from the window's first
  double whole_final = 0;               // the window as it ends
  double watched_final = 0;             // the watched part as it ends (the app's Today; the bare program's window)
  double fade_first = 0;                // the app's Today starting to show: its first frame of the loader's fade
  double key = 0;                       // the first key answered (key rounds)
  std::map<std::string, double> marks;  // the page's own steps, ms from launch
  Memory memory;
};

// From the frames, the first time from which a value stays as it ends.
double settled_at(const std::vector<Change>& changes, std::uint64_t Change::*field) {
  if (changes.empty()) return 0;
  std::size_t at = changes.size() - 1;
  while (at > 0 && changes[at - 1].*field == changes.back().*field) --at;
  return changes[at].at;
}

struct Setting {
  fs::path bin;
  std::size_t script_bytes = 0;
  std::optional<cpu_set_t> cpus;
  std::optional<fs::path> used_home;  // the app home an earlier run left
  Rect today;                         // Today's place in the app's window
};

enum class Kind { app_used, app_fresh, bare, app_key, bare_key };
const char* name_of(Kind kind) {
  switch (kind) {
    case Kind::app_used:
      return "the app (used home)";
    case Kind::app_fresh:
      return "the app (fresh home)";
    case Kind::bare:
      return "the bare program";
    case Kind::app_key:
      return "the app, keys";
    case Kind::bare_key:
      return "the bare program, keys";
  }
  return "";
}
bool is_app(Kind kind) { return kind == Kind::app_used || kind == Kind::app_fresh || kind == Kind::app_key; }
bool keys_in(Kind kind) { return kind == Kind::app_key || kind == Kind::bare_key; }

void copy_home(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::permissions(to, fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& entry : fs::directory_iterator(from)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.starts_with("standin") || name.ends_with(".sock")) continue;
    fs::copy_file(entry.path(), to / name);
  }
}

// A folder of its own for each launch: the app home (fresh or a copy of the used one), the X
// settings, the caches; the control socket.
struct Place {
  fs::path folder, home, control;
  std::vector<std::string> env;
  explicit Place(const std::optional<fs::path>& used) {
    std::string name = "/tmp/tstart-XXXXXX";
    if (!::mkdtemp(name.data())) return;
    folder = name;
    home = folder / "data" / "tovra-app";
    control = folder / "control.sock";
    if (used) copy_home(*used, home);
    fs::create_directories(folder / "config" / "gtk-3.0");
    std::ofstream(folder / "config" / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-application-prefer-dark-theme=0\n";
    env = {"HOME=" + folder.string(),
           "XDG_DATA_HOME=" + (folder / "data").string(),
           "XDG_CONFIG_HOME=" + (folder / "config").string(),
           "XDG_CACHE_HOME=" + (folder / "cache").string(),
           "XDG_STATE_HOME=" + (folder / "state").string(),
           "TOVRA_TEST_CONTROL=" + control.string()};
  }
  ~Place() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

std::string read_available(int fd) {
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t n = fd >= 0 ? ::read(fd, chunk, sizeof chunk) : -1;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

int minute_now() { return static_cast<int>(std::time(nullptr) / 60); }

Launch launch(Grabber& screen, const Setting& setting, Kind kind) {
  Launch out;
  Place place(kind == Kind::app_fresh ? std::nullopt : setting.used_home);
  if (place.folder.empty()) return out.problem = "no folder", out;
  const cpu_set_t* cpus = setting.cpus ? &*setting.cpus : nullptr;
  screen.point(screen.width() - 1, screen.height() - 1);  // no hover on anything
  const int minute = minute_now();
  const double started = now_ms();
  Spawned program = is_app(kind) ? spawn({(setting.bin / "tovra-desktop").string()}, place.env, cpus, false)
                                 : spawn({(setting.bin / "bench-startup-bare").string(), "--page-script",
                                          std::to_string(setting.script_bytes)},
                                         place.env, cpus, true);
  if (program.pid <= 0) return out.problem = "could not start", out;
  std::vector<Change> changes;
  std::optional<Rect> placed;
  std::string said;  // the bare program's lines
  double last_key = -1e9, still_since = 0, last_look = 0;
  bool ended = false;
  while (!ended) {
    const double tick = now_ms();
    const double since = tick - started;
    if (since > longest_ms) {
      out.problem = "did not settle within " + std::to_string(static_cast<int>(longest_ms / 1000)) + " s";
      break;
    }
    if (!is_app(kind)) said += read_available(program.out);
    if (!placed) {
      if (auto found = screen.window_of(program.pid)) {
        placed = found->second;
        out.mapped = since;
        if (keys_in(kind)) screen.point(placed->x + placed->width / 2, placed->y + placed->height / 2);
      }
    }
    if (placed && screen.grab(*placed)) {
      const Change change{since, screen.hash(), is_app(kind) ? screen.hash(setting.today) : 0};
      if (changes.empty() || changes.back().whole != change.whole) {
        changes.push_back(change);
        still_since = since;
      }
    }
    if (placed && keys_in(kind) && since - last_key >= key_every_ms) {
      screen.press_ctrl(XK_b);
      last_key = since;
    }
    // Still for long enough: ended when the program says it is there (asked at most twice a second).
    const bool still = placed && !changes.empty() && since - still_since >= still_for_ms;
    const bool look = keys_in(kind) ? since - last_look >= 200 : still && since - last_look >= 500;
    if (look) {
      last_look = since;
      if (kind == Kind::bare)
        ended = said.find("shown ") != std::string::npos;
      else if (kind == Kind::bare_key)
        ended = said.find("key ") != std::string::npos;
      else if (kind == Kind::app_key)
        ended = page_eval(place.control, "return performance.getEntriesByName('tovra:key-answered').length > 0;")
                    .value_or(false) == json(true);
      else
        ended = page_eval(place.control, today_done).value_or(nullptr).is_object();
    }
    sleep_ms(frame_every_ms - (now_ms() - tick));
  }
  // The clock's face in Today turns with the minute: such a start did not end where it ended.
  if (ended && is_app(kind) && !keys_in(kind) && minute_now() != minute)
    out.problem = "the minute turned (the clock's face changed)";
  else if (ended) {
    out.ok = true;
    out.whole_final = settled_at(changes, &Change::whole);
    out.watched_final = is_app(kind) ? settled_at(changes, &Change::watched) : out.whole_final;
    for (std::size_t at = 1; at < changes.size() && out.first_drawn == 0; ++at) out.first_drawn = changes[at].at;
    if (kind == Kind::bare_key) {
      const auto at = said.find("key ");
      out.key = std::stod(said.substr(at + 4)) - started;
    }
    if (is_app(kind)) {
      const char* marks =
          "const at = (name) => { const m = performance.getEntriesByName(name)[0];"
          " return m ? performance.timeOrigin + m.startTime : 0; };"
          "const nav = performance.getEntriesByType('navigation')[0];"
          "return { document: nav ? performance.timeOrigin + nav.responseEnd : 0, 'first entry': "
          "at('tovra:first-entry'),"
          " index: at('tovra:index-ran'), 'start evaluated': at('tovra:start-evaluated'),"
          " 'first render': at('tovra:first-render'), 'start values': at('tovra:start-values'), committed: "
          "at('tovra:committed'),"
          " drawn: at('tovra:drawn'), 'host modules': at('tovra:host-modules'), 'icon set': at('tovra:icon-set'),"
          " 'views loaded': at('tovra:views-loaded'),"
          " 'loader leaving': at('tovra:loader-leaving'), 'loader gone': at('tovra:loader-gone'),"
          " key: at('tovra:key-answered') };";
      const json page = page_eval(place.control, marks).value_or(json::object());
      const json state = ask(place.control, {{"op", "state"}}).value_or(json::object());
      auto since_start = [&](double at) { return at > 0 ? at - started : 0; };
      for (const auto& [name, key] : shell_marks) out.marks[name] = since_start(state.value(key, 0.0));
      if (page.is_object())
        for (const auto& name : page_marks) out.marks[name] = since_start(page.value(name, 0.0));
      // The first frame after the loader began to leave in which Today's place changed.
      if (const double leaving = out.marks["loader leaving"]; leaving > 0 && !keys_in(kind))
        for (std::size_t at = 1; at < changes.size() && out.fade_first == 0; ++at)
          if (changes[at].at >= leaving && changes[at].watched != changes[at - 1].watched)
            out.fade_first = changes[at].at;
      if (kind == Kind::app_key) out.key = page.is_object() ? since_start(page.value("key", 0.0)) : 0;
      if (!keys_in(kind)) {
        const json box = page_eval(place.control, today_done).value_or(nullptr);
        if (!box.is_object() || !placed)
          out.ok = false, out.problem = "Today was not drawn at the end";
        else {
          const Rect where = on_screen(box, *placed);
          if (!(where == setting.today)) out.ok = false, out.problem = "Today is not where it was measured";
        }
      }
    } else {
      const auto at = said.find("shown ");
      if (at != std::string::npos) out.marks["script shown"] = std::stod(said.substr(at + 6)) - started;
    }
    if (!keys_in(kind)) {
      sleep_ms(2000);  // what the start holds, once it has settled
      out.memory = memory_of(program.pid);
    }
  }
  stop(program);
  return out;
}

// The used app home: the app started once, left to settle and to keep its starting view, quit.
// Also where Today is in its window.
bool prepare(Grabber& screen, Setting& setting, const fs::path& keep) {
  Place place(std::nullopt);
  Spawned program = spawn({(setting.bin / "tovra-desktop").string()}, place.env, nullptr, false);
  std::optional<json> box;
  std::optional<std::pair<Window, Rect>> window;
  for (int i = 0; i < 600 && !box; ++i) {
    sleep_ms(100);
    box = page_eval(place.control, today_done);
    if (box && !box->is_object()) box.reset();
  }
  window = screen.window_of(program.pid);
  bool starting = false;
  for (int i = 0; i < 100 && !starting; ++i) {
    sleep_ms(100);
    std::ifstream file(place.home / "window.json");
    const json state = json::parse(file, nullptr, false);
    starting =
        !state.is_discarded() && state.is_object() && state.contains("starting") && state["starting"].is_object();
  }
  ask(place.control, {{"op", "quit"}});
  for (int i = 0; i < 1000 && ::waitpid(program.pid, nullptr, WNOHANG) != program.pid; ++i) sleep_ms(10);
  stop(program);
  if (!box || !window) {
    std::fprintf(stderr, "the app's first run did not draw Today\n");
    return false;
  }
  if (!starting) std::fprintf(stderr, "note: the used app home keeps no starting view\n");
  setting.today = on_screen(*box, window->second);
  copy_home(place.home, keep);
  setting.used_home = keep;
  return true;
}

double middle_of(const std::vector<Launch>& launches, double Launch::*field) {
  std::vector<double> values;
  for (const auto& l : launches) values.push_back(l.*field);
  return bench::middle(values);
}

double middle_mark(const std::vector<Launch>& launches, const std::string& name) {
  std::vector<double> values;
  for (const auto& l : launches)
    if (auto found = l.marks.find(name); found != l.marks.end() && found->second > 0) values.push_back(found->second);
  return bench::middle(values);
}

double middle_memory(const std::vector<Launch>& launches, double (*part)(const Memory&)) {
  std::vector<double> values;
  for (const auto& l : launches) values.push_back(part(l.memory));
  return bench::middle(values);
}

std::optional<cpu_set_t> read_cpus(const std::string& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::istringstream in(list);
  for (std::string part; std::getline(in, part, ',');) {
    const auto dash = part.find('-');
    const int from = std::atoi(part.substr(0, dash).c_str());
    const int to = dash == std::string::npos ? from : std::atoi(part.substr(dash + 1).c_str());
    for (int cpu = from; cpu <= to; ++cpu) CPU_SET(cpu, &set);
  }
  if (CPU_COUNT(&set) == 0) return std::nullopt;
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int rounds = 10;
  Setting setting;
  std::string cpu_list;
  for (int at = 1; at < argc; ++at) {
    const std::string arg = argv[at];
    if (arg == "--page-script" && at + 1 < argc)
      setting.script_bytes = std::strtoull(argv[++at], nullptr, 10);
    else if (arg == "--cpus" && at + 1 < argc)
      setting.cpus = read_cpus(cpu_list = argv[++at]);
    else
      rounds = std::max(1, std::atoi(argv[at]));
  }
  if (setting.script_bytes == 0) {
    std::fprintf(stderr, "usage: bench-startup [ROUNDS] --page-script BYTES [--cpus LIST]\n");
    return 2;
  }
  Grabber screen;
  if (!screen.usable()) {
    std::fprintf(stderr, "bench-startup needs an X display with the MIT-SHM and XTEST extensions\n");
    return 1;
  }
  setting.bin = fs::canonical("/proc/self/exe").parent_path();
  std::string kept = "/tmp/tstart-used-XXXXXX";
  if (!::mkdtemp(kept.data()) || !prepare(screen, setting, fs::path(kept) / "home")) return 1;

  std::map<Kind, std::vector<Launch>> got;
  const std::vector<Kind> order{Kind::app_used, Kind::bare, Kind::app_fresh, Kind::app_key, Kind::bare_key};
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches and is not counted
    std::vector<Kind> kinds = order;
    if (round % 2 == 1) std::reverse(kinds.begin(), kinds.end());
    for (Kind kind : kinds) {
      Launch result;
      for (int attempt = 0; attempt < 3; ++attempt) {
        result = launch(screen, setting, kind);
        if (result.ok) break;
        std::fprintf(stderr, "round %d, %s: %s\n", round, name_of(kind), result.problem.c_str());
      }
      if (round > 0 && result.ok) got[kind].push_back(result);
    }
  }
  std::error_code ignored;
  fs::remove_all(kept, ignored);
  for (Kind kind : order)
    if (got[kind].empty()) {
      std::fprintf(stderr, "no launch of %s ended\n", name_of(kind));
      return 1;
    }

  const auto& used = got[Kind::app_used];
  const auto& fresh = got[Kind::app_fresh];
  const auto& bare = got[Kind::bare];
  std::printf(
      "medians over %d rounds (each: the app from a used and a fresh home, the bare program, and both with keys;"
      " in turns), ms from launch%s%s:\n",
      rounds, cpu_list.empty() ? "" : ", on processors ", cpu_list.c_str());
  std::printf("  %-34s %11s %11s %11s\n", "", "app, used", "app, fresh", "bare");
  auto row = [&](const char* name, double a, double b, double c) {
    auto cell = [](double v) {
      char text[32];
      if (v > 0)
        std::snprintf(text, sizeof text, "%11.0f", v);
      else
        std::snprintf(text, sizeof text, "%11s", "-");
      return std::string(text);
    };
    std::printf("  %-34s %s %s %s\n", name, cell(a).c_str(), cell(b).c_str(), cell(c).c_str());
  };
  for (const auto& [mark, key] : shell_marks)
    row((std::string("shell: ") + mark).c_str(), middle_mark(used, mark), middle_mark(fresh, mark), 0);
  for (const char* mark : page_marks)
    row((std::string("page: ") + mark).c_str(), middle_mark(used, mark), middle_mark(fresh, mark), 0);
  row("page: the script's text (bare)", 0, 0, middle_mark(bare, "script shown"));
  row("screen: window shown", middle_of(used, &Launch::mapped), middle_of(fresh, &Launch::mapped),
      middle_of(bare, &Launch::mapped));
  row("screen: first frame drawn", middle_of(used, &Launch::first_drawn), middle_of(fresh, &Launch::first_drawn),
      middle_of(bare, &Launch::first_drawn));
  row("screen: whole window as it ends", middle_of(used, &Launch::whole_final), middle_of(fresh, &Launch::whole_final),
      middle_of(bare, &Launch::whole_final));
  row("screen: Today starting to show (fade)", middle_of(used, &Launch::fade_first),
      middle_of(fresh, &Launch::fade_first), 0);
  row("screen: Today whole (bare: its text)", middle_of(used, &Launch::watched_final),
      middle_of(fresh, &Launch::watched_final), middle_of(bare, &Launch::watched_final));

  const double bare_text = middle_of(bare, &Launch::watched_final);
  std::vector<double> per_round;
  for (std::size_t at = 0; at < std::min(used.size(), bare.size()); ++at)
    per_round.push_back(used[at].fade_first / bare[at].watched_final);
  const double key_app = middle_of(got[Kind::app_key], &Launch::key);
  const double key_bare = middle_of(got[Kind::bare_key], &Launch::key);
  std::printf("first key answered (Ctrl+B every %.0f ms from launch): app %.0f ms, bare %.0f ms, ratio %.3f\n",
              key_every_ms, key_app, key_bare, key_app / key_bare);
  auto total = [](const Memory& m) { return m.total(); };
  auto window = [](const Memory& m) { return m.window; };
  auto web = [](const Memory& m) { return m.web; };
  auto network = [](const Memory& m) { return m.network; };
  auto web_cpu = [](const Memory& m) { return m.web_cpu; };
  for (auto [name, launches] :
       {std::pair{"app, used ", &used}, std::pair{"app, fresh", &fresh}, std::pair{"bare      ", &bare}})
    std::printf("memory at start, %s: %.1f MiB PSS (window %.1f, web %.1f, network %.1f); web process CPU %.0f ms\n",
                name, middle_memory(*launches, total), middle_memory(*launches, window), middle_memory(*launches, web),
                middle_memory(*launches, network), middle_memory(*launches, web_cpu));
  std::printf("memory ratio (the whole tree, used home / bare): %.3f\n",
              middle_memory(used, total) / middle_memory(bare, total));
  std::printf("Today whole / bare text: usual start %.3f, first start %.3f\n",
              middle_of(used, &Launch::watched_final) / bare_text,
              middle_of(fresh, &Launch::watched_final) / bare_text);
  std::printf("Today starting to show / bare text: first start %.3f\n",
              middle_of(fresh, &Launch::fade_first) / bare_text);
  std::printf("usual start per round: min %.3f, median %.3f, max %.3f\n", bench::quantile(per_round, 0),
              bench::middle(per_round), bench::quantile(per_round, 1));
  std::printf("usual start: Today starting to show / bare text\n");
  std::printf("ratio: %.3f\n", middle_of(used, &Launch::fade_first) / bare_text);
  return 0;
}
