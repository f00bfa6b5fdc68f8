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
if [ -x "$build/tools/orvane_render/orvane_render" ]; then
  # A short phrase: a rising arpeggio over a held low note.
  "$build/tools/orvane_render/orvane_render" \
    --bundle "$build/Orvane.vst3" \
    --notes "45:0.9:0:2.4,57:0.8:0:0.5,64:0.8:0.5:0.5,69:0.85:1.0:0.5,72:0.9:1.5:0.9" \
    --rate 48000 --block 512 --out "$build/orvane-demo.wav"
  echo "demo: $build/orvane-demo.wav"
fi
