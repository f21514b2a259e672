#!/usr/bin/env bash
# Installs the build under /usr in a temporary DESTDIR, as the package does,
# and checks what a desktop reads there with the validators it trusts.
#   installed_tree.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1 id=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
usr=$root/usr
for program in sheafly sheafly-cli; do
  [ -x "$usr/bin/$program" ] || fail "bin/$program not installed"
done

desktop=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
# desktop-file-validate exits 0 on hints; they count as faults here too.
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"

# The names that tie entry, icon, metainfo and window together.
# key NAME [GROUP]: the value in the main group, or in another.
key() {
  awk -v k="$1" -v g="[${2:-Desktop Entry}]" \
    '/^\[/ { in_group = ($0 == g) } in_group && index($0, k "=") == 1 { print substr($0, length(k) + 2) }' \
    "$desktop"
}
[ "$(key Exec)" = "sheafly %F" ] || fail "Exec is '$(key Exec)'"
[ "$(key Icon)" = "$id" ] || fail "Icon is '$(key Icon)'"
[ "$(key MimeType)" = "application/pdf;" ] || fail "MimeType is '$(key MimeType)'"
[ -n "$(key StartupWMClass)" ] || fail "no StartupWMClass"
# One action per mode, so that a file manager opens files straight into it.
[ "$(key Actions)" = "merge;split;compress;" ] || fail "Actions is '$(key Actions)'"
for action in merge:結合 split:分割 compress:軽量化; do
  mode=${action%%:*} label=${action#*:}
  group="Desktop Action $mode"
  [ "$(key Exec "$group")" = "sheafly --mode $mode %F" ] || fail "$mode runs '$(key Exec "$group")'"
  [ "$(key 'Name[ja]' "$group")" = "$label" ] || fail "$mode is named '$(key 'Name[ja]' "$group")'"
  [ "$(key Icon "$group")" = "$id" ] || fail "$mode's icon is '$(key Icon "$group")'"
done
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "metainfo does not launch $id.desktop"

# The icon: the SVG and a PNG of each hicolor size, of that size.
icons=$usr/share/icons/hicolor
[ -s "$icons/scalable/apps/$id.svg" ] || fail "no scalable icon"
for size in 16 32 48 64 128 256; do
  png=$icons/${size}x${size}/apps/$id.png
  [ -s "$png" ] || fail "no ${size}px icon"
  got=$(python3 -c 'import struct, sys
head = open(sys.argv[1], "rb").read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", head[16:24]))' "$png")
  [ "$got" = "${size}x${size}" ] || fail "${size}px icon is $got"
done

[ -s "$usr/share/doc/sheafly/copyright" ] || fail "no copyright file"
echo "installed tree: ok"
