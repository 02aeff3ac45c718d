#!/usr/bin/env bash
# Installs what is missing, builds one configuration (debug by default; asan, tsan, release)
# and runs every test of it on a private D-Bus session bus of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-debug}
bash scripts/install-deps.sh
bash scripts/build.sh "$config"
# The unsanitized builds also run the virtual USB bus tests, which boot a pinned Debian kernel.
case "$config" in debug|release) bash tests/vm/fetch-kernel.sh build/vm-cache ;; esac
# The thread-sanitizer build holds the daemon's threaded programs only: their cases, by label.
only=()
if [ "$config" = tsan ]; then only=(-L "^($(grep -v '^#' scripts/threaded-tests | paste -sd'|'))\$"); fi
exec dbus-run-session -- ctest --test-dir "build/$config" --output-on-failure -j "$(nproc)" "${only[@]}"
