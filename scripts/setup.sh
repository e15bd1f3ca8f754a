#!/usr/bin/env bash
# Installs every Debian package the project needs: the union of scripts/packages/*.txt.
# A stamp (.setup-stamp at the repository's root) records the list found installed; while it is
# newer than the lists, this script and the system's package database, nothing has changed and
# the script returns at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stamp="$here/../.setup-stamp"
if [ -f "$stamp" ]; then
  fresh=1
  for f in "$here"/packages/*.txt "$here/setup.sh" /var/lib/dpkg/status; do
    [ "$stamp" -nt "$f" ] || { fresh=0; break; }
  done
  [ $fresh = 1 ] && exit 0
fi
pkgs=$(cat "$here"/packages/*.txt | sed -e 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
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
printf '%s\n' $pkgs > "$stamp"
