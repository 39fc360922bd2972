#pragma once
// Libraries that only one feature needs are opened at that feature's first use, not at start: each
// library the program links adds to every start of the app, and most of these are needed an hour
// later, or never.
//
// A feature lists the functions it calls once, as X(name) entries, and gets a table of them:
//
//   #define ICAL_FUNCTIONS(X) X(icalrecur_iterator_new) X(icalrecur_iterator_free)
//   struct Ical { ICAL_FUNCTIONS(TOVRA_LAZY_MEMBER) };
//   const std::expected<Ical, std::string>& ical() {
//     static const auto loaded = TOVRA_LAZY_LOAD(Ical, ICAL_FUNCTIONS, "libical.so.3", "the calendar library");
//     return loaded;
//   }

#include <dlfcn.h>

#include <cstdio>
#include <expected>
#include <string>

namespace lazy_library {

// The library, opened for the life of the process (it is never closed), or why it could not be;
// `what` names it for a person.
std::expected<void*, std::string> open(const char* soname, const char* what);

// What is said when a library lacks a function the feature calls.
std::string missing_function(const char* what);

// Sets `into` to the library's function `name`; false when the library has none.
template <typename F>
bool find(void* library, const char* name, F& into) {
  into = reinterpret_cast<F>(::dlsym(library, name));
  return into != nullptr;
}

// The table of a library's functions, filled by `fill(library, table)`, which says whether it found
// them all.
template <typename Api, typename Fill>
std::expected<Api, std::string> load(const char* soname, const char* what, Fill fill) {
  auto library = open(soname, what);
  if (!library) return std::unexpected(library.error());
  Api api{};
  if (!fill(*library, api)) return std::unexpected(missing_function(what));
  return api;
}

// The table, or none when its library could not be loaded, which is then said once on standard
// error: for features whose callers take a missing library as nothing found.
template <typename Api>
const Api* or_said_once(const std::expected<Api, std::string>& loaded) {
  if (loaded) return &*loaded;
  static const bool said = std::fprintf(stderr, "%s\n", loaded.error().c_str()) >= 0;
  (void)said;
  return nullptr;
}

}  // namespace lazy_library

// The macros' arguments are a function's name, a type and a list macro, none of which may stand in
// parentheses. NOLINTBEGIN(bugprone-macro-parentheses)
// A member of a table: the function's own type, taken from the library's header.
#define TOVRA_LAZY_MEMBER(name) decltype(&::name) name;
// A step of a fill: finds one function of the table (an expression ending in &&).
#define TOVRA_LAZY_FIND(name) lazy_library::find(library, #name, api.name)&&
// The table `Api` of the functions listed by FUNCTIONS, from the library `soname`.
#define TOVRA_LAZY_LOAD(Api, FUNCTIONS, soname, what) \
  lazy_library::load<Api>(soname, what, [](void* library, Api& api) { return FUNCTIONS(TOVRA_LAZY_FIND) true; })
// NOLINTEND(bugprone-macro-parentheses)
