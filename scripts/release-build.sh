#!/usr/bin/env bash
# Builds release programs with profile-guided optimisation (gcc), in three steps:
#   1. a training build (KLV_PGO=generate) of the daemon, its installer and the ICAP load
#      generator, in $KLV_BUILD_ROOT/pgo-train (build/pgo-train by default);
#   2. the training load: the daemon on a 1,000,000-entry URL database answers 200,000 ICAP
#      and 200,000 KLV questions from 8 connections (bench_IcapLoadBench's profile mode,
#      which checks every verdict), and writes its counts to $KLV_BUILD_ROOT/pgo-profile.
#      It runs again only when the training build's programs have changed since;
#   3. BUILD_DIR, configured with the counts (KLV_PGO=use) and the given CMake options,
#      builds the given targets (all when none are given).
# The counts make the code a request runs lie together and its rare paths apart: a
# decision's code is larger than the processor's instruction cache. They change no answer.
#
#   scripts/release-build.sh BUILD_DIR [CMAKE_OPTION...] [-- TARGET...]
# KLV_PROFILE_GUIDED=0 in the environment skips steps 1 and 2: a plain release build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$1
shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
[ $# -gt 0 ] && shift
targets=("$@")

if [ "${KLV_PROFILE_GUIDED:-1}" = 0 ]; then
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLV_PGO= "${options[@]}" >/dev/null
  ninja -C "$out" "${targets[@]}"
  exit 0
fi

train=${KLV_BUILD_ROOT:-$root/build}/pgo-train
counts=${KLV_BUILD_ROOT:-$root/build}/pgo-profile
# One release build at a time: two would train into and read the same counts.
mkdir -p "$(dirname "$train")"
exec 9>"$train.lock"
flock 9
cmake -S . -B "$train" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLV_TESTS=OFF -DKLV_BENCH=ON \
  -DKLV_PGO=generate -DKLV_PGO_DIR="$counts" >/dev/null
echo "release-build: the training build"
ninja -C "$train" kelvane_server klvinstall bench_IcapLoadBench

stamp=$counts/trained
if [ "$stamp" -nt "$train/bin/kelvane_server" ] && [ "$stamp" -nt "$train/bench/bench_IcapLoadBench" ]; then
  echo "release-build: the counts of $counts are newer than the training build"
else
  echo "release-build: the training load (ICAP, then KLV)"
  rm -rf "$counts"
  mkdir -p "$counts"
  for server in icap klv; do
    log=$counts/training-$server.log
    if ! KLV_BENCH_PROFILE=8 KLV_BENCH_PROFILE_CORES=4 KLV_BENCH_PROFILE_DATABASE=large \
      KLV_BENCH_PROFILE_REQUESTS=200000 KLV_BENCH_PROFILE_SERVER=$server \
      "$train/bench/bench_IcapLoadBench" >"$log" 2>&1; then
      cat "$log" >&2
      echo "release-build: the training load failed" >&2
      exit 1
    fi
    grep -E '^(kelvane|answers/s|verdicts)' "$log"
  done
  touch "$stamp"
fi

cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLV_PGO=use -DKLV_PGO_DIR="$counts" \
  "${options[@]}" >/dev/null
echo "release-build: $out with the counts"
ninja -C "$out" "${targets[@]}"
