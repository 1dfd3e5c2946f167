#!/usr/bin/env bash
# Builds in release mode (profile-guided, as the start command's build: see
# scripts/release-build.sh) and runs every benchmark program in bench/, with the machine's
# core count and load before and after (the machine may be shared: the benchmarks give
# rates per CPU second and medians of several rounds, KLV_BENCH_ROUNDS).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${KLV_BUILD_ROOT:-$(pwd)/build}/bench
bash scripts/release-build.sh "$out" -DKLV_TESTS=OFF
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "cores: $(nproc); load average (1, 5, 15 min) at start: $(load)"
failed=()
for b in "$out"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b" || failed+=("$(basename "$b")")
done
echo "cores: $(nproc); load average (1, 5, 15 min) at end: $(load)"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed (wrong answers or errors): ${failed[*]}" >&2
  exit 1
fi
