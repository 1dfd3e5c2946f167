#!/usr/bin/env bash
# Installs what is needed, builds every program and library in release mode, and runs
# the library checks. (The filter daemon is not part of the system yet; see README.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
out=${KLV_BUILD_ROOT:-$(pwd)/build}/release
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$out"
(cd "$out" && ctest -j"$(nproc)" --output-on-failure -LE peer)
