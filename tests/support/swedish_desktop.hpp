#pragma once
// The process's locale as on a Swedish desktop for as long as it lives: the C library, GLib and the
// data server's client then give their messages in Swedish. Put back afterwards.

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace testsupport {

class SwedishDesktop {
 public:
  SwedishDesktop() {
    before_ = std::setlocale(LC_ALL, nullptr);
    if (const char* language = std::getenv("LANGUAGE")) language_ = language;
    ::unsetenv("LANGUAGE");
    ready_ = std::setlocale(LC_ALL, "sv_SE.UTF-8") != nullptr &&
             std::string(std::strerror(ENOENT)) != "No such file or directory";
  }
  ~SwedishDesktop() {
    std::setlocale(LC_ALL, before_.c_str());
    if (language_)
      ::setenv("LANGUAGE", language_->c_str(), 1);
    else
      ::unsetenv("LANGUAGE");
  }
  SwedishDesktop(const SwedishDesktop&) = delete;
  SwedishDesktop& operator=(const SwedishDesktop&) = delete;

  // Whether this computer has the Swedish locale and the C library's Swedish messages.
  bool ready() const { return ready_; }

 private:
  std::string before_;
  std::optional<std::string> language_;
  bool ready_ = false;
};

// Whether a text has letters outside ASCII (å, ä, ö, and the quotes Swedish texts use).
inline bool has_non_ascii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

}  // namespace testsupport
