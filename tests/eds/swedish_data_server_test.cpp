// A data server that speaks Swedish (the eds_swedish entry runs it, and this process, under a
// Swedish locale): its refusals reach the engine's problem texts in English.

#include "eds/eds.hpp"
#include "support/default_source.hpp"
#include "support/swedish_desktop.hpp"

#include <libebook/libebook.h>
#include <libecal/libecal.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

using testsupport::DefaultKind;

// Adopts the locale named by the environment for the whole process; that call gives null when the
// system lacks the locale. The second call passes null, so it only reads the messages category:
// "sv_SE.UTF-8" counts as Swedish, "C" does not.
bool swedish_run() {
  const char* locale = std::setlocale(LC_ALL, "");
  return locale && std::string(std::setlocale(LC_MESSAGES, nullptr)).starts_with("sv_SE");
}

TEST(SwedishDataServer, ItsRefusalsAreSaidInEnglish) {
  if (!swedish_run()) GTEST_SKIP() << "runs in the eds_swedish entry, under a Swedish locale";

  auto book_source = testsupport::default_source(DefaultKind::address_book);
  ASSERT_TRUE(book_source.source) << book_source.problem;
  GError* error = nullptr;
  // The -1 means not waiting for the backend to reach its connected state. The cast lets a null
  // result through, so a failed connection is caught by the assertion below.
  auto* book = E_BOOK_CLIENT(e_book_client_connect_sync(book_source.source, static_cast<guint32>(-1), nullptr, &error));
  ASSERT_TRUE(book) << (error ? error->message : "");
  EContact* contact = nullptr;
  ASSERT_FALSE(e_book_client_get_contact_sync(book, "nobody-by-this-id", &contact, nullptr, &error));
  ASSERT_TRUE(error);
  // Guards the next check: had the server answered in English, the comparison would pass without
  // any translation being tested.
  EXPECT_TRUE(testsupport::has_non_ascii(error->message)) << "the data server said it in English: " << error->message;
  EXPECT_EQ(eds::take_error(error), "Contact not found");
  g_object_unref(book);
  g_object_unref(book_source.source);
  g_object_unref(book_source.registry);

  auto calendar_source = testsupport::default_source(DefaultKind::calendar);
  ASSERT_TRUE(calendar_source.source) << calendar_source.problem;
  // GLib calls need an empty error slot on entry, and this variable was filled by the contact
  // lookup.
  error = nullptr;
  auto* calendar = E_CAL_CLIENT(e_cal_client_connect_sync(calendar_source.source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                          static_cast<guint32>(-1), nullptr, &error));
  ASSERT_TRUE(calendar) << (error ? error->message : "");
  ICalComponent* event = nullptr;
  // The null after the id is the recurrence id, so no single occurrence is asked for.
  ASSERT_FALSE(e_cal_client_get_object_sync(calendar, "nobody-by-this-id", nullptr, &event, nullptr, &error));
  ASSERT_TRUE(error);
  EXPECT_TRUE(testsupport::has_non_ascii(error->message)) << "the data server said it in English: " << error->message;
  EXPECT_EQ(eds::take_error(error), "Object not found");
  g_object_unref(calendar);
  g_object_unref(calendar_source.source);
  g_object_unref(calendar_source.registry);
}

}  // namespace
