#!/usr/bin/env bash
# tests/host_pipeline/modules_without_jdk_test.sh ROOT WORK
#
# The main command's first build on a machine without the JDK compiles sp_modules_without_jdk
# while the JDK is being installed, then configures the tree again with it. That pays only if the
# second configure leaves every one of those modules' commands as it was: a module that saw the
# JDK (the JNI header folders through the host interface, say) would be compiled twice. Checked on
# a scratch tree (no tests or benchmarks) configured without and then with the JDK, in place, as
# the main command does; the tree with the JDK has the native methods and the host classes, the
# one without has neither.
set -uo pipefail
root=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
tree=$work/tree
failed=0
configure() {
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSP_BUILD_TESTS=OFF -DSP_BUILD_BENCH=OFF "$@" \
    > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
}
# has TARGET: the tree builds TARGET (Ninja knows it).
has() { ninja -C "$tree" -t query "$1" > /dev/null 2>&1; }
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: $2, expected $3"; failed=1; fi
}

configure -DSP_JDK=OFF
ninja -C "$tree" -t commands sp_modules_without_jdk > "$work/without.txt"
check "without the JDK: the native methods" "$(has host/CMakeFiles/sp_host.dir/native_methods.cpp.o && echo built || echo absent)" absent
check "without the JDK: the host classes" "$(has silkportrait_app && echo built || echo absent)" absent
check "without the JDK: the module list holds the codecs" "$(grep -c 'jpeg/CMakeFiles/sp_jpeg.dir/' "$work/without.txt" | sed 's/^0$/none/;s/^[1-9].*/some/')" some
check "without the JDK: the module list leaves out the host interface" "$(grep -c 'sp_host.dir/' "$work/without.txt")" 0

configure -DSP_JDK=ON
ninja -C "$tree" -t commands sp_modules_without_jdk > "$work/with.txt"
if javac -version > /dev/null 2>&1; then
  check "with the JDK: the native methods" "$(has host/CMakeFiles/sp_host.dir/native_methods.cpp.o && echo built || echo absent)" built
  check "with the JDK: the host classes" "$(has silkportrait_app && echo built || echo absent)" built
fi
if diff "$work/without.txt" "$work/with.txt" > "$work/diff.txt"; then
  echo "ok: the modules' $(wc -l < "$work/with.txt") commands are the same with the JDK"
else
  echo "FAILED: the JDK changed these commands of the modules built without it:"
  head -n 20 "$work/diff.txt"
  failed=1
fi
exit $failed
