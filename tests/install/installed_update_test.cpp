// An installed bundle keeps itself current: its program finds a newer release on a loopback
// HTTPS server, downloads and verifies it, installs it when the engine asks, and ends with 75;
// the login agent then starts the new version. The test stands in for the agent (systemd's
// Restart=on-failure: start again after a failing exit) and runs the test build's program inside
// the installed bundle, since only that program can be pointed at a test update host.

#include "../integration/life/update_kit.hpp"
#include "support/standin.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path build_dir = fs::path(TOVRA_BIN_DIR).parent_path();

struct Child {
  pid_t pid = -1;
  // The exit status when it ended within `limit`, else it is killed and nothing is given.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Child() {
    if (pid > 0) (void)wait(0ms);
  }
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  Child child;
  if (::posix_spawn(&child.pid, a[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  return child;
}

// The environment of the test's own session (display, bus) with the person's folders elsewhere.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("XDG_") || entry.starts_with("HOME=") || entry.starts_with("TOVRA_")) continue;
    env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::vector<json> requests(const fs::path& home) {
  std::vector<json> out;
  std::stringstream in(updatekit::read(home / "standin-requests.jsonl"));
  for (std::string line; std::getline(in, line);) {
    auto entry = json::parse(line, nullptr, false);
    if (!entry.is_discarded()) out.push_back(std::move(entry));
  }
  return out;
}

bool logged(const fs::path& home, const std::function<bool(const json&)>& match) {
  for (const auto& entry : requests(home))
    if (match(entry)) return true;
  return false;
}

// One command to the stand-in's control socket; its reply line.
std::string control(const fs::path& socket_path, const json& command) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = command.dump() + "\n";
    if (::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n') reply += c;
    }
  }
  ::close(fd);
  return reply;
}

TEST(InstalledApp, TakesAnUpdateFromTheUpdateHostAndTheAgentStartsTheNewVersion) {
  const fs::path work = testsupport::make_temp_home();
  ASSERT_FALSE(work.empty());
  const fs::path prefix = work / "home" / ".local";
  auto installed =
      platform::life::run_collecting({TOVRA_CMAKE, "--install", build_dir.string(), "--prefix", prefix.string()});
  ASSERT_TRUE(installed && WIFEXITED(installed->status) && WEXITSTATUS(installed->status) == 0)
      << (installed ? installed->err : installed.error());
  const fs::path bundle = prefix / "lib/tovra-desktop/Tovra.app";
  fs::copy_file(fs::path(TOVRA_BIN_DIR) / "tovra-desktop", bundle / "bin/tovra-desktop",
                fs::copy_options::overwrite_existing);

  // The new version: a program that says it ran, with the engine the bundle had.
  const auto key = updatekit::SigningKey::make();
  updatekit::Server server(work / "server");
  ASSERT_TRUE(server.ready());
  const std::string program = "#!/bin/sh\necho \"new version $*\" >\"$TOVRA_NEW_VERSION_RAN\"\n";
  const auto archive = updatekit::tar_gz({{"Tovra.app", 'd', ""},
                                          {"Tovra.app/bin", 'd', ""},
                                          {"Tovra.app/bin/tovra-desktop", 'f', program},
                                          {"Tovra.app/bin/Tovra", 'f', updatekit::read(bundle / "bin/Tovra")}});
  server.put("app.tar.gz", archive);
  json manifest = {{"version", "9.9.9"},
                   {"notes", "New things"},
                   {"url", server.url("/app.tar.gz")},
                   {"signature", key.sign(archive)}};
  server.put("download/latest.json", manifest.dump());

  const fs::path data = work / "home/.local/share", cache = work / "home/.cache", ran = work / "ran";
  fs::create_directories(work / "run");
  fs::permissions(work / "run", fs::perms::owner_all);
  const auto env = environment({
      "HOME=" + (work / "home").string(),
      "XDG_DATA_HOME=" + data.string(),
      "XDG_CACHE_HOME=" + cache.string(),
      "XDG_CONFIG_HOME=" + (work / "home/.config").string(),
      "XDG_RUNTIME_DIR=" + (work / "run").string(),
      "TOVRA_TEST_UPDATE_ENDPOINT=" + server.url("/download/latest.json?version={{current_version}}"),
      "TOVRA_TEST_UPDATE_KEY=" + key.public_key(),
      "TOVRA_TEST_UPDATE_CA=" + server.ca_file().string(),
      "TOVRA_NEW_VERSION_RAN=" + ran.string(),
  });
  const fs::path home = data / "tovra-app";
  // The stand-in records what it hears, which the test reads.
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  std::ofstream(home / "standin.json") << R"({"record": true})";
  const std::vector<std::string> agent_start = {(prefix / "bin/tovra-desktop").string(), "--kept-running"};

  // The agent's first start: the old version checks at once and announces the update.
  Child first = spawn(agent_start, env);
  ASSERT_GT(first.pid, 0);
  bool ready = false;
  for (auto deadline = std::chrono::steady_clock::now() + 90s; !ready && std::chrono::steady_clock::now() < deadline;) {
    ready = logged(home, [](const json& e) { return e.value("method", "") == "updates.ready"; });
    if (!ready) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ready) << "no updates.ready; asked: " << testing::PrintToString(server.asked());
  EXPECT_TRUE(logged(home, [](const json& e) {
    return e.value("method", "") == "updates.ready" &&
           e["params"] == json{{"notes", "New things"}, {"version", "9.9.9"}};
  }));
  EXPECT_TRUE(fs::exists(cache / "se.quellmark.tovraapp/update.app.tar.gz"));

  // The engine asks for the install on the "updater" role (once the role has attached).
  const json install = {{"push",
                         {{"method", "shell.attach"},
                          {"params", {{"kind", "update.install"}, {"id", 7}}},
                          {"match", {{"role", "updater"}}}}}};
  std::string pushed;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    pushed = control(home / "standin-control.sock", install);
    if (pushed.find("\"sent\":1") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_NE(pushed.find("\"sent\":1"), std::string::npos) << pushed;
  const auto first_end = first.wait(60s);
  ASSERT_TRUE(first_end.has_value()) << "the old version did not end";
  EXPECT_EQ(*first_end, 75);
  EXPECT_TRUE(logged(home, [](const json& e) {
    return e.value("method", "") == "shell.answer" && e["params"] == json{{"id", 7}, {"result", nullptr}};
  }));
  EXPECT_EQ(updatekit::read(bundle / "bin/tovra-desktop"), program);
  EXPECT_FALSE(fs::exists(cache / "se.quellmark.tovraapp/update.app.tar.gz"));
  EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()), 1)
      << "staging left beside the bundle";
  EXPECT_TRUE(fs::exists(home / "showing")) << "the marker must survive a restart for an update";

  // The agent starts the app again after the failing exit: the new version runs.
  ASSERT_NE(*first_end, 0);
  Child second = spawn(agent_start, env);
  EXPECT_EQ(second.wait(30s), std::optional<int>(0));
  EXPECT_EQ(updatekit::read(ran), "new version --kept-running\n");
  fs::remove_all(work);
}

}  // namespace
