#!/usr/bin/env bash
# tests/host_pipeline/main_jvm_test.sh ROOT LIB_DIR WORK
#
# The main command's JVM start (scripts/main_jvm.sh) with its class-data archive missing,
# current, older than a jar, damaged and cut short, and in a folder that takes no archive: every
# run retouches the bundled sample with status 0 and shows none of the JVM's notes on its
# archive; a run without a current archive leaves one behind where there is room, which the next
# run loads its classes from; a failed run keeps its status and leaves neither an archive nor a
# part-written one; a JVM that stops leaves its report in the temporary folder, not the working
# one. A photo and an output named with an emoji are retouched at full size in a UTF-8 locale, in
# the C locale and with no locale set. LIB_DIR holds the library and both jars; they are copied
# (the library linked) into WORK/lib.
set -uo pipefail
root=$1 libdir=$2 work=$3
rm -rf "$work"
mkdir -p "$work/lib" "$work/tmp"
cp "$libdir/silkportrait.jar" "$libdir/silkportrait_app.jar" "$work/lib/"
ln -s "$libdir/libZarventSilkPortrait.so" "$work/lib/"
jsa="$work/lib/silkportrait.jsa"
failed=0

# run ARGS...: the main command through sp_main_jvm, its classes' origins logged; sets status and
# said (both output streams), and from whether the main class came from the archive. With LIMIT
# set, no file of the run may grow past LIMIT kilobytes (as on a disk nearly full).
run() {
  rm -f "$work/classes.txt"
  said=$(cd "$work" && { [ -z "${LIMIT:-}" ] || ulimit -f "$LIMIT"; } && TMPDIR="$work/tmp" JAVA_TOOL_OPTIONS="-Xlog:class+load=info:file=$work/classes.txt" bash -c \
    'source "$1/scripts/main_jvm.sh"; root=$1 build=$2; shift 2; sp_main_jvm "$root" "$build" "$@"' \
    _ "$root" "$work" "$@" 2>&1)
  status=$?
  from=jar
  grep -q 'SilkPortraitMain source: shared objects file (top)' "$work/classes.txt" 2>/dev/null && from=archive
}
check() {
  if [ "$2" = "$3" ]; then echo "ok: $1: $2"; else echo "FAILED: $1: $2, expected $3"; failed=1; fi
}
retouched() { # a run that wrote the sample at full size with status 0, none of the JVM's notes shown
  check "$1: status" "$status" 0
  case $said in *"wrote $work/out.jpg (full size 512 x 512, through SaveBigImage)"*) check "$1: wrote" yes yes ;;
    *) check "$1: wrote" no yes; echo "$said" ;; esac
  check "$1: the JVM's lines on its archive" "$(grep -c -e '\[cds' -e 'shared archive' <<< "$said")" 0
}
count() { # the files of a pattern that exist
  local n=0 f
  for f in "$@"; do [ -e "$f" ] && n=$((n + 1)); done
  echo $n
}
leftover() { count "$jsa".*; } # part-written archives left in the folder
sample=(-o "$work/out.jpg" --compare "$work/cmp.png")

echo "== no archive: the run goes on without one and leaves one"
run "${sample[@]}"
retouched "no archive"
check "no archive: classes from" "$from" jar
check "no archive: an archive is left" "$([ -s "$jsa" ] && echo yes || echo no)" yes
check "no archive: part-written files" "$(leftover)" 0

echo "== a current archive: the classes come from it"
run "${sample[@]}"
retouched "current archive"
check "current archive: classes from" "$from" archive
cp "$jsa" "$work/good.jsa"

echo "== an archive older than a jar: passed over and made again"
touch "$work/lib/silkportrait_app.jar"
run "${sample[@]}"
retouched "older archive"
check "older archive: classes from" "$from" jar
check "older archive: made again, newer than the jar" "$([ "$jsa" -nt "$work/lib/silkportrait_app.jar" ] && echo yes || echo no)" yes
run "${sample[@]}"
check "older archive: the next run's classes from" "$from" archive

echo "== a damaged archive newer than the jars: the JVM passes over it"
rm -f "$jsa"
printf 'not a class-data archive' > "$jsa"
run "${sample[@]}"
retouched "damaged archive"
check "damaged archive: classes from" "$from" jar

echo "== an archive cut short, newer than the jars: removed, and the photo retouched without it"
head -c 100000 "$work/good.jsa" > "$jsa"
run "${sample[@]}"
check "archive cut short: status" "$status" 0
case $said in *"wrote $work/out.jpg (full size 512 x 512, through SaveBigImage)"*) check "archive cut short: wrote" yes yes ;;
  *) check "archive cut short: wrote" no yes; echo "$said" ;; esac
case $said in *"that archive is removed and the photo retouched again without it"*) check "archive cut short: said" yes yes ;;
  *) check "archive cut short: said" no yes ;; esac
check "archive cut short: the JVM's reports in the working folder" "$(count "$work"/hs_err_pid*.log)" 0
check "archive cut short: the JVM's reports in the temporary folder" "$(count "$work"/tmp/silkportrait_hs_err_*.log)" 1
check "archive cut short: a whole one made again" "$([ "$(wc -c < "$jsa")" -gt 100000 ] && echo yes || echo no)" yes
run "${sample[@]}"
retouched "archive cut short: the next run"
check "archive cut short: the next run's classes from" "$from" archive

echo "== a folder that takes no archive (no file may grow past 512 kB): the run goes on without one"
rm -f "$jsa"
LIMIT=512 run -o "$work/out.jpg" --compare /dev/null
retouched "no room"
check "no room: an archive is left" "$([ -e "$jsa" ] && echo yes || echo no)" no
check "no room: part-written files" "$(leftover)" 0

echo "== a photo and an output named with an emoji (four bytes of UTF-8), in each locale"
emoji=$(printf '\360\237\230\200')
photo="smile$emoji.jpg" out="out$emoji.jpg"
cp "$root/samples/grace_hopper.jpg" "$work/$photo"
for locale in C.UTF-8 C none; do
  rm -f "$work/$out"
  # The locale as the command's caller has it: LC_ALL=LOCALE, or no locale variable at all.
  env=(env -u LC_ALL -u LC_CTYPE -u LANG)
  [ $locale = none ] || env+=(LC_ALL=$locale)
  said=$(cd "$work" && TMPDIR="$work/tmp" "${env[@]}" bash -c \
    'source "$1/scripts/main_jvm.sh"; root=$1 build=$2; shift 2; sp_main_jvm "$root" "$build" "$@"' \
    _ "$root" "$work" "$photo" -o "$out" --compare "$work/cmp.png" 2>&1)
  status=$?
  check "$locale: status" "$status" 0
  case $said in *"wrote $out (full size 512 x 512, through SaveBigImage)"*) check "$locale: saved at full size" yes yes ;;
    *) check "$locale: saved at full size" no yes; echo "$said" ;; esac
  check "$locale: the output under its own name" "$([ -s "$work/$out" ] && echo yes || echo no)" yes
done

echo "== a failed run without an archive: its status, and nothing left"
rm -f "$jsa"
run --no-such-option
check "failed run: status" "$status" 2
check "failed run: an archive is left" "$([ -e "$jsa" ] && echo yes || echo no)" no
check "failed run: part-written files" "$(leftover)" 0

exit $failed
