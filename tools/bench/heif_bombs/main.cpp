// Writes the HEIF picture bombs the tests use into a folder: bomb-8192.heic and bomb-16384.heic,
// a kilobyte or two each, declaring 8192² and 16384² pixels.
// Usage: bench-heif-bombs FOLDER

#include "heif_bomb_fixture.hpp"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench-heif-bombs FOLDER\n");
    return 2;
  }
  for (int side : {8192, 16384}) {
    auto bomb = photo_fixture::heif_bomb(side);
    if (!bomb) {
      std::fprintf(stderr, "libheif cannot encode here\n");
      return 1;
    }
    std::ofstream(std::string(argv[1]) + "/bomb-" + std::to_string(side) + ".heic", std::ios::binary) << *bomb;
  }
  return 0;
}
