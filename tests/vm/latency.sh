#!/usr/bin/env bash
# A report's time from the gadget's endpoint to the event on the node the desktop reads, and what
# the program in between costs, for each path in the same VM boots: the kernel's own HID driver,
# swiftcrest-driverd --output uinput, interception-tools (interception -g piped to uinput -d;
# Debian's interception-tools, skipped when not installed) and a bare relay of hidraw to uinput
# (swiftcrest-vm-relay). Each path is timed twice per boot, once in order and once in reverse
# order. Prints a table of the medians over the boots, with each path's median over the
# kernel's in the same boot (the median of those ratios); then the plain loops on the host, to be
# set against the same loops in the VM.
# Last, a button the agent turns into a key (through its private session bus) beside a button
# passing through, each timed from its press to its first event.
# usage: latency.sh [--boots N] [--before DRIVERD] [BUILD]
#   BUILD    default build/release (scripts/build.sh release; swiftcrest-driverd, swiftcrest-agent,
#            swiftcrest-vm-latency and swiftcrest-vm-relay are used)
#   DRIVERD  another swiftcrest-driverd measured in the same boots, labelled "driverd-before"
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
boots=3
before=""
while [ $# -gt 0 ]; do
  case "$1" in
    --boots) boots=$2; shift 2 ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    *) break ;;
  esac
done
build=$(cd "${1:-$here/../../build/release}" && pwd)
latency="$build/tests/vm/swiftcrest-vm-latency"
relay="$build/tests/vm/swiftcrest-vm-relay"
driverd="$build/tools/swiftcrest-driverd/swiftcrest-driverd"
agent="$build/Daemon/swiftcrest-agent"
# The job goes where the guest sees it (the host's root is shared, but not its /tmp).
out=$(mktemp -d "$build/latency.XXXXXX")
trap 'rm -rf "$out"' EXIT

# One boot: every path in turn, each with a gadget of its own.
job="$out/job.sh"
{
  echo "set -u"
  echo "run() { '$latency' \"\$@\" || echo \"swiftcrest-vm-latency: \$2 failed\"; }"
  # Each path with the arguments after its label.
  paths=("kernel --node kernel")
  paths+=("driverd --node 'Swiftcrest virtual input' -- \"exec '$driverd' --output uinput --socket /tmp/driverd.sock 2>/tmp/driverd.err\"")
  [ -n "$before" ] &&
    paths+=("driverd-before --node 'Swiftcrest virtual input' -- \"exec '$before' --output uinput --socket /tmp/driverd.sock 2>/tmp/driverd.err\"")
  if command -v interception >/dev/null && command -v uinput >/dev/null; then
    paths+=("interception --node same -- 'interception -g \"\$SWIFTCREST_KERNEL_NODE\" | uinput -d \"\$SWIFTCREST_KERNEL_NODE\"'")
  else
    echo "interception-tools is not installed (apt-get install interception-tools): its row is left out" >&2
  fi
  paths+=("relay --node 'Swiftcrest relay' -- \"exec '$relay'\"")
  # Half the reports in order, the other half in reverse order, so that a load that drifts while
  # the boot runs weighs on every path alike; the CPU figures are taken in the first half.
  for path in "${paths[@]}"; do echo "run --reports 500 --label $path"; done
  for ((i = ${#paths[@]} - 1; i >= 0; i--)); do echo "run --reports 500 --paced 0 --label ${paths[i]}"; done
  # Button 1 passing through beside button 4, which the default profile sets to a key chord that
  # the agent posts back into the daemon.
  echo "run --label agent --node 'Swiftcrest virtual input' --reports 200 --presses 0x01,0x08 --wait-settings -- \"exec '$here/agent-session.sh' '$driverd' '$agent'\""
  echo "'$latency' --plain | sed 's/^/in the VM, /'"
} > "$job"

for boot in $(seq 1 "$boots"); do
  echo "== boot $boot of $boots"
  "$here/run-vm.sh" --timeout 1200 -- bash "$job" | tee "$out/boot$boot.log" |
    grep -E "^(kernel|driverd|driverd-before|interception|relay|agent|in the VM|swiftcrest-vm-latency)" || true
done

echo
echo "== over $boots boots: the median of the boots' figures (a boot's median and p99: the mean of its"
echo "   two halves), and of each boot's median over the kernel's"
awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n == 0 ? "-" : (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)
  }
  function mean(boot, path) { return sumMedian[boot, path] / count[boot, path] }
  FNR == 1 { boots++ } # one file a boot
  $1 == "result" {
    if (!($2 in seen)) { seen[$2] = 1; order[++paths] = $2 }
    sumMedian[boots, $2] += $3; sumP99[boots, $2] += $4; count[boots, $2]++
    if ($5 != "-") { cpu[$2] = cpu[$2] " " $5; cs[$2] = cs[$2] " " $6; lost[$2] = lost[$2] " " $8 "/" $7; idle[$2] = idle[$2] " " $9 }
  }
  END {
    for (b = 1; b <= boots; b++) {
      for (i = 1; i <= paths; i++) {
        p = order[i]
        if (!count[b, p]) continue
        med[p] = med[p] " " mean(b, p); p99[p] = p99[p] " " sumP99[b, p] / count[b, p]
        if (count[b, "kernel"]) ratio[p] = ratio[p] " " mean(b, p) / mean(b, "kernel")
      }
      if (count[b, "agent-0x01"] && count[b, "agent-0x08"]) keyRatio = keyRatio " " mean(b, "agent-0x08") / mean(b, "agent-0x01")
      if (count[b, "driverd"] && count[b, "driverd-before"]) beforeRatio = beforeRatio " " mean(b, "driverd") / mean(b, "driverd-before")
      if (count[b, "driverd"] && count[b, "relay"]) relayRatio = relayRatio " " mean(b, "driverd") / mean(b, "relay")
      if (count[b, "driverd"] && count[b, "interception"]) interceptionRatio = interceptionRatio " " mean(b, "driverd") / mean(b, "interception")
    }
    printf "| path | median | p99 | median / kernel | CPU per report | context switches per report | lost at 1000/s | idle wake-ups/s |\n"
    printf "|---|---|---|---|---|---|---|---|\n"
    for (i = 1; i <= paths; i++) {
      p = order[i]
      c = p in cpu ? sprintf("%.0f us", median(cpu[p])) : "-"
      s = p in cs ? sprintf("%.2f", median(cs[p])) : "-"
      w = p in idle ? sprintf("%.1f", median(idle[p])) : "-"
      printf "| %s | %.0f us | %.0f us | %.2f | %s | %s | %s | %s |\n", p, median(med[p]), median(p99[p]), median(ratio[p]), c, s, (p in lost ? lost[p] : "-"), w
    }
    printf "\nper boot, driverd over interception: %s; over relay: %s; over driverd-before: %s\n", interceptionRatio, relayRatio, beforeRatio
    if (keyRatio != "") printf "button 4 through the agent to its key over button 1 passing through: %s (median %.2f)\n", keyRatio, median(keyRatio)
  }' "$out"/boot*.log | sed 's/|  /| /g'
# A path that failed in a boot, to tell when one went wrong.
grep -h "swiftcrest-vm-latency:.*failed" "$out"/boot*.log || true

echo
echo "== on the host"
"$latency" --plain
