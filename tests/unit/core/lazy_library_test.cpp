/*
 * Fills a table of C function pointers from a library opened by name, or returns a message saying
 * why it could not. One macro list names the functions for both the members and the loading.
 */
#include "lazy_library/lazy_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

#define C_FUNCTIONS(X) X(strlen) X(strcmp) X(atoi)

struct C {
  C_FUNCTIONS(TOVRA_LAZY_MEMBER)
};

TEST(LazyLibrary, FillsTheTableFromAnOpenedLibrary) {
  const auto api = TOVRA_LAZY_LOAD(C, C_FUNCTIONS, "libc.so.6", "the C library");
  ASSERT_TRUE(api.has_value()) << api.error();
  EXPECT_EQ(api->strlen("three"), 5u);
  EXPECT_EQ(api->atoi("42"), 42);
}

TEST(LazyLibrary, SaysWhatCouldNotBeLoadedInsteadOfFailingLater) {
  // This fill accepts anything, so only the opening can fail.
  const auto absent =
      lazy_library::load<C>("libtovra-no-such-library.so.1", "the test library", [](void*, C&) { return true; });
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().starts_with("the test library could not be loaded: ")) << absent.error();

  bool asked = false;
  // strlen is found, so the && goes on to the missing name; asked shows that the fill step was
  // reached.
  const auto lacking = lazy_library::load<C>("libc.so.6", "the C library", [&](void* library, C& api) {
    asked = true;
    return lazy_library::find(library, "strlen", api.strlen) &&
           lazy_library::find(library, "tovra_no_such_function", api.strcmp);
  });
  EXPECT_TRUE(asked);
  ASSERT_FALSE(lacking.has_value());
  EXPECT_EQ(lacking.error(), "the C library could not be loaded: a function is missing");
}

}  // namespace
