#!/usr/bin/env bash
# Loads the bundle in a real host's VST3 scanner and fails unless it finds the
# plug-in without errors. The scanner exits 0 even when loading fails, so its
# output is what counts.
set -euo pipefail
bundle=$(cd "$1" && pwd)
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "scan-with-host: $scanner is not installed" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out=$(HOME="$home" LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -v -f "$bundle" 2>&1 || true)
printf '%s\n' "$out"
if ! grep -q "Found Plugin: Orvane" <<<"$out"; then
  echo "scan-with-host: the scanner did not find the plug-in" >&2; exit 1
fi
if grep -q "\[ERROR\]" <<<"$out"; then
  echo "scan-with-host: the scanner reported an error" >&2; exit 1
fi
echo "scan-with-host: ok"
