#!/usr/bin/env bash
# Installs the Debian packages the project needs.
#   scripts/setup.sh       every package: the union of scripts/packages/*.txt (scripts/test.sh)
#   scripts/setup.sh run   only scripts/packages/run.txt: what the main command needs to build the
#                          library and its Java host and to run them (./silkportrait)
# A stamp at the repository's root (.setup-stamp, or .setup-stamp-run) records the list found
# installed; while it is newer than the lists, this script and the system's package database,
# nothing has changed and the script returns at once. Every package being installed serves the
# run set too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${1:-all}" in
  all) lists=("$here"/packages/*.txt) stamps=("$here/../.setup-stamp") ;;
  run) lists=("$here/packages/run.txt") stamps=("$here/../.setup-stamp-run" "$here/../.setup-stamp") ;;
  *) echo "usage: scripts/setup.sh [run]" >&2; exit 2 ;;
esac
for stamp in "${stamps[@]}"; do
  [ -f "$stamp" ] || continue
  fresh=1
  for f in "$here"/packages/*.txt "$here/setup.sh" /var/lib/dpkg/status; do
    [ "$stamp" -nt "$f" ] || { fresh=0; break; }
  done
  [ $fresh = 1 ] && exit 0
done
pkgs=$(cat "${lists[@]}" | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
# One query for all of them: the packages dpkg reports as installed, then the rest.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $pkgs 2>/dev/null | awk '/ install ok installed$/ {print $1}' |
  sort -u || true)
missing=($(comm -23 <(printf '%s\n' $pkgs) <(printf '%s\n' "$installed")))
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
printf '%s\n' $pkgs > "${stamps[0]}"
