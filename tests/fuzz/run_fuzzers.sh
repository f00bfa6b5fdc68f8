#!/bin/sh
# Runs every built document fuzzer for a while on a scratch copy of its seed
# corpus. Configures and builds nothing.
#   tests/fuzz/run_fuzzers.sh <fuzzer-build-dir> <seconds-per-target>
set -u
if [ $# -ne 2 ]; then
  echo "usage: $0 <fuzzer-build-dir> <seconds-per-target>" >&2
  exit 2
fi
build_dir=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvane-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

status=0
ran=0
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  binary=$(find "$build_dir" -type f -name "$target" -perm -u+x 2>/dev/null | head -n 1)
  if [ -z "$binary" ]; then
    echo "run_fuzzers: $target is not built in $build_dir" >&2
    status=1
    continue
  fi
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$seeds"* "$work/corpus/"
  echo "run_fuzzers: $target for ${seconds}s"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    echo "run_fuzzers: $target ok (${runs:-?} runs, $(ls "$work/corpus" | wc -l | tr -d ' ') corpus files)"
  else
    echo "run_fuzzers: $target FAILED; last lines of its log:" >&2
    tail -n 40 "$work/log" >&2
    for artifact in "$work/artifacts/"*; do
      [ -e "$artifact" ] || continue
      keep="$build_dir/$(basename "$artifact")"
      cp "$artifact" "$keep"
      echo "run_fuzzers: crashing input kept as $keep" >&2
    done
    status=1
  fi
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "run_fuzzers: no fuzzer ran" >&2
  status=1
fi
exit $status
