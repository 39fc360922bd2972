// Failures of the system as the engine and the log read them: in English on a Swedish desktop, where
// the C library, GLib and the data server say them in Swedish.

#include "error_text/error_text.hpp"
#include "lazy_library/lazy_library.hpp"
#include "support/swedish_desktop.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace {

// Lets a unique_ptr own a GError, so the errors built inside the cases are freed even when a check
// fails.
struct Freed {
  void operator()(GError* error) const { g_clear_error(&error); }
};
using Error = std::unique_ptr<GError, Freed>;

// Builds the error a data server client would report, from its domain name and code alone. The
// quark keeps the pointer to `domain` instead of copying the text, so pass string literals only;
// `message` is copied.
Error eds_error(const char* domain, int code, const char* message) {
  return Error(g_error_new_literal(g_quark_from_static_string(domain), code, message));
}

TEST(ErrorTexts, EnglishOnASwedishDesktop) {
  // Comes first, so that all below runs under the Swedish locale. Its destructor also undoes the
  // changes made to LANGUAGE here, on a skip or a failure too, which leaves the next test its C
  // locale.
  testsupport::SwedishDesktop swedish;
  // Without Swedish messages the texts would be English anyway and the cases would prove nothing.
  if (!swedish.ready()) GTEST_SKIP() << "this computer has no Swedish locale";
  EXPECT_FALSE(error_text::messages_in_english());
  // As gettext reads LANGUAGE: English alone gives English; past English, which has no messages of
  // its own, it finds the Swedish ones.
  ::setenv("LANGUAGE", "en_GB", 1);
  EXPECT_TRUE(error_text::messages_in_english());
  ::setenv("LANGUAGE", "en_US:sv", 1);
  EXPECT_FALSE(error_text::messages_in_english());
  ::unsetenv("LANGUAGE");

  // `said` is a closure so that each failure is made and put into words inside the loop, and
  // `what` names the case when a check fails.
  struct Case {
    const char* what;
    std::function<std::string()> said;
    std::string english;
  };
  // Captured by reference in several cases, so it must outlive the loop. Its first folder is
  // already absent, which makes each attempt end in ENOENT.
  const auto missing = std::filesystem::path("/no/such/folder/x.png");
  // For GLib errors the domain and the code choose the text together: code 1 is "Contact not
  // found" in the address book's domain but "Object not found" in the calendar's. A domain without
  // known texts gives its number and name, as in "error 3 of tovra-test-error-quark".
  const Case cases[] = {
      {"an errno value", [] { return error_text::of_errno(ENOENT); }, "No such file or directory"},
      {"an errno value nobody knows", [] { return error_text::of_errno(4242); }, "Unknown error 4242"},
      {"a generic error code", [] { return error_text::of(std::make_error_code(std::errc::permission_denied)); },
       "Permission denied"},
      {"a system error code", [] { return error_text::of(std::error_code(ENOSPC, std::system_category())); },
       "No space left on device"},
      {"a file system failure",
       [&] {
         try {
           (void)std::filesystem::file_size(missing);
         } catch (const std::exception& e) {
           return error_text::of(e);
         }
         // Reached only if nothing was thrown; the empty text then fails the comparison.
         return std::string();
       },
       "filesystem error: cannot get file size: No such file or directory [/no/such/folder/x.png]"},
      {"a system error", [] { return error_text::of(std::system_error(EAGAIN, std::generic_category(), "thread")); },
       "thread: Resource temporarily unavailable"},
      {"GIO opening a file",
       [&] {
         GFile* file = g_file_new_for_path(missing.c_str());
         GError* error = nullptr;
         char* bytes = nullptr;
         // Making the GFile touches no disk, so the failure comes from this call. `bytes` stays
         // null then, which g_free accepts.
         g_file_load_contents(file, nullptr, &bytes, nullptr, nullptr, &error);
         g_object_unref(file);
         g_free(bytes);
         // The error is handed over to take() and not freed here, unlike the cases that pass a
         // borrowed pointer to of().
         return error_text::take(error);
       },
       "No such file or directory"},
      {"GLib reading a file",
       [&] {
         GError* error = nullptr;
         char* bytes = nullptr;
         g_file_get_contents(missing.c_str(), &bytes, nullptr, &error);
         g_free(bytes);
         return error_text::take(error);
       },
       "No such file or directory"},
      {"a cancelled call",
       [] {
         // The temporary owner lives until the end of the full expression, so the pointer is still
         // valid while of() reads it.
         return error_text::of(Error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "Åtgärden avbröts")).get());
       },
       "Operation was cancelled"},
      {"the address book: nobody by that id",
       [] { return error_text::of(eds_error("e-book-client-error-quark", 1, "Kontakten hittades inte").get()); },
       "Contact not found"},
      {"the data server refusing",
       [] { return error_text::of(eds_error("e-client-error-quark", 8, "Åtkomst nekas").get()); }, "Permission denied"},
      {"the data server offline",
       [] { return error_text::of(eds_error("e-client-error-quark", 6, "Förrådet är frånkopplat").get()); },
       "Repository offline"},
      {"a calendar without that event",
       [] { return error_text::of(eds_error("e-cal-client-error-quark", 1, "Objektet hittades inte").get()); },
       "Object not found"},
      {"a D-Bus peer's own error",
       [] {
         // GLib has no code for this name and keeps it inside the message, in front of the peer's
         // words. The expected text keeps the name and drops the Swedish sentence.
         return error_text::of(
             Error(g_dbus_error_new_for_dbus_error("org.freedesktop.systemd1.NoSuchUnit", "Enheten finns inte")).get());
       },
       "D-Bus error org.freedesktop.systemd1.NoSuchUnit"},
      {"the bus knowing no such service",
       [] {
         // Here the message carries no D-Bus name, so the one expected has to come from the error
         // code.
         return error_text::of(
             Error(g_error_new_literal(G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, "Tjänsten är okänd")).get());
       },
       "D-Bus error org.freedesktop.DBus.Error.ServiceUnknown"},
      {"a domain of its own",
       [] { return error_text::of(eds_error("tovra-test-error-quark", 3, "Något gick fel").get()); },
       "error 3 of tovra-test-error-quark"},
      {"no error", [] { return error_text::of(static_cast<const GError*>(nullptr), "the bus did not answer"); },
       "the bus did not answer"},
      {"the dynamic loader",
       [] { return lazy_library::open("libtovra-no-such-library.so.3", "the test library").error(); },
       "the test library could not be loaded: libtovra-no-such-library.so.3: cannot open shared object file: No such "
       "file or directory"},
  };
  for (const auto& c : cases) {
    // Runs the case once and checks that one result twice: for the exact text, and for any byte
    // outside ASCII, which would betray leftover Swedish. Neither check stops the loop, so one run
    // shows each failing case.
    const auto said = c.said();
    EXPECT_EQ(said, c.english) << c.what;
    EXPECT_FALSE(testsupport::has_non_ascii(said)) << c.what << ": " << said;
  }
  // The loader's own words stay Swedish for whoever asks it plainly: only the asking thread turned.
  (void)::dlopen("libtovra-no-such-library.so.3", RTLD_NOW);
  // dlerror() reports the latest loader failure on this thread and then clears it, so no other
  // loader call may come between the dlopen and this line.
  EXPECT_TRUE(testsupport::has_non_ascii(::dlerror()));
}

// Where the libraries speak English, their messages stand as written, detail and all.
TEST(ErrorTexts, AsWrittenWhereTheMessagesAreEnglish) {
  EXPECT_TRUE(error_text::messages_in_english());  // the tests' C locale
  // The curly quotes are outside ASCII and still have to come through: the language of the
  // messages decides whether a text is replaced, not the letters in it.
  const Error offline = eds_error("e-client-error-quark", 19, "Failed to connect to “dav.example”: Timeout");
  EXPECT_EQ(error_text::of(offline.get()), "Failed to connect to “dav.example”: Timeout");
  EXPECT_EQ(error_text::of(Error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "")).get(), "no reason"),
            "no reason");
  EXPECT_EQ(error_text::of_errno(EACCES), "Permission denied");
}

}  // namespace
