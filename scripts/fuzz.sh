#!/usr/bin/env bash
# Builds and runs the fuzz targets of fuzz/ (libFuzzer, with the address and undefined-
# behaviour sanitizers, built by clang in <build>/fuzz).
#
#   bash scripts/fuzz.sh [SECONDS [NAME-REGEX]]
#
# Each target whose name (fuzz_<subsystem>_<Name>) matches NAME-REGEX (default: all) first
# runs every seed of fuzz/<subsystem>/seeds/<Name>/ and the corpus it found in earlier runs
# (<build>/fuzz/corpus/<target>/), then new inputs for SECONDS seconds (default 600). A
# crash, a leak or an input that takes more than a second fails the target; the input is
# saved in <build>/fuzz/artifacts/ and can be replayed with `<build>/fuzz/<target> FILE`.
# Targets run side by side, as many as there are cores.
#
# KLV_FUZZ_FRESH=1 starts every target from its seeds alone and keeps no corpus (the test
# command's short run); KLV_FUZZ_NO_BUILD=1 runs what is built; KLV_FUZZ_BUILD=DIR makes
# and runs the targets of that clang ASan build folder, configured with
# -DKLV_FUZZ_TARGETS=ON (the test command's, whose libraries are already built), instead of
# a build of their own. Build folders go under build/ in the repository (or $KLV_BUILD_ROOT).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
filter=${2:-.}
out=${KLV_BUILD_ROOT:-$root/build}/fuzz
build=${KLV_FUZZ_BUILD:-$out}
jobs=$(nproc)

if [ "${KLV_FUZZ_NO_BUILD:-0}" != 1 ]; then
  if [ -z "${KLV_FUZZ_BUILD:-}" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DKLV_FUZZ=ON ${KLV_FUZZ_CMAKE_ARGS:-} >/dev/null
  fi
  ninja -C "$build" -j"$jobs" fuzz_all
fi

targets=()
for src in fuzz/*/*Fuzz.cpp; do
  [ -e "$src" ] || continue
  sub=$(basename "$(dirname "$src")")
  name=$(basename "$src" Fuzz.cpp)
  exe=fuzz_${sub}_${name}
  if [[ $exe =~ $filter ]]; then targets+=("$sub/$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no target matches '$filter'"
  exit 0
fi

mkdir -p "$out/artifacts" "$out/logs"
# run_one SUB/NAME: one target; prints one line, and the end of its log when it fails.
run_one() {
  local sub=${1%/*} name=${1#*/}
  local exe=fuzz_${sub}_${name}
  local corpus=$out/corpus/$exe log=$out/logs/$exe.log
  [ "${KLV_FUZZ_FRESH:-0}" = 1 ] && rm -rf "$corpus"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "fuzz/$sub/seeds/$name" ] && seeds=("fuzz/$sub/seeds/$name")
  local start=$SECONDS
  if "$build/fuzz/$exe" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
      -artifact_prefix="$out/artifacts/$exe-" -print_final_stats=1 \
      "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "fuzz: $exe passed: ${runs:-?} inputs in $((SECONDS - start)) s"
  else
    echo "fuzz: $exe FAILED (log: $log)"
    tail -40 "$log"
    return 1
  fi
  [ "${KLV_FUZZ_FRESH:-0}" = 1 ] && rm -rf "$corpus"
  return 0
}
export -f run_one
export out build seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
