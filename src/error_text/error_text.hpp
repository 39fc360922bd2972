#pragma once
// The texts of system failures in English, whatever the desktop's language: the engine reads them
// in its problem texts and log lines are read in English, while the C library, GLib and the data
// server give theirs in the language of the messages locale. The shell's own dialogs take their
// words elsewhere (src/shell_texts) and keep the desktop's language.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

typedef struct _GError GError;

namespace error_text {

// An errno value's description, as strerror gives it in English ("No such file or directory").
std::string of_errno(int code);

// An error code's message: the system's and the generic category's (errno values) in English.
std::string of(const std::error_code& error);

// An exception's text: a system error's (std::system_error, std::filesystem::filesystem_error, a
// thread that could not start) with its reason in English.
std::string of(const std::exception& error);

// A GError's text: its message as written where the libraries write English (a C or English
// messages locale), else an English text of its domain and code; `otherwise` for no error.
std::string of(const GError* error, std::string_view otherwise = "unknown error");

// The same, and frees the error.
std::string take(GError* error, std::string_view otherwise = "unknown error");

// What `say` gives, said with this thread's messages in English: for the C library's texts that
// are translated when asked for (dlerror).
std::string untranslated(const std::function<const char*()>& say);

// Whether the libraries' messages come in English here: a C messages locale, or only English among
// the languages gettext would choose.
bool messages_in_english();

}  // namespace error_text
