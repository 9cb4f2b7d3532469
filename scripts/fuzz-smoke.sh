#!/usr/bin/env bash
# Runs every fuzz target in DIR for SECONDS on a copy of its seed corpus
# (fuzz/corpus/<target>/).  Fails when a target finds a crash or a leak.
set -euo pipefail
dir=$(cd "${1:?fuzz build dir}" && pwd)
seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
shopt -s nullglob
for target in "$dir"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -r "$root/fuzz/corpus/$name/." "$work/"; fi
  echo "== $name (${seconds}s)"
  if ! (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 "$work" > "$work.log" 2>&1); then
    echo "fuzz-smoke: $name failed:"; tail -n 60 "$work.log"; status=1
  else
    grep -E 'stat::number_of_executed_units|Done' "$work.log" | tail -n 2 || true
  fi
  rm -rf "$work" "$work.log"
done
exit $status
