# Sourced by scripts/setup.sh and by the main command (./silkportrait), which asks at every run:
# whether the packages are known to be installed, answered without starting a process (each
# costs tens of milliseconds on a busy machine).
#
# sp_setup_current SCRIPTS STAMP...: true when one of the stamps exists and is newer than every
# package list (SCRIPTS/packages/*.txt), SCRIPTS/setup.sh, this file and the system's package
# database; a change to any of them means the lists must be checked again.
sp_setup_current() {
  local scripts=$1 stamp f
  shift
  for stamp in "$@"; do
    [ -f "$stamp" ] || continue
    for f in "$scripts"/packages/*.txt "$scripts/setup.sh" "$scripts/setup_stamp.sh" /var/lib/dpkg/status; do
      [ "$stamp" -nt "$f" ] || continue 2
    done
    return 0
  done
  return 1
}
