#!/usr/bin/env bash
# Fresh machine to a playable build: installs the Debian packages, builds the
# plug-in bundle and renders a short demo phrase with the factory sound.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
bash "$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
echo "bundle: $build/Orvane.vst3"
# A short phrase with the factory sound: a rising arpeggio over a held low
# note, rendered through the bundle exactly as a host would drive it.
"$build/tools/orvane_render/orvane_render" "$build/Orvane.vst3" \
  "45:0.9:0:2.4,57:0.8:0:0.5,64:0.8:0.5:0.5,69:0.85:1.0:0.5,72:0.9:1.5:0.9" \
  48000 512 "$build/orvane-demo.wav"
echo "demo: $build/orvane-demo.wav"
