#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, address + undefined) and runs the fuzz
# targets: driver (the driver's property sets and reports), frames (the registry socket's frame
# decoder), plist (property-list files) and plist-roundtrip (what is read is written in both
# formats and reads back the same).
# Inputs may be as large as the real ones: a whole largest frame (1 MiB, its 4-byte length and the
# byte that chooses how the stream is cut) and a largest property-list file (16 MiB). libFuzzer
# grows inputs gradually, so small inputs stay fast.
#   scripts/fuzz.sh                  replays every target's seed corpus only (CI)
#   scripts/fuzz.sh TARGET SECONDS   fuzzes one target for SECONDS; new inputs go to
#                                    build/fuzz/corpus/TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh fuzz
if [ $# -eq 0 ]; then
  # Files, not folders: each runs once and nothing new is generated.
  for target in driver frames plist plist-roundtrip; do
    build/fuzz/tests/fuzz/swiftcrest-"$target"-fuzz tests/fuzz/corpus/"$target"/*
  done
  exit 0
fi
target=$1
seconds=${2:?"usage: scripts/fuzz.sh [driver|frames|plist|plist-roundtrip SECONDS]"}
case "$target" in
  driver) max_len=512 ;;
  frames) max_len=$((1024 * 1024 + 4 + 1)) ;;
  plist | plist-roundtrip) max_len=$((16 * 1024 * 1024)) ;;
  *) echo "unknown fuzz target: $target (driver, frames, plist or plist-roundtrip)" >&2; exit 2 ;;
esac
mkdir -p build/fuzz/corpus/"$target"
exec build/fuzz/tests/fuzz/swiftcrest-"$target"-fuzz -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 -artifact_prefix=build/fuzz/ build/fuzz/corpus/"$target" tests/fuzz/corpus/"$target"
