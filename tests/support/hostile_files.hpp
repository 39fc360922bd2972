#pragma once
// Things a local program can leave in place of a file the app reads, and a wait that turns a read
// that would never end into a failure instead of a hung test.

#include "support/standin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A fresh app home, with a folder `elsewhere` in it that planted links may point into; removed
// with everything in it.
struct PlantedHome {
  std::filesystem::path folder = make_temp_home();
  std::filesystem::path elsewhere = folder / "elsewhere";
  PlantedHome() { std::filesystem::create_directory(elsewhere); }
  ~PlantedHome() { std::filesystem::remove_all(folder); }
};

struct HostileFile {
  std::string name;
  // Makes the thing at `path`; `elsewhere` is a folder outside the app home it may point into.
  std::function<void(const std::filesystem::path& path, const std::filesystem::path& elsewhere)> plant;
};

// A link to a file holding `text`, a FIFO, a link to /dev/zero, and a 100 MB file.
inline std::vector<HostileFile> hostile_files(const std::string& text) {
  return {
      {"link",
       [text](const auto& path, const auto& elsewhere) {
         const auto target = elsewhere / path.filename();
         std::ofstream(target, std::ios::binary) << text;
         std::filesystem::create_symlink(target, path);
       }},
      {"fifo", [](const auto& path, const auto&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"/dev/zero", [](const auto& path, const auto&) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"100 MB",
       [text](const auto& path, const auto&) {
         std::ofstream(path, std::ios::binary) << text;
         std::filesystem::resize_file(path, 100'000'000);
       }},
  };
}

// Runs `work` on a thread of its own and gives its result, or nothing when it has not ended in
// 30 s (the thread is then left behind, stuck where the test found the fault).
template <class T>
std::optional<T> within_deadline(std::function<T()> work) {
  auto promise = std::make_shared<std::promise<T>>();
  auto result = promise->get_future();
  std::thread([promise, work = std::move(work)] { promise->set_value(work()); }).detach();
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace testsupport
