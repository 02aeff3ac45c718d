#!/usr/bin/env bash
# A checkout under /tmp, as a first look, a CI system or a container has it: the harness's scripts
# and its cache (so the job file too) in a folder under /tmp, and a job there that reads a file
# beside it and writes a temporary file of its own. The guest must see the host's /tmp.
# usage: checkout-under-tmp.sh CACHE   (the cache fetch-kernel.sh made ready)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$(cd "$1" && pwd)
checkout=$(mktemp -d /tmp/swiftcrest-checkout.XXXXXX)
trap 'rm -rf "$checkout"' EXIT

mkdir -p "$checkout/tests/vm" "$checkout/build/vm-cache"
cp "$here/run-vm.sh" "$here/guest-init.sh" "$here/kernel.env" "$checkout/tests/vm/"
# The kernel as fetched, without a copy of it.
for ready in "$cache"/kernel.env "$cache"/linux-image-*/; do ln -s "${ready%/}" "$checkout/build/vm-cache/"; done
echo "beside the job" > "$checkout/note"
cat > "$checkout/job.sh" <<'JOB'
set -e
[ "$(cat note)" = "beside the job" ]
scratch=$(mktemp)
echo written > "$scratch"
[ "$(cat "$scratch")" = written ]
echo "the job under /tmp ran"
JOB

cd "$checkout"
output=$(tests/vm/run-vm.sh --cache build/vm-cache --timeout 240 -- bash job.sh) || { echo "$output"; exit 1; }
grep -qx "the job under /tmp ran" <<<"$output" || { echo "$output"; exit 1; }
echo "a job in $checkout ran in the VM"
