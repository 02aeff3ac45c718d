#!/usr/bin/env bash
# Takes the X11 pictures of docs/overlay.md: the two-value gauge on a private Xvfb over a white
# window and over a dark one, with picom compositing and without a compositor. Needs Xvfb, picom
# and xlogo (x11-apps); by hand, not part of the tests.
#   x11-screenshots.sh SNAPSHOT_TOOL OUT_DIR [DISPLAY_NUMBER]
set -euo pipefail
tool=$1 out=$2 number=${3:-221}
export DISPLAY=:$number
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

Xvfb "$DISPLAY" -screen 0 260x340x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A window under the place where the gauge appears, the X logo faint on it.
window() {
  xlogo -geometry 220x300+20+20 -bg "$1" -fg "$2" >/dev/null 2>&1 &
  window_pid=$!
  sleep 0.5
}

for compositor in none picom; do
  if [[ $compositor == picom ]]; then
    picom --backend xrender --no-fading-openclose >/dev/null 2>&1 &
    pids+=($!)
    sleep 1
  fi
  for background in white dark; do
    if [[ $background == white ]]; then window white '#e6e6e6'; else window '#202124' '#2c2d31'; fi
    "$tool" --x11 "$out/overlay-x11-$compositor-$background.png" 4.5 7.0
    kill "$window_pid"
    sleep 0.3
  done
done
