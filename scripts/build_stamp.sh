# Sourced by the main command (./silkportrait), which needs the library and the host's classes
# built before every run: ninja finds nothing to do in about 30 ms of processor time (its parse of
# the whole build file, its logs and a look at every file), a tenth of a small photo's run. While
# nothing the build reads has changed since ninja last built them, one look at the files' change
# times (a tenth of that) says so and ninja is not started.
#
# sp_build_current ROOT BUILD STAMP OUTPUT...: true when STAMP exists, is newer than BUILD's
# build.ninja and CMakeCache.txt (the tree configured again) and the system's package database
# (compilers, headers and the JDK updated), every OUTPUT exists, and no file or folder under
# ROOT's folders nor ROOT/CMakeLists.txt has changed since STAMP was made. Change times, not
# modification times: a file copied in with an old time, renamed or removed changes its own or its
# folder's. Files written at ROOT's top (a retouched photo saved there) are not the build's and
# are not looked at, nor are the folders that neither the library nor the host's classes are
# built from: the build-* trees and out/ (which the repository ignores), the tests, fuzz targets,
# benchmarks and tools (their own targets; the test command builds them), the documents, and the
# samples, looks and templates (read as the command runs, not built). Those hold about two thirds
# of the tree's entries, each a change time asked of the system: under load the walk over the
# whole tree took 25 to 35 ms of processor time, about 12 without them.
sp_build_current() {
  local root=$1 build=$2 stamp=$3 f
  shift 3
  [ -f "$stamp" ] || return 1
  for f in "$build/build.ninja" "$build/CMakeCache.txt" /var/lib/dpkg/status; do
    [ "$stamp" -nt "$f" ] || return 1
  done
  for f in "$@"; do
    [ -e "$f" ] || return 1
  done
  local paths=("$root/CMakeLists.txt") d changed
  for d in "$root"/*/; do
    d=${d%/}
    case ${d##*/} in build-* | out | tests | fuzz | bench | tools | docs | samples | looks | templates) ;;
      *) paths+=("$d") ;;
    esac
  done
  changed=$(find "${paths[@]}" -cnewer "$stamp" -print -quit 2> /dev/null) || return 1
  [ -z "$changed" ]
}

# sp_build_check ROOT BUILD STAMP OUTPUT... -- NINJA_ARGS...: runs ninja with NINJA_ARGS unless
# sp_build_current finds the outputs current. A stamp dated a second before ninja starts is put
# in place when it succeeds (a change made while it ran, or in the same tick of the clock as the
# stamp, is newer than the stamp and found at the next run); a failed build leaves no stamp.
sp_build_check() {
  local root=$1 build=$2 stamp=$3 outputs=() status=0
  shift 3
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    outputs+=("$1")
    shift
  done
  shift
  sp_build_current "$root" "$build" "$stamp" "${outputs[@]}" && return 0
  local made="$stamp.$$"
  rm -f "$stamp"
  touch -d '1 second ago' "$made" 2> /dev/null || made=
  ninja "$@" || status=$?
  if [ -n "$made" ]; then
    if [ $status -eq 0 ]; then mv -f "$made" "$stamp"; else rm -f "$made"; fi
  fi
  return $status
}
