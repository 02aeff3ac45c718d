#!/usr/bin/env bash
# Configures and builds one configuration: debug (default), release, asan (address + undefined)
# or tsan (thread). The build folder is build/<configuration>.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-debug}
case "$config" in
  debug)   args=(-DCMAKE_BUILD_TYPE=Debug) ;;
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIFTCREST_SANITIZE=address,undefined) ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIFTCREST_SANITIZE=thread) ;;
  *) echo "unknown configuration: $config (debug, release, asan or tsan)" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" -G Ninja "${args[@]}" >/dev/null
cmake --build "build/$config"
