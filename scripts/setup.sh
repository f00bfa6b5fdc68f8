#!/usr/bin/env bash
# Fresh machine to a playable build: installs the Debian packages, builds the
# plug-in bundle and the renderer (not the tests: scripts/test.sh builds those)
# and renders a short demo phrase with the factory sound. A second run only
# rebuilds what changed and renders the demo again only when the bundle or
# the renderer did.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
bash "$here/scripts/install-deps.sh"
# Once configured, the build itself re-runs CMake when a CMakeLists.txt changes.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target Orvane orvane_render
echo "bundle: $build/Orvane.vst3"
renderer="$build/tools/orvane_render/orvane_render"
so="$build/Orvane.vst3/Contents/$(uname -m)-linux/Orvane.so"
demo="$build/orvane-demo.wav"
if [ -f "$demo" ] && [ "$demo" -nt "$so" ] && [ "$demo" -nt "$renderer" ]; then
  echo "demo: $demo (up to date)"
  exit 0
fi
# A short phrase with the factory sound: a rising arpeggio over a held low
# note, rendered through the bundle exactly as a host would drive it.
"$renderer" "$build/Orvane.vst3" \
  "45:0.9:0:2.4,57:0.8:0:0.5,64:0.8:0.5:0.5,69:0.85:1.0:0.5,72:0.9:1.5:0.9" \
  48000 512 "$demo"
echo "demo: $demo"
