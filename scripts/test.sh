#!/usr/bin/env bash
# Installs what is needed, checks the sources, builds every test and runs them:
#   1. the whole project under AddressSanitizer and UndefinedBehaviorSanitizer, built by
#      clang with its thread-safety analysis as an error (every translation unit);
#   2. the subsystems that start threads under ThreadSanitizer;
#   3. the foundation and the filtering engine as a 32-bit build, run under qemu-i386,
#      so byte formats are proven to be the same on 32 and 64 bits;
#   4. the release build as the start command makes it (profile-guided), its daemon's
#      verdicts checked under load over ICAP and KLV;
#   5. the start command (scripts/run.sh) on that build, its printed lines run as printed
#      and its stop by Ctrl-C (scripts/check-start.sh);
#   6. every fuzz target of fuzz/ briefly, over its seeds and a few seconds of new inputs.
# Before building it checks the formatting and the declared dependencies between folders.
# A test that is skipped or does not run fails the run, named with its reason
# (scripts/check-skips.py after each ctest): setup.sh installs everything the tests need.
# KLV_ALLOW_SKIPS=1 lets a developer's own machine go on past them; CI never sets it.
# Each stage prints its duration, and a table of them closes the run.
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

stage=""
stage_start=$SECONDS
durations=()
end_step() {
  if [ -n "$stage" ]; then
    local took=$((SECONDS - stage_start))
    echo "=== $stage: $((took / 60)) min $((took % 60)) s"
    durations+=("$(printf '%4d min %2d s  %s' $((took / 60)) $((took % 60)) "$stage")")
  fi
}
step() {
  end_step
  stage=$*
  stage_start=$SECONDS
  echo
  echo "=== $*"
}
total_start=$SECONDS

step "format: every C++ file follows .clang-format; includes follow the declared dependencies"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
python3 scripts/check-deps.py

# Clang compiles the whole project once: its -Wthread-safety (an error, as every warning)
# is the thread-safety analysis of every translation unit, the programs and tests it makes
# run under the address and undefined-behaviour sanitizers, and its libraries, with the
# fuzzer's coverage, serve the fuzz targets of the last stage. Most tests with real peers
# spend their time waiting for them, so twice as many tests as cores run at once (as in
# scripts/stress.sh); those tests start first (tests/CMakeLists.txt gives them a higher
# COST).
step "build and test: thread-safety analysis, address and undefined-behaviour sanitizers, everything"
# A folder configured with another compiler (gcc's, by an older test command) starts
# afresh: CMake would forget the options below while it switches.
if [ -f "$out/asan/CMakeCache.txt" ] &&
  ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$out/asan/CMakeCache.txt"; then
  rm -rf "$out/asan"
fi
cmake -S . -B "$out/asan" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKLV_SANITIZE=address,undefined -DKLV_FUZZ_TARGETS=ON -DKLV_BENCH=OFF -DKLV_WERROR=ON \
  >/dev/null
ninja -C "$out/asan" -j"$jobs"
(cd "$out/asan" && ctest -j"$((2 * jobs))" --output-on-failure)
python3 scripts/check-skips.py "$out/asan"

# ThreadSanitizer runs the subsystems that start threads: the foundation, the filtering
# engine and the daemon's (process, web, auth, updates, service, admin and the root
# daemon). Every test folder of theirs takes part (a new one joins by itself) but the
# single-threaded codecs, whose long number crunching gains nothing from it (the ASan and
# 32-bit runs cover them), and the tests with real peers. These tests too spend most of
# their time waiting on sockets and timers: twice as many as cores run at once.
tsan_skip='^(foundation_crp|foundation_crypto|(cluster|cli)(_.*)?|sample|tools)$'
tsan_slow='^Base64\.|RandomNames|MatchesAnOrderedMap|Oracle\.|RandomBytesNeverCrash'
step "build and test: thread sanitizer, the threaded subsystems"
cmake -S . -B "$out/tsan" -G Ninja -DKLV_SANITIZE=thread -DKLV_PEER_TESTS=OFF -DKLV_TOOLS=ON \
  -DKLV_BENCH=OFF -DKLV_TEST_SKIP="$tsan_skip" -DKLV_WERROR=ON >/dev/null
ninja -C "$out/tsan" -j"$jobs" klv_tests
(cd "$out/tsan" && setarch "$(uname -m)" -R ctest -j"$((2 * jobs))" --output-on-failure -E "$tsan_slow")
python3 scripts/check-skips.py "$out/tsan"

# The 32-bit build proves the byte formats: the foundation and the filtering engine (see
# KLV_M32 in CMakeLists.txt), their tests without real peers.
step "build and test: foundation and filtering engine as 32-bit x86 under qemu-i386"
cmake -S . -B "$out/m32" -G Ninja -DKLV_M32=ON -DKLV_PEER_TESTS=OFF -DKLV_WERROR=ON >/dev/null
ninja -C "$out/m32" -j"$jobs" klv_tests
(cd "$out/m32" && ctest -j"$jobs" --output-on-failure)
python3 scripts/check-skips.py "$out/m32"

# The release build of the start command and the benchmarks (gcc, optimised at link time
# and profile-guided): the training build, its training load and the build with the
# counts, as scripts/run.sh and scripts/bench.sh make it; then the daemon so built answers
# the same load over ICAP and KLV, every verdict checked against the generated database.
# It is built in the start command's own folder, release/ (the ICAP load generator besides,
# which changes none of the others' objects), so that the next stage's run finds it built.
step "release build: profile-guided as the start command's; the daemon's verdicts checked"
bash scripts/release-build.sh "$out/release" -DKLV_TESTS=OFF -DKLV_BENCH=ON -- \
  kelvane_server klvinstall kelvane_admincfg nodegrid bench_IcapLoadBench
for server in icap klv; do
  KLV_BENCH_PROFILE=8 KLV_BENCH_PROFILE_DATABASE=large KLV_BENCH_PROFILE_REQUESTS=100000 \
    KLV_BENCH_PROFILE_SERVER=$server "$out/release/bench/bench_IcapLoadBench" >"$out/release-check.log" 2>&1 ||
    { cat "$out/release-check.log"; exit 1; }
  grep -E '^(kelvane|answers/s|verdicts)' "$out/release-check.log"
done

# The start command as the README has it, on the release stage's build: the lines it
# prints to try are run as printed, then Ctrl-C (SIGINT) must end it cleanly.
step "start command: scripts/run.sh runs, its printed lines answer, SIGINT stops it"
KLV_BUILD_ROOT=$out bash scripts/check-start.sh

step "fuzz: every target over its seeds and a few seconds of new inputs"
KLV_BUILD_ROOT=$out KLV_FUZZ_FRESH=1 KLV_FUZZ_BUILD=$out/asan \
  bash scripts/fuzz.sh "${KLV_FUZZ_SECONDS:-5}"

end_step
echo
echo "=== stage durations"
printf '%s\n' "${durations[@]}"
total=$((SECONDS - total_start))
echo "=== all stages: $((total / 60)) min $((total % 60)) s"
