#!/usr/bin/env bash
# tests/host_pipeline/setup_stamp_test.sh ROOT WORK
#
# sp_setup_current (scripts/setup_stamp.sh), which spares the main command the package check
# while the last check's stamp is current: a table of stamps against the package lists, the
# set-up script, the helper itself and the system's package database. The helper's files are set
# in the year 2000, stamps an hour or two ahead of now, or a second before the package database
# last changed.
set -uo pipefail
root=$1 work=$2
rm -rf "$work"
mkdir -p "$work/scripts/packages"
cp "$root/scripts/setup.sh" "$root/scripts/setup_stamp.sh" "$work/scripts/"
printf 'g++\n' > "$work/scripts/packages/run.txt"
printf 'clang\n' > "$work/scripts/packages/base.txt"
source "$root/scripts/setup_stamp.sh"
old=200001010000.00 ahead=$(date -d '+1 hour' +%Y%m%d%H%M.%S)
before_db=$(date -d "@$(($(stat -c %Y /var/lib/dpkg/status) - 1))" +%Y%m%d%H%M.%S)
later=$(date -d '+2 hours' +%Y%m%d%H%M.%S)
failed=0

# case_ NAME EXPECTED [FILE=WHEN...] -- STAMP...: every file of the helper's set to the old time,
# the files named to WHEN (old, ahead, later or before_db), then the answer for STAMPs.
case_() {
  local name=$1 expected=$2 f when got
  shift 2
  touch -t "$old" "$work"/scripts/packages/*.txt "$work/scripts/setup.sh" "$work/scripts/setup_stamp.sh"
  rm -f "$work/a" "$work/b"
  while [ "$1" != "--" ]; do
    f=$work/${1%%=*} when=${1#*=}
    touch -t "${!when}" "$f"
    shift
  done
  shift
  local stamps=()
  for f in "$@"; do stamps+=("$work/$f"); done
  sp_setup_current "$work/scripts" "${stamps[@]}" && got=current || got=stale
  if [ "$got" = "$expected" ]; then echo "ok: $name: $got"; else echo "FAILED: $name: $got, expected $expected"; failed=1; fi
}

case_ "no stamp" stale -- a
case_ "a stamp newer than everything" current a=ahead -- a
case_ "a package list changed after the stamp" stale a=ahead scripts/packages/base.txt=later -- a
case_ "the set-up script changed after the stamp" stale a=ahead scripts/setup.sh=later -- a
case_ "the helper changed after the stamp" stale a=ahead scripts/setup_stamp.sh=later -- a
case_ "a stamp older than the package database" stale a=before_db -- a
case_ "the first stamp missing, the second current" current b=ahead -- a b
case_ "the first stamp stale, the second current" current a=before_db b=ahead -- a b
case_ "the first stamp stale, the second stale" stale a=ahead b=ahead scripts/packages/run.txt=later -- a b
exit $failed
