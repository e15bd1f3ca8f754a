#!/usr/bin/env bash
# Installs what the project needs, then builds and runs every test in three legs:
#   release   - optimised build, all tests
#   sanitize  - AddressSanitizer + UndefinedBehaviorSanitizer build, all tests
#   arm       - cross-build for 32-bit ARM, the C++ tests under qemu-arm-static
#   fuzz      - clang libFuzzer binaries under ASan+UBSan, each run for a bounded time
#               from its corpus (SP_FUZZ_SECONDS, default 30)
#   calls     - clang build that checks each call through a function pointer against the called
#               function's type (GCC's sanitizers have no such check), the C++ tests
# Usage: scripts/test.sh [release|sanitize|arm|fuzz|calls ...]   (default: all five)
# SP_CCACHE=1 compiles through ccache. Paths are taken relative to the tree's root and the build
# folder is left out of the hash, so several clones or work trees of the repository share one cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=${SP_JOBS:-$(nproc)}
legs=("$@")
launcher=()
if [ "${SP_CCACHE:-0}" = 1 ] && command -v ccache >/dev/null; then
  # The settings travel with the launcher, so later builds in the folder (ninja alone) keep them.
  cc="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;ccache"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$cc" -DCMAKE_CXX_COMPILER_LAUNCHER="$cc")
fi
[ ${#legs[@]} -gt 0 ] || legs=(release sanitize arm fuzz calls)

run_leg() {
  local leg=$1 dir="$root/build-$1" args=() ctest_args=()
  case $leg in
    release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
    sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSP_SANITIZE=ON -DSP_BUILD_BENCH=OFF) ;;
    arm)      args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake"
                    -DSP_BUILD_JAVA=OFF -DSP_BUILD_BENCH=OFF)
              ctest_args=(-L unit) ;;
    calls)    args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                    -DSP_CALL_CHECKS=ON -DSP_BUILD_JAVA=OFF -DSP_BUILD_BENCH=OFF)
              ctest_args=(-LE jvm) ;;
    fuzz)     run_fuzz; return ;;
    *) echo "unknown leg $leg" >&2; return 2 ;;
  esac
  echo "=== leg $leg: configure"
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" "${launcher[@]}" >/dev/null
  echo "=== leg $leg: build"
  cmake --build "$dir" -j "$jobs"
  echo "=== leg $leg: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 "${ctest_args[@]}")
}

run_fuzz() {
  local dir="$root/build-fuzz" secs=${SP_FUZZ_SECONDS:-30}
  echo "=== leg fuzz: configure"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSP_FUZZ=ON -DSP_SANITIZE=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSP_BUILD_JAVA=OFF -DSP_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
  # The build writes one line per fuzz target: NAME CORPUS-FOLDER.
  local list="$dir/fuzz_targets.txt"
  if [ ! -s "$list" ]; then echo "no fuzz targets"; return 0; fi
  echo "=== leg fuzz: build"
  cmake --build "$dir" -j "$jobs" --target $(cut -d' ' -f1 "$list")
  while read -r t corpus; do
    local work
    work=$(mktemp -d)
    echo "=== leg fuzz: $t for ${secs}s"
    "$dir/bin/$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
      "$work" "$corpus" > "$dir/$t.log" 2>&1 || { tail -n 60 "$dir/$t.log"; return 1; }
    tail -n 3 "$dir/$t.log"
    rm -rf "$work"
  done < "$list"
}

for leg in "${legs[@]}"; do
  run_leg "$leg"
done
echo "all legs passed: ${legs[*]}"
