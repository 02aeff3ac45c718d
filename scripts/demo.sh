#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the demonstration: the
# driver, the agent and the stored preferences together in one process (swiftcrest-sim), a button
# press becoming a command's keys and a resolution change reaching the mouse.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
exec build/release/tools/swiftcrest-sim/swiftcrest-sim
