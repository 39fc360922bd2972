#pragma once
// What the store benchmarks share: a fresh folder of stores, and the person's yes recorded in it.

#include "system/stores/local_stores.hpp"
#include "system/stores/record_store.hpp"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace bench {

// A new folder under /tmp, made the stores' folder of this process.
inline std::filesystem::path fresh_store_folder(std::string_view name) {
  std::string pattern = "/tmp/tovra-bench-" + std::string(name) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::perror("failed to make the benchmark's folder");
    std::exit(1);
  }
  system_requests::stores::use_folder(pattern);
  return pattern;
}

// Records that the person allowed `service`, in the store file that keeps its access record.
inline void allow(const std::filesystem::path& file, const std::string& service) {
  using namespace system_requests::stores;
  auto store = SqliteRecordStore::open(file);
  if (!store || !store->set_access(service, Access::allowed)) {
    std::fprintf(stderr, "failed to allow %s in %s\n", service.c_str(), file.c_str());
    std::exit(1);
  }
}

}  // namespace bench
