#!/usr/bin/env bash
# Builds the Debian package from this build tree (no rebuild: CPack installs
# what is built) and checks it as dpkg and lintian see it.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
deb=$work/sheafly_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$work")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sheafly ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
depends=$(field Depends)
# Those dpkg-shlibdeps finds, and those it cannot see.
for dep in libtcl8.6 libtk8.6 libturbojpeg0 libglib2.0-0 libc6 tkdnd fonts-noto-cjk fonts-noto-color-emoji; do
  [[ ", $depends" == *", $dep"[\ ,]* || ", $depends" == *", $dep" ]] || fail "Depends lacks $dep: $depends"
done

# The footer opens the output folder with xdg-open.
[ "$(field Recommends)" = xdg-utils ] || fail "Recommends is '$(field Recommends)'"

listing=$(dpkg-deb -c "$deb")
for path in usr/bin/sheafly usr/bin/sheafly-cli usr/share/doc/sheafly/copyright \
    usr/share/doc/sheafly/changelog.gz usr/share/applications/ usr/share/metainfo/ \
    usr/share/icons/hicolor/256x256/apps/ usr/share/man/man1/sheafly.1.gz; do
  grep -q " \./$path" <<<"$listing" || fail "the package lacks /$path"
done
dpkg-deb -x "$deb" "$work/tree"
library=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/sheafly/libsheafly-operations.so
[ -f "$work/tree/$library" ] || fail "the package lacks /$library"
for binary in usr/bin/sheafly usr/bin/sheafly-cli "$library"; do
  if readelf -S "$work/tree/$binary" | grep -q '\.symtab'; then
    fail "$binary is not stripped"
  fi
done

# The shared code, MuPDF and its fonts included, is in the package once: in
# the library both programs load, not in either program.
for program in sheafly sheafly-cli; do
  size=$(stat -c %s "$work/tree/usr/bin/$program")
  [ "$size" -lt 2000000 ] || fail "$program is $size bytes: it carries the shared code itself"
done
installed_kib=$(field Installed-Size)
[ "$installed_kib" -lt 60000 ] || fail "installs $installed_kib KiB"
deb_bytes=$(stat -c %s "$deb")
[ "$deb_bytes" -lt 40000000 ] || fail "the package file is $deb_bytes bytes"
echo "package: $deb_bytes bytes, installs $installed_kib KiB"

# Both programs run from the unpacked tree, finding their library beside
# them; neither needs a display to say its version.
for program in sheafly sheafly-cli; do
  got=$(env -u DISPLAY "$work/tree/usr/bin/$program" --version) || fail "$program --version failed"
  [ "$got" = "$program $version" ] || fail "$program --version says '$got'"
  loaded=$(ldd "$work/tree/usr/bin/$program" | sed -n 's/^\s*libsheafly-operations.so => \(.*\) (0x.*/\1/p')
  [ "$(realpath -q "$loaded")" = "$(realpath "$work/tree/$library")" ] ||
    fail "$program loads '$loaded', not the library beside it"
done
printf '%s\n' '%PDF-1.4' '1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj' \
  '2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj' \
  '3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>> endobj' \
  'trailer <</Root 1 0 R>>' '%%EOF' >"$work/raw.pdf"
qpdf "$work/raw.pdf" "$work/page.pdf" 2>/dev/null || [ $? -eq 3 ] || fail "qpdf cannot make the input"
mkdir "$work/out"
merged=$("$work/tree/usr/bin/sheafly-cli" merge "$work/page.pdf" "$work/page.pdf" --out-dir "$work/out" 2>/dev/null) ||
  fail "the installed sheafly-cli cannot merge"
[ "$merged" = "$work/out/page_merged.pdf" ] || fail "merge printed '$merged'"
[ "$(qpdf --show-npages "$merged")" = 2 ] || fail "the merged file has not 2 pages"

report=$(lintian --no-cfg "$deb" 2>&1) || fail "lintian:"$'\n'"$report"
if grep '^E:' <<<"$report"; then fail "lintian reports errors"; fi
echo "$report"
echo "package $(basename "$deb"): ok"
