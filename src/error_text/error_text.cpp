/*
 * Turns errno values, error codes, exceptions and GErrors into English text. Errno values from
 * every source end in of_errno, so one failure reads the same whichever library reported it. A
 * GError keeps its own message when messages_in_english says that is English; otherwise
 * known_code_text chooses words by domain and code, and an unknown pair is given as a number and a
 * domain name. The answers follow the process's messages locale as it is at the call, which is C
 * until the program sets one.
 */
#include "error_text/error_text.hpp"

#include "system_language/system_language.hpp"

#include <gio/gio.h>

#include <locale.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace error_text {

namespace {

// GIO's codes, each as the errno it stands for where there is one, else in words.
std::string gio_code_text(int code) {
  // Only called for the G_IO_ERROR domain: the same number means something else in another domain.
  switch (code) {
    case G_IO_ERROR_NOT_FOUND:
      return of_errno(ENOENT);
    case G_IO_ERROR_EXISTS:
      return of_errno(EEXIST);
    case G_IO_ERROR_IS_DIRECTORY:
      return of_errno(EISDIR);
    case G_IO_ERROR_NOT_DIRECTORY:
      return of_errno(ENOTDIR);
    case G_IO_ERROR_NOT_EMPTY:
      return of_errno(ENOTEMPTY);
    case G_IO_ERROR_NOT_REGULAR_FILE:
      return "Not a regular file";
    case G_IO_ERROR_NOT_SYMBOLIC_LINK:
      return "Not a symbolic link";
    case G_IO_ERROR_NOT_MOUNTABLE_FILE:
      return "Not a mountable file";
    case G_IO_ERROR_FILENAME_TOO_LONG:
      return of_errno(ENAMETOOLONG);
    case G_IO_ERROR_INVALID_FILENAME:
      return "Invalid file name";
    // GIO reports a loop of symbolic links with this code, hence ELOOP and not EMLINK, which is
    // about hard links.
    case G_IO_ERROR_TOO_MANY_LINKS:
      return of_errno(ELOOP);
    case G_IO_ERROR_NO_SPACE:
      return of_errno(ENOSPC);
    case G_IO_ERROR_INVALID_ARGUMENT:
      return of_errno(EINVAL);
    case G_IO_ERROR_PERMISSION_DENIED:
      return of_errno(EACCES);
    case G_IO_ERROR_NOT_SUPPORTED:
      return of_errno(ENOTSUP);
    case G_IO_ERROR_NOT_MOUNTED:
      return "Not mounted";
    case G_IO_ERROR_ALREADY_MOUNTED:
      return "Already mounted";
    case G_IO_ERROR_CLOSED:
      return "The stream is closed";
    case G_IO_ERROR_CANCELLED:
      return "Operation was cancelled";
    case G_IO_ERROR_PENDING:
      return "Another operation is pending";
    case G_IO_ERROR_READ_ONLY:
      return of_errno(EROFS);
    case G_IO_ERROR_CANT_CREATE_BACKUP:
      return "The backup could not be made";
    case G_IO_ERROR_WRONG_ETAG:
      return "The file was changed meanwhile";
    case G_IO_ERROR_TIMED_OUT:
      return of_errno(ETIMEDOUT);
    case G_IO_ERROR_WOULD_RECURSE:
      return "The operation would recurse";
    case G_IO_ERROR_BUSY:
      return of_errno(EBUSY);
    case G_IO_ERROR_WOULD_BLOCK:
      return of_errno(EWOULDBLOCK);
    case G_IO_ERROR_HOST_NOT_FOUND:
      return "Host not found";
    case G_IO_ERROR_WOULD_MERGE:
      return "The operation would merge folders";
    case G_IO_ERROR_TOO_MANY_OPEN_FILES:
      return of_errno(EMFILE);
    case G_IO_ERROR_NOT_INITIALIZED:
      return "Not initialized";
    case G_IO_ERROR_ADDRESS_IN_USE:
      return of_errno(EADDRINUSE);
    case G_IO_ERROR_PARTIAL_INPUT:
      return "Incomplete input";
    case G_IO_ERROR_INVALID_DATA:
      return "Invalid data";
    // Reached only through the last G_IO_ERROR line of known_code_text, once no name from the bus
    // was found.
    case G_IO_ERROR_DBUS_ERROR:
      return "D-Bus error";
    case G_IO_ERROR_HOST_UNREACHABLE:
      return of_errno(EHOSTUNREACH);
    case G_IO_ERROR_NETWORK_UNREACHABLE:
      return of_errno(ENETUNREACH);
    case G_IO_ERROR_CONNECTION_REFUSED:
      return of_errno(ECONNREFUSED);
    case G_IO_ERROR_PROXY_FAILED:
      return "The proxy failed";
    case G_IO_ERROR_PROXY_AUTH_FAILED:
      return "The proxy refused the sign-in";
    case G_IO_ERROR_PROXY_NEED_AUTH:
      return "The proxy asks for a sign-in";
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return "The proxy does not allow the connection";
    // G_IO_ERROR_CONNECTION_CLOSED is another name for this value, so a closed connection reads
    // the same and cannot have a case of its own.
    case G_IO_ERROR_BROKEN_PIPE:
      return of_errno(EPIPE);
    case G_IO_ERROR_NOT_CONNECTED:
      return of_errno(ENOTCONN);
    case G_IO_ERROR_MESSAGE_TOO_LARGE:
      return of_errno(EMSGSIZE);
    case G_IO_ERROR_NO_SUCH_DEVICE:
      return of_errno(ENODEV);
    // Takes G_IO_ERROR_FAILED and codes that a newer GLib may add, so this domain gets a text for
    // any number.
    default:
      return "The operation failed";
  }
}

// GLib's file codes stand for errno values.
std::string glib_file_code_text(int code) {
  // GLib numbers these codes in its own order, so they cannot be passed on as errno values:
  // G_FILE_ERROR_EXIST is 0, while EEXIST is 17 on Linux.
  static constexpr std::array<std::pair<GFileError, int>, 24> errnos{{
      {G_FILE_ERROR_EXIST, EEXIST}, {G_FILE_ERROR_ISDIR, EISDIR},
      {G_FILE_ERROR_ACCES, EACCES}, {G_FILE_ERROR_NAMETOOLONG, ENAMETOOLONG},
      {G_FILE_ERROR_NOENT, ENOENT}, {G_FILE_ERROR_NOTDIR, ENOTDIR},
      {G_FILE_ERROR_NXIO, ENXIO},   {G_FILE_ERROR_NODEV, ENODEV},
      {G_FILE_ERROR_ROFS, EROFS},   {G_FILE_ERROR_TXTBSY, ETXTBSY},
      {G_FILE_ERROR_FAULT, EFAULT}, {G_FILE_ERROR_LOOP, ELOOP},
      {G_FILE_ERROR_NOSPC, ENOSPC}, {G_FILE_ERROR_NOMEM, ENOMEM},
      {G_FILE_ERROR_MFILE, EMFILE}, {G_FILE_ERROR_NFILE, ENFILE},
      {G_FILE_ERROR_BADF, EBADF},   {G_FILE_ERROR_INVAL, EINVAL},
      {G_FILE_ERROR_PIPE, EPIPE},   {G_FILE_ERROR_AGAIN, EAGAIN},
      {G_FILE_ERROR_INTR, EINTR},   {G_FILE_ERROR_IO, EIO},
      {G_FILE_ERROR_PERM, EPERM},   {G_FILE_ERROR_NOSYS, ENOSYS},
  }};
  for (const auto& [file_code, errno_code] : errnos)
    if (file_code == code) return of_errno(errno_code);
  // G_FILE_ERROR_FAILED has no errno value and ends here, as does any code without a row.
  return "The operation failed";
}

// The data server's client codes, in the order of their enums, in the words of its own English.
constexpr std::array<std::string_view, 22> eds_client_texts{"Invalid argument",
                                                            "Backend is busy",
                                                            "Source not loaded",
                                                            "Source already loaded",
                                                            "Authentication failed",
                                                            "Authentication required",
                                                            "Repository offline",
                                                            "Offline unavailable",
                                                            "Permission denied",
                                                            "Cancelled",
                                                            "Could not cancel",
                                                            "Not supported",
                                                            "TLS not available",
                                                            "Unsupported authentication method",
                                                            "Search size limit exceeded",
                                                            "Search time limit exceeded",
                                                            "Invalid query",
                                                            "Query refused",
                                                            "D-Bus error",
                                                            "Other error",
                                                            "Backend is not opened yet",
                                                            "Object is out of sync"};
// The position is the code: 0 gives "No such book", 4 gives "No space". An entry put in between
// would shift the texts of those after it.
constexpr std::array<std::string_view, 5> eds_book_texts{"No such book", "Contact not found",
                                                         "Contact ID already exists", "No such source", "No space"};
// Indexed by code in the same way, from 0 to 5.
constexpr std::array<std::string_view, 6> eds_calendar_texts{"No such calendar",         "Object not found",
                                                             "Invalid object",           "Unknown user",
                                                             "Object ID already exists", "Invalid range"};

// The bound N comes from the array's own type, so a list can grow without a change here.
template <std::size_t N>
std::optional<std::string> listed_text(const std::array<std::string_view, N>& texts, int code) {
  // A code past the list gives nothing instead of a wrong text. With the five book texts, code 5
  // gives nothing, and of then writes "error 5 of e-book-client-error-quark".
  if (code < 0 || static_cast<std::size_t>(code) >= N) return std::nullopt;
  return std::string(texts[static_cast<std::size_t>(code)]);
}

// Goes from the most definite source to the least: fixed domains, domains known by name, then what
// D-Bus can tell. The error must not be null, which of checks first. Nothing is returned for a
// domain or listed code it has no words for.
std::optional<std::string> known_code_text(const GError* error) {
  // G_IO_ERROR_DBUS_ERROR is held back here because it only says that a peer failed; the peer's
  // own error name, looked for below, tells more.
  if (error->domain == G_IO_ERROR && error->code != G_IO_ERROR_DBUS_ERROR) return gio_code_text(error->code);
  if (error->domain == G_FILE_ERROR) return glib_file_code_text(error->code);
  // The data server's libraries are opened at their first use: their domains are known by name.
  const std::string_view domain = g_quark_to_string(error->domain);
  // The names are compared as strings, so nothing has to be linked or loaded to recognise the
  // domain.
  if (domain == "e-client-error-quark") return listed_text(eds_client_texts, error->code);
  if (domain == "e-book-client-error-quark") return listed_text(eds_book_texts, error->code);
  if (domain == "e-cal-client-error-quark") return listed_text(eds_calendar_texts, error->code);
  // One text for this domain, whatever the code.
  if (domain == "WebKitSnapshotError") return std::string("There was an error creating the snapshot");
  // A D-Bus peer's error, named as the bus names it.
  if (gchar* remote = g_dbus_error_get_remote_error(error)) {
    // The name is a fresh copy that belongs to the caller, so it is put into the text before it is
    // freed.
    std::string text = std::string("D-Bus error ") + remote;
    g_free(remote);
    return text;
  }
  if (error->domain == G_DBUS_ERROR) {
    // GDBus makes a bus name from the domain and code, inventing one where none is registered.
    // This string too is the caller's to free.
    gchar* name = g_dbus_error_encode_gerror(error);
    std::string text = std::string("D-Bus error ") + name;
    g_free(name);
    return text;
  }
  // Only G_IO_ERROR_DBUS_ERROR can still be here, since the first line answered the domain's other
  // codes.
  if (error->domain == G_IO_ERROR) return gio_code_text(error->code);
  return std::nullopt;
}

}  // namespace

