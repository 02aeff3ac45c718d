#!/usr/bin/env bash
# Checks that a program explains itself and refuses wrong arguments before it does anything:
#   --help        the usage on standard output, nothing on standard error, status 0
#   --version     "NAME VERSION" on standard output, status 0
#   a bad option  and each WRONG argument list: the usage on standard error, nothing on standard
#                 output, status 2
# It runs without a display, in a fresh folder that is also its home, runtime, temporary and
# configuration folder and the place of the daemon's socket; the folder must stay empty, as
# answering never touches a socket, a display or a file. Each run is bounded: a program that
# starts serving instead of answering is killed.
# usage: check-program-options.sh NAME PROGRAM VERSION [WRONG ...]
#        (WRONG: an argument list with a missing or wrong value, its words separated by spaces;
#        "none" for no arguments at all)
set -euo pipefail
name=$1 program=$2 version=$3
shift 3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
sandbox=$scratch/sandbox
mkdir "$sandbox"
failed=0

# run ARGS...: sets status, out and err
run() {
  set +e
  (cd "$sandbox" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$sandbox" XDG_RUNTIME_DIR="$sandbox" XDG_CONFIG_HOME="$sandbox" TMPDIR="$sandbox" \
    SWIFTCREST_REGISTRY_SOCKET="$sandbox/driverd.sock" \
    timeout --kill-after=2 10 "$program" "$@") >"$scratch/out" 2>"$scratch/err" </dev/null
  status=$?
  set -e
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

fail() {
  echo "$name $1"
  echo "  status $status; standard output:"; sed 's/^/    /' "$scratch/out"
  echo "  standard error:"; sed 's/^/    /' "$scratch/err"
  failed=1
}

run --help
[ "$status" -eq 0 ] && [ -z "$err" ] && [[ "$out" == "Usage: $name"* ]] || fail "--help: expected the usage on standard output, status 0"

run --version
[ "$status" -eq 0 ] && [ "$out" = "$name $version" ] || fail "--version: expected \"$name $version\", status 0"

for wrong in --no-such-option "$@"; do
  arguments=()
  [ "$wrong" = none ] || read -r -a arguments <<<"$wrong"
  run "${arguments[@]}"
  [ "$status" -eq 2 ] && [ -z "$out" ] && grep -q "^Usage: $name" "$scratch/err" ||
    fail "$wrong: expected the usage on standard error, status 2"
done

if [ -n "$(ls -A "$sandbox")" ]; then
  echo "$name touched its folders while answering:"; ls -lA "$sandbox"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "$name answers --help, --version and wrong arguments"
exit "$failed"
