#!/usr/bin/env bash
# A report's time from the gadget's endpoint to its event, in the VM: through the kernel's own HID
# driver, and through swiftcrest-driverd to its uinput device; then the plain loops on the host,
# to be set against the same loops in the VM.
# usage: latency.sh [BUILD]   (default build/release; built with scripts/build.sh release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/release}" && pwd)
latency="$build/tests/vm/swiftcrest-vm-latency"
driverd="$build/tools/swiftcrest-driverd/swiftcrest-driverd"

echo "== in the VM, the kernel's HID driver"
"$here/run-vm.sh" --timeout 300 -- "$latency" --node kernel | grep -E "samples|swiftcrest-vm-latency"
echo "== in the VM, swiftcrest-driverd --output uinput"
"$here/run-vm.sh" --timeout 300 -- bash -c "
  '$driverd' --output uinput --socket /tmp/driverd.sock 2>/tmp/driverd.err & daemon=\$!
  '$latency' --node 'Swiftcrest virtual input'; status=\$?
  kill \$daemon; wait \$daemon
  exit \$status" | grep -E "samples|swiftcrest-vm-latency"
echo "== on the host"
"$latency" --plain
