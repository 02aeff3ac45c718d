#!/usr/bin/env bash
# Installs what is missing, builds the release configuration and runs the demonstration: one
# driver instance replaying a session of settings and reports.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
exec build/release/tools/swiftcrest-replay/swiftcrest-replay resources/demo/driver-demo.replay
