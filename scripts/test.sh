#!/usr/bin/env bash
# Builds (when needed) and runs the whole test suite.
# ORVANE_BUILD_DIR and extra CMake arguments (ORVANE_CMAKE_ARGS) select other builds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
bash "$here/scripts/install-deps.sh"
# Configured once (again only when CMake arguments are given); after that the
# build re-runs CMake itself when a CMakeLists.txt changes.
if [ ! -f "$build/build.ninja" ] || [ -n "${ORVANE_CMAKE_ARGS:-}" ]; then
  # shellcheck disable=SC2086
  cmake -S "$here" -B "$build" -G Ninja ${ORVANE_CMAKE_ARGS:-}
fi
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ${ORVANE_CTEST_ARGS:-}
