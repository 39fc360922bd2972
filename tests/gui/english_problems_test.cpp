// The real shell on a Swedish desktop: the problem texts the engine reads give the system's reason
// in English (the shell's own question keeps the desktop's language, see shell_window_test).
#include "shell_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using guitest::eventually;
using guitest::ShellProcess;
using nlohmann::json;

namespace {

// Waits for one subscriber in `role`, pushes `request` to it, then polls the engine's recorded
// requests for the matching `shell.answer`. `request` must carry an "id"; if no answer comes in
// time the result is a null json, which fails the caller's comparison.
json answer_to(ShellProcess& shell, const std::string& role, const json& request) {
  const json attached = {{"method", "shell.attach"}, {"match", {{"role", role}}}};
  if (!eventually([&] { return shell.engine_control({{"subscribers", attached}}).value("count", 0) == 1; }))
    return {{"never", "attached"}};
  json push = attached;
  push["params"] = request;
  shell.engine_control({{"push", push}});
  json answer;
  eventually([&] {
    // The record may hold earlier answers, so the id picks out this one; the comma expression
    // stores it and ends the wait.
    for (const auto& entry : shell.engine_requests())
      if (entry.value("method", "") == "shell.answer" && entry["params"].value("id", json()) == request["id"])
        return answer = entry["params"], true;
    return false;
  });
  return answer;
}

TEST(EnglishProblems, OnASwedishDesktopTheEngineReadsTheSystemsReasonInEnglish) {
  // LC_ALL, LC_MESSAGES and LANGUAGE take precedence over LANG for messages, so a value left in
  // one could decide the language instead.
  auto shell =
      ShellProcess::started({.env = {{"LANG", "sv_SE.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}}});
  const std::string nowhere = (shell->folder() / "no-such-folder" / "shot.png").string();
  EXPECT_EQ(answer_to(*shell, "capture", {{"id", 1}, {"kind", "shot"}, {"file", nowhere}}),
            json({{"id", 1}, {"problem", nowhere + ": No such file or directory"}}));

  const auto folder = shell->folder() / "granted";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "notes";
  // notes.txt is a regular file, so a path going through it fails with ENOTDIR rather than ENOENT.
  EXPECT_EQ(answer_to(*shell, "system",
                      {{"id", 2},
                       {"kind", "system.call"},
                       {"service", "files"},
                       {"tool", "read"},
                       {"args", {{"folder", folder.string()}, {"path", "notes.txt/inside"}, {"as", "text"}}}}),
            json({{"id", 2}, {"problem", "notes.txt/inside could not be used: Not a directory"}}));
}

}  // namespace
