#!/usr/bin/env bash
# Installs what the project needs, then builds and runs every test in four legs:
#   release   - GCC optimised build, all tests
#   sanitize  - clang build under AddressSanitizer and UndefinedBehaviorSanitizer, whose checks
#               include each call through a function pointer against the called function's type
#               (GCC's sanitizers have no such check), all tests; its library carries the fuzzers'
#               edge counters too (and their comparison callbacks in the modules and sources that
#               read files and tables), so that the fuzz leg links its binaries in the same folder
#   fuzz      - libFuzzer binaries of the fuzz targets in the sanitize leg's build folder, each run
#               for a bounded time from its corpus (SP_FUZZ_SECONDS, default 30), as many at once
#               as there are jobs
#   arm       - cross-build for 32-bit ARM, the C++ tests under qemu-arm-static
# `calls` names the sanitize leg too (once its own clang build with the call checks alone).
# Usage: scripts/test.sh [release|sanitize|calls|fuzz|arm ...]   (default: all four)
# SP_JOBS sets the parallel jobs (default: every core). SP_CCACHE=1 compiles through ccache. Paths
# are taken relative to the tree's root and the build folder is left out of the hash, so several
# clones or work trees of the repository share one cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=${SP_JOBS:-$(nproc)}
legs=()
for leg in "$@"; do
  [ "$leg" = calls ] && leg=sanitize
  [[ " ${legs[*]} " == *" $leg "* ]] || legs+=("$leg")
done
launcher=()
if [ "${SP_CCACHE:-0}" = 1 ] && command -v ccache >/dev/null; then
  # The settings travel with the launcher, so later builds in the folder (ninja alone) keep them.
  cc="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;ccache"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$cc" -DCMAKE_CXX_COMPILER_LAUNCHER="$cc")
fi
[ ${#legs[@]} -gt 0 ] || legs=(release sanitize fuzz arm)

# The legs link with lld (gold for the ARM cross-build, which finds no lld): the system's default
# linker spent seconds on each of the hundred and more test programs.
linker() {
  local f=-fuse-ld=$1
  echo "-DCMAKE_EXE_LINKER_FLAGS=$f -DCMAKE_SHARED_LINKER_FLAGS=$f -DCMAKE_MODULE_LINKER_FLAGS=$f"
}
# The sanitize and arm legs run each test program whole, in one process (SP_TEST_PER_PROGRAM):
# under the sanitizers or qemu a process's start took longer than most cases, 0.26-0.29 s against
# 0.12 s natively, over some 1,400 cases. The release leg keeps one test per case.
# The sanitize and fuzz legs' one build folder, optimised at -O1 as the sanitizers advise (at -O2
# clang's instrumented build of the heaviest source took three times as long). In both x86 legs the
# tests' own code is not optimised, but for the few programs whose own code does heavy work
# (SP_TEST_OPTIMIZE); the library keeps the leg's flags.
sanitize_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
               -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG"
               -DSP_SANITIZE=ON -DSP_CALL_CHECKS=ON -DSP_FUZZ=ON -DSP_BUILD_BENCH=OFF -DSP_TEST_PER_PROGRAM=ON
               -DSP_TEST_OPTIMIZE=OFF $(linker lld))

configure() {  # LEG DIR ARGS...
  local leg=$1 dir=$2
  shift 2
  echo "=== leg $leg: configure"
  cmake -S "$root" -B "$dir" -G Ninja "$@" "${launcher[@]}" >/dev/null
}

run_leg() {
  local leg=$1 dir="$root/build-$1" args=() ctest_args=()
  case $leg in
    release)  args=(-DCMAKE_BUILD_TYPE=Release -DSP_TEST_OPTIMIZE=OFF $(linker lld)) ;;
    sanitize) args=("${sanitize_args[@]}") ;;
    arm)      args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake"
                    -DSP_BUILD_JAVA=OFF -DSP_BUILD_BENCH=OFF -DSP_TEST_PER_PROGRAM=ON $(linker gold))
              ctest_args=(-L unit) ;;
    fuzz)     run_fuzz; return ;;
    *) echo "unknown leg $leg" >&2; return 2 ;;
  esac
  configure "$leg" "$dir" "${args[@]}"
  echo "=== leg $leg: build"
  cmake --build "$dir" -j "$jobs"
  echo "=== leg $leg: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 "${ctest_args[@]}")
}

fuzz_one() {  # DIR SECONDS NAME CORPUS: one target for its time; its last lines, or on a failure its last 60
  local dir=$1 secs=$2 t=$3 corpus=$4 work status=0
  work=$(mktemp -d)
  "$dir/bin/$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
    "$work" "$corpus" > "$dir/$t.log" 2>&1 || status=$?
  rm -rf "$work"
  if [ $status -eq 0 ]; then
    printf '=== leg fuzz: %s for %ss\n%s\n' "$t" "$secs" "$(tail -n 3 "$dir/$t.log")"
  else
    printf '=== leg fuzz: %s failed (%s)\n%s\n' "$t" "$status" "$(tail -n 60 "$dir/$t.log")"
  fi
  return $status
}

run_fuzz() {
  local dir="$root/build-sanitize" secs=${SP_FUZZ_SECONDS:-30} running=0 failed=0
  configure fuzz "$dir" "${sanitize_args[@]}"
  # The configure writes one line per fuzz target: NAME CORPUS-FOLDER.
  local list="$dir/fuzz_targets.txt"
  if [ ! -s "$list" ]; then echo "no fuzz targets"; return 0; fi
  echo "=== leg fuzz: build"
  cmake --build "$dir" -j "$jobs" --target $(cut -d' ' -f1 "$list")
  # Each fuzzer runs on one core: as many at once as there are jobs, every one to its end.
  while read -r t corpus; do
    if [ $running -ge "$jobs" ]; then
      wait -n || failed=1
      running=$((running - 1))
    fi
    fuzz_one "$dir" "$secs" "$t" "$corpus" &
    running=$((running + 1))
  done < "$list"
  while [ $running -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
  done
  return $failed
}

for leg in "${legs[@]}"; do
  run_leg "$leg"
done
echo "all legs passed: ${legs[*]}"