// strerrordesc_np never translates, unlike strerror, and gives null for a number it does not know:
// 9999 becomes "Unknown error 9999".
std::string of_errno(int code) {
  if (const char* text = ::strerrordesc_np(code)) return text;
  return "Unknown error " + std::to_string(code);
}

std::string of(const std::error_code& error) {
  // A value is an errno only in these two categories. The iostream category's code 1, for one,
  // would otherwise read as EPERM. A zero code also keeps its category's own message.
  if (error && (error.category() == std::system_category() || error.category() == std::generic_category()))
    return of_errno(error.value());
  return error.message();
}

std::string of(const std::exception& error) {
  std::string text = error.what();
  // The overload takes any exception, so the dynamic type decides; one that carries no error code
  // keeps its text as it is.
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (!system) return text;
  // Its text ends with (or, for a path's failure, holds) the code's message in the locale's words.
  const auto said = system->code().message();
  const auto english = of(system->code());
  // An empty message must be left out, as rfind finds an empty string at the end and the English
  // would be appended. The last match is taken because the words before the reason may hold the
  // same phrase. In "cannot open: <reason> [/tmp/x]" only the reason is exchanged, and the path
  // after it stays.
  if (said != english && !said.empty())
    if (const auto at = text.rfind(said); at != std::string::npos) text.replace(at, said.size(), english);
  return text;
}

