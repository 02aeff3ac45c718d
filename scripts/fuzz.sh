#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, address + undefined) and runs the driver's
# fuzz target.
#   scripts/fuzz.sh            replays the seed corpus in tests/fuzz/corpus/driver only (CI)
#   scripts/fuzz.sh SECONDS    fuzzes for SECONDS; new inputs go to build/fuzz/corpus/driver
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh fuzz
fuzzer=build/fuzz/tests/fuzz/swiftcrest-driver-fuzz
seeds=tests/fuzz/corpus/driver
if [ $# -eq 0 ]; then
  # Files, not the folder: each runs once and nothing new is generated.
  exec "$fuzzer" "$seeds"/*
fi
mkdir -p build/fuzz/corpus/driver
exec "$fuzzer" -max_total_time="$1" -max_len=512 -print_final_stats=1 build/fuzz/corpus/driver "$seeds"
