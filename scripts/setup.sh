#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   scripts/setup.sh       every package: the union of scripts/packages/*.txt (scripts/test.sh)
#   scripts/setup.sh run   only scripts/packages/build.txt and run.txt: what the main command needs
#                          to build the library and its Java host and to run them (./silkportrait)
#   scripts/setup.sh build only scripts/packages/build.txt: the compiler, CMake and Ninja (the
#                          main command's first build starts with them while the JDK is installed)
# A stamp at the repository's root (.setup-stamp, .setup-stamp-run or .setup-stamp-build) records
# the list found installed; while it is newer than the lists, this script and the system's package
# database, nothing has changed and the script returns at once. Every package being installed
# serves the smaller sets too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-all}" in
  all) lists=("$here"/packages/*.txt) stamps=("$here/../.setup-stamp") ;;
  run) lists=("$here/packages/build.txt" "$here/packages/run.txt")
       stamps=("$here/../.setup-stamp-run" "$here/../.setup-stamp") ;;
  build) lists=("$here/packages/build.txt")
         stamps=("$here/../.setup-stamp-build" "$here/../.setup-stamp-run" "$here/../.setup-stamp") ;;
  *) echo "usage: scripts/setup.sh [run|build]" >&2; exit 2 ;;
esac
source "$here/setup_stamp.sh"
sp_setup_current "$here" "${stamps[@]}" && exit 0
pkgs=$(cat "${lists[@]}" | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# One query for all of them: the packages dpkg reports as installed, then the rest.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $pkgs 2>/dev/null | awk '/ install ok installed$/ {print $1}' |
  sort -u || true)
missing=($(comm -23 <(printf '%s\n' $pkgs) <(printf '%s\n' "$installed")))
if [ ${#missing[@]} -gt 0 ]; then
  apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -qq)
  [ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")
  # dpkg unpacks without syncing every file to the disk (its safe default costs a large share of
  # the set-up on a slow or busy disk; a crash half-way leaves packages to set up again anyway).
  install=("${apt[@]}" -o Dpkg::Options::=--force-unsafe-io install --no-install-recommends "${missing[@]}")
  # Package lists fetched within the last day serve as they are (a fresh system's first lists
  # among them); older ones, or an install that fails with them (a version gone from the
  # mirror), are fetched again first.
  lists_dir=/var/lib/apt/lists
  if [ -n "$(find "$lists_dir" -maxdepth 1 -name '*_Packages*' -mmin -1440 -print -quit 2>/dev/null)" ] &&
     "${install[@]}"; then
    :
  else
    "${apt[@]}" update
    "${install[@]}"
  fi
fi
printf '%s\n' $pkgs > "${stamps[0]}"
