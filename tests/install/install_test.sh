#!/usr/bin/env bash
# `cmake --install` of a build tree: the stripped product bundle lands where
# VST3 hosts look (<prefix>/lib/vst3, or ~/.vst3 for the user's own prefix),
# nothing else is installed, and a real host's scanner finds the plug-in there.
# Usage: install_test.sh <build dir> <source dir> [scan|noscan]
set -euo pipefail
build=$1
source=$2
scan=${3:-scan}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }
so_path="Contents/$(uname -m)-linux/Orvane.so"

expected=$(cd "$build" && find Orvane.vst3 -mindepth 0 | sort)

# A system-like prefix.
export HOME="$work/home"
mkdir -p "$HOME"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
got=$(cd "$work/prefix" && find . -mindepth 1 | sed 's|^\./||' | sort)
want=$(printf 'lib\nlib/vst3\n%s\n' "$(sed 's|^|lib/vst3/|' <<<"$expected")" | sort)
[ "$got" = "$want" ] || fail "installed files differ from the bundle:"$'\n'"$(diff <(echo "$want") <(echo "$got") || true)"
installed="$work/prefix/lib/vst3/Orvane.vst3/$so_path"
[ -x "$installed" ] || fail "the installed module is not executable"
if readelf -S "$installed" | grep -q '\.debug_'; then fail "the installed module carries debug sections"; fi
editor="$work/prefix/lib/vst3/Orvane.vst3/Contents/$(uname -m)-linux/orvane-editor"
if [ -e "$editor" ] && readelf -S "$editor" | grep -q '\.debug_'; then fail "the installed editor helper carries debug sections"; fi
readelf -S "$build/Orvane.vst3/$so_path" | grep -q '\.debug_info' || echo "install_test: note: the built module has no debug info either"
[ -z "$(ls -A "$HOME")" ] || fail "a system prefix wrote into the home directory"

# The user's own prefix: ~/.vst3.
cmake --install "$build" --prefix "$HOME/.local" >/dev/null
[ -x "$HOME/.vst3/Orvane.vst3/$so_path" ] || fail "a user prefix did not install into ~/.vst3"
[ ! -e "$HOME/.local" ] || fail "a user prefix also wrote into the prefix itself"

# A real host's scanner loads it from the installed place.
if [ "$scan" = noscan ]; then
  echo "install_test: ok (sanitized build: scan skipped)"
elif [ -x /usr/lib/ardour7/ardour-vst3-scanner ]; then
  bash "$source/scripts/scan-with-host.sh" "$work/prefix/lib/vst3/Orvane.vst3" >/dev/null ||
    fail "the host scanner did not load the installed bundle"
  echo "install_test: ok (scanner found the installed bundle)"
else
  echo "install_test: ok (no host scanner on this machine: scan skipped)"
fi
