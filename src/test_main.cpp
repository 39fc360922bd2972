// The test build's program: the app with its test hooks.
#include "app/run.hpp"
#include "platform/test_control.hpp"

int main(int argc, char** argv) {
  platform::install_test_hooks();
  return app::run(argc, argv);
}
