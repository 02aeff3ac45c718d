#!/usr/bin/env bash
# Configures and builds one configuration: debug (default), release, asan (address + undefined),
# tsan (thread; only the test programs of the daemon's threads, listed in scripts/threaded-tests),
# fuzz (clang with libFuzzer, address + undefined; builds the fuzz targets only) or demo
# (swiftcrest-sim and what it links only, unoptimized and as unity builds, which compile in half
# the time: what scripts/demo.sh runs).
# The build folder is build/<configuration>.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-debug}
targets=()
case "$config" in
  debug)   args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIFTCREST_SANITIZE=address,undefined) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIFTCREST_SANITIZE=thread)
           mapfile -t threaded < <(grep -v '^#' scripts/threaded-tests)
           targets=(--target "${threaded[@]}") ;;
  fuzz)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DSWIFTCREST_FUZZ=ON
                 -DSWIFTCREST_SANITIZE=address,undefined)
           targets=(--target swiftcrest-driver-fuzz swiftcrest-frames-fuzz swiftcrest-plist-fuzz
                    swiftcrest-plist-roundtrip-fuzz) ;;
  demo)    args=(-DCMAKE_BUILD_TYPE=None -DCMAKE_UNITY_BUILD=ON -DSWIFTCREST_SIMULATOR_ONLY=ON)
           targets=(--target swiftcrest-sim) ;;
  *) echo "unknown configuration: $config (debug, release, asan, tsan, fuzz or demo)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$config" "${targets[@]}"
