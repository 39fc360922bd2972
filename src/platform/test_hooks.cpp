/*
 * Holds the process's one set of hooks, built on first use.
 */
#include "platform/test_hooks.hpp"

namespace platform {

TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}

}  // namespace platform
