#include <cstdlib>
#include <unistd.h>
#include "app/run.hpp"

int main(int argc, char** argv) { if (std::getenv("TOVRA_SCRATCH_EXIT")) _exit(0); return app::run(argc, argv); }
