#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree with CPack and checks what it holds:
# the programs, the agent's resources, the user units, the udev rule with the build's
# identifiers, the configurator's desktop entry and icons, a manual page for every program, the
# control data an apt install needs, and what Debian's package checker (lintian) says of it: no
# error and no warning.
# usage: check-package.sh BUILD_DIR VENDOR_HEX PRODUCT_HEX   (hex as udev writes it: f05c)
set -euo pipefail
build=$1 vendor=$2 product=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')

failed=0
expect() { # a path the package must hold
  grep -qxF "$1" <<<"$contents" || { echo "missing from the package: $1"; failed=1; }
}
for program in swiftcrest-driverd swiftcrest-agent swiftcrest-configurator swiftcrestctl; do expect "./usr/bin/$program"; done
# Every program installed, whichever it is, has its manual page.
for program in $(grep '^\./usr/bin/.' <<<"$contents"); do expect "./usr/share/man/man1/$(basename "$program").1.gz"; done
for file in metadata.json extension.js; do expect "./usr/share/gnome-shell/extensions/swiftcrest-focus@swiftcrest.org/$file"; done
expect ./usr/share/doc/swiftcrest/copyright
expect ./usr/share/doc/swiftcrest/changelog.gz
for script in Play Stop NextTrack PrevTrack NextChapter PrevChapter Repeat Shuffle; do
  expect "./usr/share/swiftcrest/Resources/$script.scpt"
done
for unit in swiftcrest-driverd.socket swiftcrest-driverd.service swiftcrest-agent.service; do
  expect "./usr/lib/systemd/user/$unit"
done
expect ./usr/lib/udev/rules.d/70-swiftcrest.rules
expect ./usr/share/applications/swiftcrest-configurator.desktop
for size in 32 48 64 128 256; do expect "./usr/share/icons/hicolor/${size}x${size}/apps/swiftcrest-configurator.png"; done

files=$out/files
mkdir "$files"
dpkg-deb -x "$deb" "$files"
rule=$files/usr/lib/udev/rules.d/70-swiftcrest.rules
grep -q "ATTR{idVendor}==\"$vendor\", ATTR{idProduct}==\"$product\", TAG+=\"uaccess\"" "$rule" ||
  { echo "the udev rule does not give the mouse $vendor:$product to the user:"; cat "$rule"; failed=1; }
grep -q 'KERNEL=="uinput".*TAG+="uaccess"' "$rule" || { echo "the udev rule does not give /dev/uinput to the user"; failed=1; }
grep -qx 'ExecStopPost=swiftcrest-driverd --release-devices' "$files/usr/lib/systemd/user/swiftcrest-driverd.service" ||
  { echo "the daemon's unit does not give the mice back after a stop"; failed=1; }
grep -qx 'ListenStream=%t/swiftcrest-driverd.sock' "$files/usr/lib/systemd/user/swiftcrest-driverd.socket" ||
  { echo "the socket unit does not listen where the programs connect"; failed=1; }

desktop=$files/usr/share/applications/swiftcrest-configurator.desktop
grep -qx 'Exec=swiftcrest-configurator' "$desktop" && grep -qx 'Icon=swiftcrest-configurator' "$desktop" ||
  { echo "the desktop entry does not start the configurator with its icon:"; cat "$desktop"; failed=1; }
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || failed=1; fi
icon=$files/usr/share/icons/hicolor/256x256/apps/swiftcrest-configurator.png
[ "$(head -c 24 "$icon" | tail -c 8 | od -An -tx1 | tr -d ' \n')" = 0000010000000100 ] ||
  { echo "the 256x256 icon is not a 256x256 PNG"; failed=1; }

control=$(dpkg-deb -f "$deb" Package Depends)
grep -q '^Package: swiftcrest$' <<<"$control" || { echo "wrong package name: $control"; failed=1; }
for dependency in libusb-1.0-0 libqt6widgets6 udev; do
  grep -q "$dependency" <<<"$control" || { echo "Depends lacks $dependency: $control"; failed=1; }
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || { echo "no postinst"; failed=1; }

page=$files/usr/share/man/man1/swiftcrest-driverd.1.gz
zcat "$page" | grep -q -- '--release-devices' || { echo "the daemon's manual page lacks its options"; failed=1; }

lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$out/lintian.log" 2>&1 ||
  { echo "lintian:"; cat "$out/lintian.log"; failed=1; }

[ "$failed" -eq 0 ] && echo "package ok: $(basename "$deb")"
exit "$failed"
