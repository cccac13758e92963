#!/usr/bin/env bash
# Installs the build into a throw-away prefix and checks what a distribution
# would ship: the layout, the menu entry and the AppStream data against their
# validators, and that the installed talvo starts on the installed libApp and
# libraries rather than on those of the build folder.
#   packaging_install_check.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() { echo "packaging: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
id=chat.vesk.Talvo
for f in bin/talvo lib/vesk/libApp.so share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg; do
  [ -e "$prefix/$f" ] || fail "cmake --install did not lay out $f"
done

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "the .desktop file does not validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" || fail "the metainfo does not validate"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "the menu entry does not name the logo"

for elf in "$prefix/bin/talvo" "$prefix"/lib/vesk/*.so*; do
  if readelf -d "$elf" | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then
    fail "$(basename "$elf") still looks for libraries in the build folder"
  fi
done

out="$(env -u VESK_APP_LIBRARY QT_QPA_PLATFORM=offscreen VESK_CONFIG="$prefix/none.json" \
  "$prefix/bin/talvo" --exit-after 500 2>&1)" || fail "installed talvo failed: $out"
if grep -q "could not be loaded" <<<"$out"; then
  fail "installed talvo did not find its App: $out"
fi
[ "$("$prefix/bin/talvo" --version)" = "Talvo $(sed -n 's/^project(vesk VERSION \([0-9.]*\).*/\1/p' "$2")" ] ||
  fail "talvo --version does not print the project's version"
echo "packaging: layout, metadata and the installed program are fine"
