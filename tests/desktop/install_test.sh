#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop finds there: the program,
# a valid desktop entry, the icon in every hicolor size, valid AppStream metadata.
set -euo pipefail
build=$1
root=$2
rm -rf "$root"
cmake --install "$build" --prefix "$root" >/dev/null
fail() { echo "install_test: $*" >&2; exit 1; }
[ -x "$root/bin/quillharbor" ] || fail "no program in bin/"
# Updates switch the `current` link of the program folder; bin/ follows it.
program_folder="$root/lib/com.quillharbor.desktop"
version=$(readlink "$program_folder/current") || fail "no current link in the program folder"
[ -x "$program_folder/$version/bin/quillharbor" ] || fail "the current link names no program"
[ "$(realpath "$root/bin/quillharbor")" = "$(realpath "$program_folder/$version/bin/quillharbor")" ] ||
  fail "bin/quillharbor does not start the current version"
entry="$root/share/applications/com.quillharbor.desktop.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop entry does not validate"
grep -qx 'Icon=com.quillharbor.desktop' "$entry" || fail "the entry names another icon"
# A dock ties the window to the entry whose StartupWMClass is the window's class, which the
# program sets to its desktop id; and the entry starts the program whether or not bin/ is on PATH.
grep -qx 'StartupWMClass=com.quillharbor.desktop' "$entry" || fail "the entry's StartupWMClass is not its desktop id"
grep -qx "Exec=$root/bin/quillharbor" "$entry" || fail "the entry does not start $root/bin/quillharbor: $(grep '^Exec=' "$entry")"
for size in 16 24 32 48 64 128 256; do
  icon="$root/share/icons/hicolor/${size}x${size}/apps/com.quillharbor.desktop.png"
  [ -f "$icon" ] || fail "no ${size}px icon"
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size}px icon has another size"
done
metainfo="$root/share/metainfo/com.quillharbor.desktop.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metadata"
appstreamcli validate --no-net "$metainfo" >/dev/null || { appstreamcli validate --no-net "$metainfo"; fail "metadata does not validate"; }
grep -q '<launchable type="desktop-id">com.quillharbor.desktop.desktop</launchable>' "$metainfo" ||
  fail "the metadata does not launch the installed entry"
rm -rf "$root"
