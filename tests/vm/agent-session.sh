#!/usr/bin/env bash
# swiftcrest-driverd (uinput output) and the agent bound to it on a private session bus, the
# process's own user as the login session (there is no logind in the VM): for latency.sh, which
# ends the whole process group when its figures are taken.
# usage: agent-session.sh DRIVERD AGENT
set -u
exec dbus-run-session -- bash -c '
  "$0" --output uinput --socket /tmp/driverd.sock 2>/tmp/driverd.err &
  for _ in $(seq 200); do [ -S /tmp/driverd.sock ] && break; sleep 0.1; done
  SWIFTCREST_REGISTRY_SOCKET=/tmp/driverd.sock XDG_CONFIG_HOME=$(mktemp -d) "$1" >/tmp/agent.out 2>&1 &
  wait' "$1" "$2"
