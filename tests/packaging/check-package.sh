#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree with CPack and checks what it holds:
# the programs, the agent's resources, the daemon's system units and user, the agent's user unit,
# the udev rule with the build's identifiers, the configurator's desktop entry and icons, a manual
# page for every program, the control data an apt install needs, and what Debian's package checker
# (lintian) says of it: no error and no warning.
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
for unit in swiftcrest-driverd.socket swiftcrest-driverd.service; do expect "./usr/lib/systemd/system/$unit"; done
expect ./usr/lib/systemd/user/swiftcrest-agent.service
expect ./usr/lib/sysusers.d/swiftcrest.conf
expect ./usr/lib/udev/rules.d/70-swiftcrest.rules
expect ./usr/share/applications/swiftcrest-configurator.desktop
for size in 32 48 64 128 256; do expect "./usr/share/icons/hicolor/${size}x${size}/apps/swiftcrest-configurator.png"; done

files=$out/files
mkdir "$files"
dpkg-deb -x "$deb" "$files"
rule=$files/usr/lib/udev/rules.d/70-swiftcrest.rules
# The mouse and /dev/uinput go to the service's group alone: no uaccess for the logged-in user.
grep -q "ATTR{idVendor}==\"$vendor\", ATTR{idProduct}==\"$product\", GROUP=\"swiftcrest\", MODE=\"0660\"" "$rule" ||
  { echo "the udev rule does not give the mouse $vendor:$product to the service's group:"; cat "$rule"; failed=1; }
grep -q 'KERNEL=="uinput".*GROUP="swiftcrest", MODE="0660"' "$rule" ||
  { echo "the udev rule does not give /dev/uinput to the service's group"; failed=1; }
! grep -q uaccess "$rule" || { echo "the udev rule gives a device to the logged-in user"; failed=1; }
grep -q '^u swiftcrest ' "$files/usr/lib/sysusers.d/swiftcrest.conf" || { echo "the sysusers file makes no user swiftcrest"; failed=1; }
service=$files/usr/lib/systemd/system/swiftcrest-driverd.service
for line in 'ExecStopPost=swiftcrest-driverd --release-devices' 'User=swiftcrest' 'NoNewPrivileges=yes' \
            'RestrictAddressFamilies=AF_UNIX AF_NETLINK' 'DevicePolicy=closed'; do
  grep -qxF "$line" "$service" || { echo "the daemon's unit lacks $line"; failed=1; }
done
grep -qx 'ListenStream=/run/swiftcrest/driverd.sock' "$files/usr/lib/systemd/system/swiftcrest-driverd.socket" ||
  { echo "the socket unit does not listen where the programs connect"; failed=1; }
# How much the unit exposes, by systemd's own measure (lower is better; "9.6 UNSAFE" before).
if command -v systemd-analyze >/dev/null; then
  exposure=$(systemd-analyze security --offline=true "$service" 2>/dev/null | sed -n 's/.*Overall exposure level.*: \([0-9.]*\).*/\1/p')
  awk -v e="${exposure:-10}" 'BEGIN { exit !(e <= 2.0) }' ||
    { echo "the daemon's unit is exposed more than expected: ${exposure:-unknown}"; failed=1; }
fi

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
