#!/usr/bin/env bash
# tests/host_pipeline/build_stamp_test.sh ROOT WORK
#
# sp_build_current and sp_build_check (scripts/build_stamp.sh), which spare the main command
# ninja's look at the build while nothing the build reads has changed: a table of changes made
# after the stamp (sources edited, added, removed, copied in with an old time, the tree
# configured again, an output gone, a photo written at the top), then the check itself with a
# stand-in ninja on the path (run when stale and not when current, a failed build leaves no
# stamp, a change made while ninja runs is found at the next check). Each change is made a
# clock tick or more after the stamp, whose time is what the change is compared against.
set -uo pipefail
root=$1 work=$2
source "$root/scripts/build_stamp.sh"
failed=0
tick() { sleep 0.05; }

# A source tree with a build tree beside its folders, as a clone after a build.
fixture() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{codec,inc/public,build-release/lib,build-sanitize,samples,looks,templates,tests,fuzz,bench,tools,docs}
  local t=$work/tree
  echo 'project(x)' > "$t/CMakeLists.txt"
  echo 'add_library(x)' > "$t/codec/CMakeLists.txt"
  echo 'int f();' > "$t/codec/jpeg.cpp"
  echo '#pragma once' > "$t/inc/public/api.h"
  echo 'photo' > "$t/samples/p.jpg"
  local d
  for d in looks templates tests fuzz bench tools docs; do echo "$d" > "$t/$d/file.txt"; done
  echo '# readme' > "$t/README.md"
  : > "$t/build-release/build.ninja"
  : > "$t/build-release/CMakeCache.txt"
  : > "$t/build-release/lib/libx.so"
  : > "$t/build-release/lib/x.jar"
}
outputs() { echo "$work/tree/build-release/lib/libx.so" "$work/tree/build-release/lib/x.jar"; }

# case_ NAME EXPECTED CHANGE: a fresh tree, a stamp made after it, CHANGE (a shell line run in
# the tree) a tick later, then the answer.
case_() {
  local name=$1 expected=$2 change=$3 got
  fixture
  tick
  touch "$work/tree/build-release/stamp"
  tick
  (cd "$work/tree" && eval "$change")
  sp_build_current "$work/tree" "$work/tree/build-release" "$work/tree/build-release/stamp" $(outputs) &&
    got=current || got=stale
  if [ "$got" = "$expected" ]; then echo "ok: $name: $got"; else echo "FAILED: $name: $got, expected $expected"; failed=1; fi
}

case_ "nothing changed" current ":"
case_ "no stamp" stale "rm build-release/stamp"
case_ "a source edited" stale "echo 'int g();' >> codec/jpeg.cpp"
case_ "a header edited in a nested folder" stale "echo '// x' >> inc/public/api.h"
case_ "a source added" stale "echo 'int h();' > codec/new.cpp"
case_ "a source removed" stale "rm codec/jpeg.cpp"
case_ "a source copied in with its old time" stale "cp codec/jpeg.cpp ../old.cpp; touch -t 200001010000 ../old.cpp; mv ../old.cpp codec/jpeg.cpp"
case_ "a source edited and its time set back" stale "echo 'int g();' >> codec/jpeg.cpp; touch -t 200001010000 codec/jpeg.cpp"
case_ "a module's CMakeLists.txt edited" stale "echo '# x' >> codec/CMakeLists.txt"
case_ "the top CMakeLists.txt edited" stale "echo '# x' >> CMakeLists.txt"
case_ "the tree configured again" stale "touch build-release/build.ninja"
case_ "the cache edited" stale "touch build-release/CMakeCache.txt"
case_ "an output removed" stale "rm build-release/lib/x.jar"
case_ "a retouched photo written at the top" current "echo out > p_silk.jpg; echo cmp > p_before_after.png"
case_ "a retouched photo written into out/" current "mkdir -p out; echo out > out/p_silk.jpg"
case_ "the top README edited" current "echo more >> README.md"
case_ "another build tree written" current "echo o > build-sanitize/a.o; touch build-release/lib/libx.so"
# Folders neither the library nor the host's classes are built from; a folder not named among
# them (a new module's) is looked at.
for d in looks templates tests fuzz bench tools docs; do
  case_ "a file under $d/ edited" current "echo more >> $d/file.txt"
