# Sourced by the benchmark scripts after they set `root`. bench_build TARGET builds that one target
# in the build folder (build/, or TOVRA_BUILD) and nothing else. A folder that is set up already is
# never configured again: that would touch the whole project, and rebuild all of it when its
# options differ. bench_dir names the folder.
bench_dir=${TOVRA_BUILD:-$root/build}

bench_build() {
  if [[ ! -f $bench_dir/CMakeCache.txt ]]; then
    cmake -S "$root" -B "$bench_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$bench_dir" --target "$1" >/dev/null
}
