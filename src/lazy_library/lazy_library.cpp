#include "lazy_library/lazy_library.hpp"

#include "error_text/error_text.hpp"

namespace lazy_library {

std::expected<void*, std::string> open(const char* soname, const char* what) {
  // Its symbols stay its own: nothing opened later binds to them by accident.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // The loader words its reason when asked, in the messages locale: asked in English.
    const std::string why = error_text::untranslated([] { return ::dlerror(); });
    return std::unexpected(std::string(what) + " could not be loaded: " + (why.empty() ? soname : why));
  }
  return library;
}

std::string missing_function(const char* what) {
  std::string text(what);
  text += " could not be loaded: a function is missing";
  return text;
}

}  // namespace lazy_library
