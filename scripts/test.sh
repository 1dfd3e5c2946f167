#!/usr/bin/env bash
# Installs what is needed, builds every test and runs them:
#   1. the whole project under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. the foundation under ThreadSanitizer;
#   3. the foundation and the filtering engine as a 32-bit build, run under qemu-i386,
#      so byte formats are proven to be the same on 32 and 64 bits.
# Build folders go under build/ in the repository (or $KLV_BUILD_ROOT).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

out=${KLV_BUILD_ROOT:-$root/build}
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}

step() { echo; echo "=== $*"; }

step "format: every C++ file follows .clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

step "build and test: address and undefined-behaviour sanitizers"
cmake -S . -B "$out/asan" -G Ninja -DKLV_SANITIZE=address,undefined -DKLV_BENCH=OFF >/dev/null
ninja -C "$out/asan"
(cd "$out/asan" && ctest -j"$jobs" --output-on-failure)

step "build and test: foundation under thread sanitizer"
cmake -S . -B "$out/tsan" -G Ninja -DKLV_SANITIZE=thread -DKLV_FOUNDATION_ONLY=ON >/dev/null
ninja -C "$out/tsan"
# Single-threaded number crunching (codecs, model comparisons, large random tables) gains
# nothing from the thread sanitizer and is slow under it; the ASan and 32-bit runs cover it.
(cd "$out/tsan" && setarch "$(uname -m)" -R ctest -j"$jobs" --output-on-failure -LE peer \
  -E '^(Encoder|CDES|CDESCtl|Packer|CrpTool|Base64|KeyStream|UriCode)\.|RandomNames|MatchesAnOrderedMap')

step "build and test: foundation and filtering engine as 32-bit x86 under qemu-i386"
cmake -S . -B "$out/m32" -G Ninja -DKLV_M32=ON >/dev/null
ninja -C "$out/m32"
(cd "$out/m32" && ctest -j"$jobs" --output-on-failure -LE peer)
