// The data server under every store: found on a private bus, and told apart from a bus that has
// none (the "absent:" tests run the *WithoutDataServer* tests there, each in its own process).

#include "eds/calls.hpp"
#include "eds/eds.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

bool data_server_absent() {
  const char* asked = std::getenv("TOVRA_EDS");
  return asked && std::string_view(asked) == "absent";
}

TEST(DataServer, TheRegistryOpensWithTheBuiltInSources) {
  if (data_server_absent()) GTEST_SKIP() << "this bus has no data server";
  auto registry = eds::open_registry();
  ASSERT_TRUE(registry) << registry.error();
  const auto& api = *eds::sources();
  eds::Ref<ESource> calendar(api.e_source_registry_ref_default_calendar(registry->get()));
  eds::Ref<ESource> tasks(api.e_source_registry_ref_default_task_list(registry->get()));
  eds::Ref<ESource> book(api.e_source_registry_ref_default_address_book(registry->get()));
  ASSERT_TRUE(calendar && tasks && book);
  EXPECT_TRUE(api.e_source_has_extension(calendar.get(), E_SOURCE_EXTENSION_CALENDAR));
  EXPECT_TRUE(api.e_source_has_extension(tasks.get(), E_SOURCE_EXTENSION_TASK_LIST));
  EXPECT_TRUE(api.e_source_has_extension(book.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK));
}

TEST(DataServer, WithoutDataServerTheRegistryFailsAndSaysWhy) {
  if (!data_server_absent()) GTEST_SKIP() << "runs on a bus without the data server (the absent: tests)";
  auto registry = eds::open_registry();
  ASSERT_FALSE(registry);
  EXPECT_NE(registry.error().find("data server"), std::string::npos) << registry.error();
  EXPECT_EQ(eds::missing_text("Calendar"),
            "Calendar is not available on this computer: Evolution Data Server, which keeps the desktop's calendars, "
            "task lists and address books, is not installed or did not start.");
}

TEST(DataServer, ADeadlineCancelsWhenItsTimeIsUp) {
  eds::Deadline soon(std::chrono::milliseconds(1));
  eds::Deadline later(std::chrono::hours(1));
  // Waits for the state, not for a time.
  for (int i = 0; i < 60000 && !soon.passed(); ++i) g_usleep(1000);
  EXPECT_TRUE(soon.passed());
  EXPECT_TRUE(g_cancellable_is_cancelled(soon.cancellable()));
  EXPECT_FALSE(later.passed());
}

// One request, one time: the calls made for a request end when it must be answered, however long
// their own limits; a step that waits for the person gives the request its time again; and once
// the app stops waiting, every call ends at once, those under way and those to come.
TEST(DataServer, ARequestsCallsShareItsTimeAndEndWhenTheAppStopsWaiting) {
  const auto waits_until_passed = [](const eds::Deadline& deadline) {
    for (int i = 0; i < 60000 && !deadline.passed(); ++i) g_usleep(1000);
    return deadline.passed();
  };
  {
    eds::RequestTime request(eds::Clock::now() + std::chrono::milliseconds(20));
    eds::Deadline first(std::chrono::hours(1));
    EXPECT_TRUE(waits_until_passed(first));
    eds::Deadline later(std::chrono::hours(1));  // the request's time is spent: it starts passed
    EXPECT_TRUE(later.passed());
    const auto before_asking = eds::Clock::now();
    {
      eds::Unhurried asking;
      eds::Deadline meanwhile(std::chrono::hours(1));
      EXPECT_FALSE(meanwhile.passed());
      g_usleep(20000);
    }
    eds::Deadline after_asking;  // a full limit again
    EXPECT_FALSE(after_asking.passed());
    // A request sent before the question is not charged for it either.
    EXPECT_GE(eds::unhurried_since(before_asking), std::chrono::milliseconds(20));
    EXPECT_EQ(eds::unhurried_since(eds::Clock::now()), eds::Clock::duration(0));
  }
  eds::Deadline no_request(std::chrono::hours(1));
  EXPECT_FALSE(no_request.passed());
  eds::stop_waiting();
  EXPECT_TRUE(no_request.passed());
  eds::Deadline once_stopped(std::chrono::hours(1));
  EXPECT_TRUE(once_stopped.passed());
  EXPECT_TRUE(eds::stopped_waiting());
}

}  // namespace
