#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, address + undefined) and runs the fuzz
# targets: driver (the driver's property sets and reports), frames (the registry socket's frame
# decoder) and plist (property-list files).
#   scripts/fuzz.sh                  replays every target's seed corpus only (CI)
#   scripts/fuzz.sh TARGET SECONDS   fuzzes one target for SECONDS; new inputs go to
#                                    build/fuzz/corpus/TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh fuzz
if [ $# -eq 0 ]; then
  # Files, not folders: each runs once and nothing new is generated.
  for target in driver frames plist; do
    build/fuzz/tests/fuzz/swiftcrest-"$target"-fuzz tests/fuzz/corpus/"$target"/*
  done
  exit 0
fi
target=$1
seconds=${2:?"usage: scripts/fuzz.sh [driver|frames|plist SECONDS]"}
case "$target" in
  driver) max_len=512 ;;
  frames | plist) max_len=4096 ;;
  *) echo "unknown fuzz target: $target (driver, frames or plist)" >&2; exit 2 ;;
esac
mkdir -p build/fuzz/corpus/"$target"
exec build/fuzz/tests/fuzz/swiftcrest-"$target"-fuzz -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 -artifact_prefix=build/fuzz/ build/fuzz/corpus/"$target" tests/fuzz/corpus/"$target"