done
case_ "a file added in a new folder" stale "mkdir -p newmodule; echo 'int k();' > newmodule/k.cpp"
case_ "a folder named like a skipped one deeper down" stale "mkdir -p codec/tests; echo 'int t();' > codec/tests/t.cpp"

# The check with a stand-in ninja that logs its arguments, fails while FAIL exists and, while
# EDIT exists, edits a source as it runs.
mkdir -p "$work/bin"
cat > "$work/bin/ninja" << EOF
#!/usr/bin/env bash
date +%s%N > "$work/ninja.start"
echo "\$*" >> "$work/ninja.log"
[ -e "$work/EDIT" ] && { rm -f "$work/EDIT"; echo '// while building' >> "$work/tree/codec/jpeg.cpp"; }
[ -e "$work/FAIL" ] && exit 7
exit 0
EOF
chmod +x "$work/bin/ninja"
stamp=$work/tree/build-release/built
# check NAME EXPECTED_RUNS EXPECTED_STATUS: one check; how many times ninja ran and its status.
check() {
  rm -f "$work/ninja.log"
  PATH="$work/bin:$PATH" sp_build_check "$work/tree" "$work/tree/build-release" "$stamp" $(outputs) -- -C build x
  local status=$? runs=0
  [ -f "$work/ninja.log" ] && runs=$(wc -l < "$work/ninja.log")
  if [ "$runs $status" = "$2 $3" ]; then echo "ok: $1: ninja ran $runs, status $status"
  else echo "FAILED: $1: ninja ran $runs, status $status, expected $2, $3"; failed=1; fi
}
rm -f "$work/EDIT" "$work/FAIL"
fixture
sleep 1.2 # older than the stamp, which is dated a second back
check "no stamp: ninja runs" 1 0
grep -qx -- "-C build x" "$work/ninja.log" 2> /dev/null || { echo "FAILED: ninja's arguments"; failed=1; }
check "nothing changed since: ninja is not started" 0 0
! compgen -G "$stamp.*" > /dev/null || { echo "FAILED: a part-made stamp was left"; failed=1; }
echo '// edited' >> "$work/tree/codec/jpeg.cpp"
: > "$work/FAIL"
check "a failed build keeps its status" 1 7
[ ! -e "$stamp" ] || { echo "FAILED: a failed build left a stamp"; failed=1; }
check "after a failed build ninja runs again" 1 7
rm -f "$work/FAIL"
: > "$work/EDIT"
check "a source edited while ninja runs" 1 0
check "that edit is found at the next check" 1 0
# That stamp is dated at least a second before ninja started, so a change made in the second
# before the check (or in the same tick of the clock) is newer than it and found next time. Read
# off the times rather than from a change made a second before, which a busy machine delays.
started=$(cat "$work/ninja.start") dated=$(date -r "$stamp" +%s%N)
if [ $((started - dated)) -ge 1000000000 ]; then echo "ok: the stamp is dated $(((started - dated) / 1000000)) ms before ninja started"
else echo "FAILED: the stamp is dated $(((started - dated) / 1000000)) ms before ninja started, not a second"; failed=1; fi
# Whether the edit made while the last build but one ran is older than that stamp depends on how
# long the checks between took: one more check brings the build current either way.
sleep 1.2
rm -f "$work/ninja.log"
PATH="$work/bin:$PATH" sp_build_check "$work/tree" "$work/tree/build-release" "$stamp" $(outputs) -- -C build x
sleep 1.2
echo out > "$work/tree/grace_hopper_silk.jpg"
check "then current, a photo written at the top since" 0 0
exit $failed
