#pragma once
// The Contacts tools as the role tests drive them: the "contacts" row served on the "system" role
// over the stand-in engine, in a fresh app home, answered from the private data server's books.

#include "rpc/engine_client.hpp"
#include "support/async.hpp"
#include "support/standin.hpp"
#include "support/system_role.hpp"
#include "system/contacts/service.hpp"
#include "system/role/system.hpp"
#include "system/stores/local_stores.hpp"
#include "system/stores/retired_stores.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ContactsRoleTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    using namespace std::chrono_literals;
    home_ = make_temp_home();
    auto started = StandIn::start({home_});
    ASSERT_TRUE(started) << started.error();
    standin_.emplace(std::move(*started));
    app_.manage(std::make_shared<rpc::EngineClient>(standin_->socket_path(), 2s, 5s));
    ASSERT_TRUE(system_requests::stores::use_folder(home_));
  }
  void TearDown() override {
    rt_.stop();
    standin_.reset();
    std::filesystem::remove_all(home_);
    if (!outside_.empty()) std::filesystem::remove_all(outside_);
  }

  // The row with a fixed date and a person who answers `allow` if asked; photos answered through
  // `thumbnail_` when it is set.
  void serve(std::optional<bool> allow = true) {
    namespace sr = system_requests;
    sr::contacts::Options options;
    options.ask = [allow](const sr::stores::StoredService&) { return allow; };
    options.today = [this] { return today_; };
    options.thumbnail = thumbnail_;
    rows_.push_back(sr::contacts::row(std::move(options)));
    auto context = std::make_shared<sr::Context>(sr::default_context());
    context->services = rows_;
    rows_.front().watch_changes(sr::report_changes(app_, "contacts"));
    ASSERT_TRUE(serve_system_role(app_, *standin_, context));
  }

  // The old private file, whose records the first start copies; the access record goes where
  // the app keeps it.
  system_requests::stores::SqliteRecordStore seed_store(system_requests::stores::Access access) {
    namespace stores = system_requests::stores;
    auto kept = stores::SqliteRecordStore::open(stores::folder() / stores::access_file_name);
    EXPECT_TRUE(kept.has_value()) << kept.error();
    EXPECT_TRUE(kept->set_access("contacts", access));
    auto store = stores::SqliteRecordStore::open(stores::file_of(system_requests::contacts::contacts_service));
    EXPECT_TRUE(store.has_value()) << store.error();
    return std::move(*store);
  }

  // Runs `look` on the service's own store, as a job of its worker.
  void peek(const std::function<void(system_requests::stores::RecordStore&)>& look) {
    ASSERT_TRUE(
        system_requests::stores::on_store(system_requests::contacts::contacts_service,
                                          [&](system_requests::stores::RecordStore& store) -> system_requests::Outcome {
                                            look(store);
                                            return json(nullptr);
                                          }));
  }

  // Sends one call (or, without a tool, an access request) and gives its whole answer.
  json ask(const std::string& tool, const json& args = json::object()) {
    const auto id = ++last_id_;
    json params{{"id", id}, {"kind", "system.call"}, {"service", "contacts"}, {"tool", tool}, {"args", args}};
    if (tool.empty()) params = {{"id", id}, {"kind", "system.access"}, {"service", "contacts"}};
    auto answer = ask_system_role(*standin_, params);
    EXPECT_FALSE(answer.is_null()) << tool;
    return answer;
  }
  json answer_of(const std::string& tool, const json& args = json::object()) {
    auto answer = ask(tool, args);
    EXPECT_TRUE(answer.contains("result") && answer["result"].contains("answer")) << tool << ": " << answer.dump();
    return answer["result"].value("answer", json());
  }
  std::size_t change_reports() {
    std::size_t n = 0;
    for (const auto& entry : standin_->requests()) n += entry.value("method", "") == "shell.systemChanged";
    return n;
  }

  runtime::Runtime rt_{2};
  core::Handle app_ = test_handle(rt_);
  std::filesystem::path home_, outside_;
  std::optional<StandIn> standin_;
  std::vector<system_requests::SystemService> rows_;
  std::chrono::sys_days today_ = std::chrono::sys_days(
      std::chrono::year_month_day{std::chrono::year{2026}, std::chrono::December, std::chrono::day{30}});
  std::function<std::optional<std::string>(std::string_view)> thumbnail_;
  std::uint64_t last_id_ = 0;
};

}  // namespace testsupport