// An empty message counts as none and gives `otherwise`, but only where messages are English;
// elsewhere the message is not looked at.
std::string of(const GError* error, std::string_view otherwise) {
  if (!error) return std::string(otherwise);
  if (messages_in_english()) return error->message && *error->message ? error->message : std::string(otherwise);
  if (auto text = known_code_text(error)) return *text;
  // The last resort still names the failure exactly enough to look it up, for example "error 7 of
  // some-domain".
  return "error " + std::to_string(error->code) + " of " + g_quark_to_string(error->domain);
}

// Takes ownership: the pointer is dead after the call. The text is copied out before the error is
// freed, and null is allowed.
std::string take(GError* error, std::string_view otherwise) {
  std::string text = of(error, otherwise);
  if (error) g_error_free(error);
  return text;
}

std::string untranslated(const std::function<const char*()>& say) {
  // Made once and kept: a thread's locale must outlive its use.
  static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // uselocale changes the calling thread alone, where setlocale would change the language for the
  // whole process. If the C locale could not be made, nothing is switched and the text comes in
  // whatever language is set.
  const locale_t before = c ? ::uselocale(c) : static_cast<locale_t>(nullptr);
  const char* said = say();
  // Copied at once, since the pointer may lead into a buffer that the library uses again. Null
  // becomes an empty text.
  std::string text = said ? said : "";
  // Puts back what the thread had before, which may be the mark for the global locale and not a
  // locale object.
  if (c) ::uselocale(before);
  return text;
}

bool messages_in_english() {
  // As gettext chooses: the messages locale, and LANGUAGE unless that locale is C.
  const char* locale = std::setlocale(LC_MESSAGES, nullptr);
  // The locale in use is handed over as LC_ALL, so it decides even where the environment's locale
  // variables say something else; only LANGUAGE is read from the environment. A list of "en-GB"
  // and "en" gives true, "en" and "de" gives false, and an empty list gives true.
  const auto languages = system_language::message_languages([locale](const char* name) -> const char* {
    if (std::string_view(name) == "LC_ALL") return locale;
    if (std::string_view(name) == "LANGUAGE") return std::getenv("LANGUAGE");
    // Any other variable counts as unset.
    return nullptr;
  });
  // gettext goes down the list past a language it has no messages in, and English has none of its
  // own: only a list of English alone is sure to give English.
  return std::all_of(languages.begin(), languages.end(),
                     [](std::string_view language) { return language == "en" || language.starts_with("en-"); });
}

}  // namespace error_text
