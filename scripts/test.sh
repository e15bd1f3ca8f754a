#!/usr/bin/env bash
# Installs what the project needs, then builds and runs every test in three legs:
#   release   - optimised build, all tests
#   sanitize  - AddressSanitizer + UndefinedBehaviorSanitizer build, all tests
#   arm       - cross-build for 32-bit ARM, the C++ tests under qemu-arm-static
# Usage: scripts/test.sh [release|sanitize|arm ...]   (default: all three)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(release sanitize arm)

run_leg() {
  local leg=$1 dir="$root/build-$1" args=() ctest_args=()
  case $leg in
    release)  args=(-DCMAKE_BUILD_TYPE=Release) ;;
    sanitize) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSP_SANITIZE=ON -DSP_BUILD_BENCH=OFF) ;;
    arm)      args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabihf.cmake"
                    -DSP_BUILD_JAVA=OFF -DSP_BUILD_BENCH=OFF)
              ctest_args=(-L unit) ;;
    *) echo "unknown leg $leg" >&2; return 2 ;;
  esac
  echo "=== leg $leg: configure"
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
  echo "=== leg $leg: build"
  cmake --build "$dir" -j "$jobs"
  echo "=== leg $leg: test"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 900 "${ctest_args[@]}")
}

for leg in "${legs[@]}"; do
  run_leg "$leg"
done
echo "all legs passed: ${legs[*]}"
