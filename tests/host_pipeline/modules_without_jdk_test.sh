#!/usr/bin/env bash
# tests/host_pipeline/modules_without_jdk_test.sh ROOT WORK
#
# The main command's first build on a machine without the JDK compiles sp_modules_without_jdk
# (every module as configured without it) while the JDK is being installed, then configures the
# tree again with it. That pays only if the second configure leaves every one of those commands as
# it was: a module that saw the JDK's JNI header folders (through a module it links, say) would be
# compiled twice. Checked on a scratch tree (no tests or benchmarks) configured without and then
# with the JDK, in place, as the main command does; the tree with the JDK has the native methods
# and the host classes, the one without has neither.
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
check "without the JDK: the module list holds the host interface and the outline search" "$(grep -c 'sp_host.dir/pixconv.cpp.o\|sp_outline.dir/' "$work/without.txt" | sed 's/^0$/none/;s/^[1-9].*/some/')" some

configure -DSP_JDK=ON
ninja -C "$tree" -t commands sp_modules_without_jdk > "$work/with.txt"
if javac -version > /dev/null 2>&1; then
  check "with the JDK: the native methods" "$(has host/CMakeFiles/sp_host.dir/native_methods.cpp.o && echo built || echo absent)" built
  check "with the JDK: the host classes" "$(has silkportrait_app && echo built || echo absent)" built
fi
# Every compilation of the first pass, word for word, among the second's (which adds the native
# methods' sources, and archives that take them in).
grep -e ' -c ' "$work/without.txt" | sort > "$work/compiled.txt"
sort "$work/with.txt" | comm -23 "$work/compiled.txt" - > "$work/changed.txt"
if [ -s "$work/compiled.txt" ] && [ ! -s "$work/changed.txt" ]; then
  echo "ok: the modules' $(wc -l < "$work/compiled.txt") compilations are the same with the JDK"
else
  echo "FAILED: the JDK changed these of the $(wc -l < "$work/compiled.txt") compilations done without it:"
  head -n 20 "$work/changed.txt"
  failed=1
fi
exit $failed
