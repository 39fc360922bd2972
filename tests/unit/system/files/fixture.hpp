/*
 * Gives tests of the file tools a scratch tree on the real disk and a desktop that records what it
 * is asked. SetUp builds the tree, call() runs a tool with the root as its folder, and problem()
 * reduces the outcome to text that can be compared. A test can then inspect the disk, the
 * desktop's records or outside_state(). TearDown clears the hooks, which outlive the fixture, and
 * removes the tree.
 */
#pragma once
// A granted folder and a sibling folder outside it, made fresh for each test.

#include "system/files/tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace files_test {

namespace fs = std::filesystem;
using nlohmann::json;
using system_requests::Failure;
using system_requests::Outcome;

class RecordingDesktop final : public system_requests::files::Desktop {
 public:
  std::expected<void, system_requests::files::TrashRefusal> trash(
      const system_requests::files::paths::Place& place) override {
    const std::string path = place.path();
    // Recorded before the refusal is looked at, so a refused attempt shows up in the list as well.
    trashed.push_back(path);
    if (refuse) return std::unexpected(*refuse);
    std::error_code ec;
    // Only the last part of the path is kept: root/a/x.txt ends up as bin/x.txt.
    fs::rename(path, fs::path(bin) / fs::path(path).filename(), ec);
    return {};
  }
  bool reveal(const std::string& path) override {
    revealed.push_back(path);
    return can_reveal;
  }
  std::vector<std::string> trashed, revealed;
  std::optional<system_requests::files::TrashRefusal> refuse;
  std::string bin;
  bool can_reveal = true;
};

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folders.
    base_ = fs::temp_directory_path() / ("tovra-files-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "root";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    fs::create_directories(base_ / "bin");
    desktop_.bin = (base_ / "bin").string();
    put(outside_ / "secret.txt", "secret");
  }
  void TearDown() override {
    // A hook left set would also run in the next test of this process.
    system_requests::files::seams::after_check = nullptr;
    system_requests::files::seams::write_step = nullptr;
    fs::remove_all(base_);
  }

  static void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Any folder already in args is overwritten. Null arguments, as from {}, become an object on
  // this assignment.
  system_requests::ValueOutcome call(const std::string& tool, json args) {
    args["folder"] = root_.string();
    return system_requests::value_of(system_requests::files::tools::call(tool, args, desktop_));
  }
  template <class Answered>
  static std::string problem(const std::expected<Answered, Failure>& outcome) {
    if (outcome || outcome.error().kind != Failure::Kind::problem) return "(no problem)";
    return outcome.error().text;
  }
  // Everything under the outside folder, to show that nothing there changed.
  std::vector<std::pair<std::string, std::string>> outside_state() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : fs::recursive_directory_iterator(outside_))
      out.emplace_back(item.path().string(), item.is_regular_file() ? content(item.path()) : "");
    // Directory iteration has no fixed order, so two snapshots can only be compared once sorted.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path base_, root_, outside_;
  RecordingDesktop desktop_;
};

}  // namespace files_test
