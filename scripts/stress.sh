#!/usr/bin/env bash
# Runs the tests that start real peers (CTest label "peer") several times over, twice as
# many at once as there are cores, so that a test which depends on the machine's speed
# rather than on the states it waits for shows up: each test runs ROUNDS times in a row
# (ctest --repeat until-fail), and the run fails on the first failure or skip.
#
#   bash scripts/stress.sh [ROUNDS [CTEST-ARGS...]]     (ROUNDS: 3 by default)
#
# It uses the ASan build of the test command (build/asan, or $KLV_BUILD_ROOT/asan),
# configuring it as the test command does and building it first when needed. Extra
# arguments go to ctest, e.g. -R ClusterDaemon to stress one suite.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
shift || true
build=${KLV_BUILD_ROOT:-$(pwd)/build}/asan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKLV_SANITIZE=address,undefined -DKLV_FUZZ_TARGETS=ON -DKLV_BENCH=OFF -DKLV_WERROR=ON \
    >/dev/null
fi
ninja -C "$build" -j"$(nproc)"
start=$SECONDS
(cd "$build" && ctest -L peer -j $((2 * $(nproc))) --repeat until-fail:"$rounds" \
  --output-on-failure "$@")
python3 scripts/check-skips.py "$build"
echo "=== stress: every peer test passed $rounds times in $((SECONDS - start)) s"
