#!/usr/bin/env bash
# The simulator's throughput figure, run by hand on the release build: an hour (or SECONDS) of
# 1000 Hz motion with a click and a key every second, written to a scenario file first so that
# only the simulator is timed.
#   tools/swiftcrest-sim/throughput.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-3600}
sim=${SIM:-build/release/tools/swiftcrest-sim/swiftcrest-sim}
scenario=$(mktemp /tmp/swiftcrest-throughput-XXXXXX.scn)
trap 'rm -f "$scenario"' EXIT
{
  printf 'login bench 1000\nagent start\nmouse attach m\nwait 16s\n'
  # Button 4 is the key A (down and up: 768).
  printf 'prefs set 1 ButtonMappings=00,01,08,03373638,033131303038,0a,0b\nprefs post 1\nwait 1s\n'
  awk -v seconds="$seconds" 'BEGIN {
    for (s = 0; s < seconds; ++s) {
      for (ms = 0; ms < 1000; ++ms) {
        if (ms == 100) print "press m 1"; else if (ms == 200) print "release m 1";
        else if (ms == 500) print "press m 4"; else if (ms == 600) print "release m 4";
        print "move m 3 -2"; print "wait 1ms";
      }
    }
  }'
} > "$scenario"
echo "scenario: $(wc -l < "$scenario") lines for $seconds s of virtual time"
start=$(date +%s.%N)
"$sim" "$scenario" | wc -l | sed 's/$/ lines of log/'
end=$(date +%s.%N)
echo "wall: $(echo "$end - $start" | bc) s"
