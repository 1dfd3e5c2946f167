#!/usr/bin/env bash
# Builds in release mode and runs every benchmark program in bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${KLV_BUILD_ROOT:-$(pwd)/build}/bench
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLV_TESTS=OFF >/dev/null
ninja -C "$out"
echo "cores: $(nproc)"
for b in "$out"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $(basename "$b")"
  "$b"
done
