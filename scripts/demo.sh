#!/usr/bin/env bash
# Installs what the demonstration needs, builds swiftcrest-sim alone and runs its demonstration:
# the driver, the agent and the stored preferences together in one process, a button press
# becoming a command's keys and a resolution change reaching the mouse.
# Installing and building report on stderr, so stdout carries the demonstration alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh demo >&2
bash scripts/build.sh demo >&2
exec build/demo/tools/swiftcrest-sim/swiftcrest-sim
