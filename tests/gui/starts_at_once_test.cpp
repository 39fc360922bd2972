// Starts of the app at the same moment (a double click on a launcher, autostart while the person
// clicks): every round ends with one copy that holds both the app home's lock and the app's name on
// the session bus, one engine, its parent that copy, every copy's link handed to the engine, and
// the engine still reached by a later start.
#include "shell_process.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using guitest::eventually;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* app_id = "se.quellmark.tovraapp";

struct Round {
  fs::path folder;
  fs::path home() const { return folder / "data" / "tovra-app"; }

  std::vector<json> lines(const char* file) const {
    std::vector<json> out;
    std::ifstream in(home() / file);
    for (std::string line; std::getline(in, line);)
      if (auto entry = json::parse(line, nullptr, false); !entry.is_discarded()) out.push_back(std::move(entry));
    return out;
  }
  std::set<std::string> logins() const {
    std::set<std::string> urls;
    for (const auto& entry : lines("standin-requests.jsonl"))
      if (entry.value("method", "") == "connectors.finishLogin") urls.insert(entry["params"].value("url", ""));
    return urls;
  }
  std::string shell_stderr() const {
    std::ifstream in(folder / "shell-stderr.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// The pid holding the flock on `file`, from /proc/locks; -1 when nobody holds it.
pid_t lock_holder(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return -1;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") == std::string::npos || line.find("->") != std::string::npos) continue;
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, where;
    long pid = -1;
    fields >> number >> kind >> advisory >> mode >> pid >> where;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
    if (inode == info.st_ino && major == ::major(info.st_dev) && minor == ::minor(info.st_dev))
      return static_cast<pid_t>(pid);
  }
  return -1;
}

// The pid of the process that owns the app's name on the session bus; -1 when nobody does.
pid_t name_owner() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return -1;
  pid_t pid = -1;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", app_id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply) {
    guint32 value = 0;
    g_variant_get(reply, "(u)", &value);
    pid = static_cast<pid_t>(value);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return pid;
}

// The state letter and the parent of a process, from /proc; nothing when it is gone.
std::optional<std::pair<char, pid_t>> process_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  char state = '?';
  long parent = -1;
  rest >> state >> parent;
  return std::pair{state, static_cast<pid_t>(parent)};
}

pid_t parent_of(pid_t pid) { return process_of(pid) ? process_of(pid)->second : -1; }

// Running, not only a zombie nobody has reaped yet.
bool alive(pid_t pid) {
  const auto process = process_of(pid);
  return process && process->first != 'Z' && process->first != 'X';
}

// The exit status of a copy that ended, or nothing while it runs.
std::optional<int> ended(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

std::string link_for(int round, const std::string& copy) {
  return "tovra://oauth/callback?code=r" + std::to_string(round) + "-" + copy;
}

// One round: `copies` starts at once on a fresh home, then one more start once the app runs.
void start_at_once(int copies, int round) {
  std::string name = "/tmp/tgui-once-XXXXXX";
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const Round r{name};
  fs::create_directories(r.home());
  fs::permissions(r.home(), fs::perms::owner_all);
  std::ofstream(r.home() / "standin.json") << R"({"record": true})";

  std::vector<pid_t> pids;
  // Whatever a failed round leaves running ends with it (the engines end with their shells' input).
  struct Leftovers {
    std::vector<pid_t>& pids;
    fs::path folder;
    ~Leftovers() {
      for (pid_t pid : pids)
        if (!ended(pid)) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
        }
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } leftovers{pids, r.folder};
  std::set<std::string> links;
  for (int i = 0; i < copies; ++i) {
    links.insert(link_for(round, std::to_string(i)));
    pids.push_back(guitest::spawn_copy(r.folder, {link_for(round, std::to_string(i))}));
    ASSERT_GT(pids.back(), 0);
  }
  // Every copy but one hands over and ends, with success.
  std::vector<pid_t> running;
  ASSERT_TRUE(eventually([&] {
    running.clear();
    for (pid_t pid : pids) {
      if (auto status = ended(pid)) {
        EXPECT_EQ(*status, 0) << "a copy that handed over failed:\n" << r.shell_stderr();
        continue;
      }
      running.push_back(pid);
    }
    pids = running;
    return running.size() <= 1;
  })) << r.shell_stderr();
  ASSERT_EQ(running.size(), 1u) << r.shell_stderr();
  const pid_t app = running.front();

  // The copy that stays holds the lock and the name, and every link reached the engine.
  ASSERT_TRUE(eventually([&] { return r.logins() == links; })) << r.shell_stderr();
  EXPECT_EQ(lock_holder(r.home() / "running.lock"), app) << r.shell_stderr();
  EXPECT_EQ(name_owner(), app) << r.shell_stderr();
  // One engine, started by that copy.
  auto engines = r.lines("standin-starts.jsonl");
  ASSERT_EQ(engines.size(), 1u) << r.shell_stderr();
  const pid_t engine = engines[0].value("pid", -1);
  EXPECT_TRUE(alive(engine)) << r.shell_stderr();
  EXPECT_EQ(parent_of(engine), app) << r.shell_stderr();

  // A later start hands its link over too, and the engine takes it: still reached, not restarted.
  const std::string later = link_for(round, "later");
  const pid_t after = guitest::spawn_copy(r.folder, {later});
  ASSERT_GT(after, 0);
  pids.push_back(after);  // still ended by the round if it never hands over
  std::optional<int> status;
  ASSERT_TRUE(eventually([&] { return (status = ended(after)).has_value(); }))
      << "a later start never ended:\n"
      << guitest::where_stuck(after) << r.shell_stderr();
  std::erase(pids, after);
  EXPECT_EQ(*status, 0) << r.shell_stderr();
  links.insert(later);
  EXPECT_TRUE(eventually([&] { return r.logins() == links; })) << r.shell_stderr();
  EXPECT_EQ(r.lines("standin-starts.jsonl").size(), 1u);
  EXPECT_TRUE(fs::exists(engines[0].value("socket", "")));
  const std::string said = r.shell_stderr();
  EXPECT_EQ(said.find("failed to hand a login back"), std::string::npos) << said;
  EXPECT_EQ(said.find("failed to reach"), std::string::npos) << said;

  // The next round starts with nothing of this one on the bus. A copy that does not end is still
  // ended by the round, so that nothing of it holds the display or the bus past the test.
  ::kill(app, SIGTERM);
  ASSERT_TRUE(eventually([&] { return ended(app).has_value(); })) << "the app did not end on SIGTERM:\n"
                                                                  << guitest::where_stuck(app) << r.shell_stderr();
  pids.clear();
  EXPECT_TRUE(eventually([&] { return !alive(engine); })) << r.shell_stderr();
}

TEST(StartsAtOnce, OneCopyHoldsTheLockAndTheNameAndEveryLinkArrives) {
  struct Case {
    int copies;
    int rounds;
  };
  // The suite runs ten rounds of each; TOVRA_START_ROUNDS asks for more when the race is hunted.
  const char* asked = std::getenv("TOVRA_START_ROUNDS");
  const int rounds = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 10;
  for (const Case c : {Case{2, rounds}, Case{3, rounds}}) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::to_string(c.copies) + " copies, round " + std::to_string(round));
      start_at_once(c.copies, round);
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

}  // namespace
