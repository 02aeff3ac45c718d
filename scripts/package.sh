#!/usr/bin/env bash
# Builds the Release configuration and its Debian package: build/release/swiftcrest_<version>_<arch>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
(cd build/release && cpack -G DEB)
ls build/release/*.deb
