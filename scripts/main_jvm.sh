# Sourced by the main command (./silkportrait) and by its test: starts the JVM that runs the
# host's main class.
#
# sp_main_jvm ROOT BUILD ARGS...: the main class on BUILD/lib's library and classes, with ARGS.
# A short run of one thread: the JVM's quick compiler alone (the optimising one costs more than
# it gives back here), its simplest collector and no shared performance-counter file. The
# classes the run loads come from a class-data archive (BUILD/lib/silkportrait.jsa, about a
# twentieth of a small photo's run) while it is newer than both jars and the system's package
# database (a JVM updated since would pass over it); without one, or with one older, the run goes
# on without it and writes a new one as it ends (to a name of its own, moved into place whole,
# and only from a run that succeeded). The JVM ends a run whose archive it cannot write with
# status 1 and an error, whatever the retouch did, so an archive is only asked for where the
# folder takes a file of 4 MiB (about four times its size; a full disk, a read-only folder or a
# limit on file sizes leave the run without one, as it was). The JVM's own notes on the classes it
# leaves out of an archive are not shown. An archive the JVM cannot use (not one, or made by
# another JVM) is passed over by the JVM itself; one it stops on (cut short: it maps the file's
# missing end) is removed with a line saying so and the run made again without it, which writes a
# new one. A report of a JVM that stops goes to the temporary folder (TMPDIR, else /tmp), not the
# user's working folder, where the JVM would put it; the JVM names the file. The C library backs
# large blocks with huge pages, where the system offers them: each fresh page costs a fault.
sp_main_jvm() {
  local root=$1 build=$2
  shift 2
  local lib="$build/lib"
  local jsa="$lib/silkportrait.jsa" main=com.tolvik.SilkPortrait.app.SilkPortraitMain
  local jvm=(java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -XX:-UsePerfData '-Xlog:cds*=off'
    -XX:ErrorFile="${TMPDIR:-/tmp}/silkportrait_hs_err_%p.log"
    -Djava.awt.headless=true -Djava.library.path="$lib" -Dsp.root="$root"
    -cp "$lib/silkportrait.jar:$lib/silkportrait_app.jar")
  export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"
  # The JVM reads the command's words and names its files in the locale's character set. In the C
  # or POSIX locale (no locale set at all, as under cron, an ssh session that sets none, an empty
  # environment) that is ASCII: a photo or an output named with any other character was a Java
  # stack trace. The system's file names are UTF-8, as the library takes every name, so the JVM
  # runs in C.UTF-8 there (the same messages and numbers); a locale of another character set is
  # left as it is.
  case ${LC_ALL:-${LC_CTYPE:-${LANG:-}}} in '' | C | POSIX) local -x LC_ALL=C.UTF-8 ;; esac
  local status=0
  if [ "$jsa" -nt "$lib/silkportrait.jar" ] && [ "$jsa" -nt "$lib/silkportrait_app.jar" ] &&
     [ "$jsa" -nt /var/lib/dpkg/status ]; then
    "${jvm[@]}" -XX:SharedArchiveFile="$jsa" "$main" "$@" || status=$?
    # 134: the JVM's own fatal error (its report names the frame); 135: a bus error.
    if [ $status -ne 134 ] && [ $status -ne 135 ]; then
      return $status
    fi
    rm -f "$jsa"
    echo "silkportrait: the JVM stopped (status $status) with its classes from $jsa;" \
      "that archive is removed and the photo retouched again without it" >&2
    status=0
  fi
  local made="$jsa.$$"
  # The room for the archive, tried by the shell's own write (no process started); a write the
  # system refuses past a size limit would otherwise end the shell by signal.
  local room=0
  trap '' XFSZ
  printf '%4194304s' '' 2> /dev/null > "$made" && : > "$made" && room=1
  trap - XFSZ
  if [ $room -eq 1 ]; then
    "${jvm[@]}" -XX:ArchiveClassesAtExit="$made" "$main" "$@" || status=$?
    if [ $status -eq 0 ] && [ -s "$made" ]; then
      mv -f "$made" "$jsa"
    else
      rm -f "$made"
    fi
  else
    rm -f "$made"
    "${jvm[@]}" "$main" "$@" || status=$?
  fi
  return $status
}
