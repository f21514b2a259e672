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
for dep in libtcl8.6 libtk8.6 libturbojpeg0 libc6 tkdnd fonts-noto-cjk fonts-noto-color-emoji; do
  [[ ", $depends" == *", $dep"[\ ,]* || ", $depends" == *", $dep" ]] || fail "Depends lacks $dep: $depends"
done

listing=$(dpkg-deb -c "$deb")
for path in usr/bin/sheafly usr/bin/sheafly-cli usr/share/doc/sheafly/copyright \
    usr/share/doc/sheafly/changelog.gz usr/share/applications/ usr/share/metainfo/ \
    usr/share/icons/hicolor/256x256/apps/ usr/share/man/man1/sheafly.1.gz; do
  grep -q " \./$path" <<<"$listing" || fail "the package lacks /$path"
done
dpkg-deb -x "$deb" "$work/tree"
for program in sheafly sheafly-cli; do
  if readelf -S "$work/tree/usr/bin/$program" | grep -q '\.symtab'; then
    fail "$program is not stripped"
  fi
done

report=$(lintian --no-cfg "$deb" 2>&1) || fail "lintian:"$'\n'"$report"
if grep '^E:' <<<"$report"; then fail "lintian reports errors"; fi
echo "$report"
echo "package $(basename "$deb"): ok"
