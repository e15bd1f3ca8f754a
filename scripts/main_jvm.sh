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
# and only from a run that succeeded). An archive the JVM cannot use (damaged,
# or made by another JVM) is passed over by the JVM itself. The C library backs large blocks with
# huge pages, where the system offers them: each fresh page costs a fault.
sp_main_jvm() {
  local root=$1 build=$2
  shift 2
  local lib="$build/lib"
  local jsa="$lib/silkportrait.jsa" main=com.tolvik.SilkPortrait.app.SilkPortraitMain
  local jvm=(java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -XX:-UsePerfData -Djava.awt.headless=true
    -Djava.library.path="$lib" -Dsp.root="$root" -cp "$lib/silkportrait.jar:$lib/silkportrait_app.jar")
  export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"
  if [ "$jsa" -nt "$lib/silkportrait.jar" ] && [ "$jsa" -nt "$lib/silkportrait_app.jar" ] &&
     [ "$jsa" -nt /var/lib/dpkg/status ]; then
    exec "${jvm[@]}" -XX:SharedArchiveFile="$jsa" "$main" "$@"
  fi
  local made="$jsa.$$" status=0
  "${jvm[@]}" -XX:ArchiveClassesAtExit="$made" "$main" "$@" || status=$?
  if [ $status -eq 0 ] && [ -s "$made" ]; then
    mv -f "$made" "$jsa"
  else
    rm -f "$made"
  fi
  return $status
}
