#!/usr/bin/env bash
# tools/fresh_check.sh [ROOT_DIR]
#
# Times the first retouch on a fresh machine: a bare Debian 12 root (debootstrap --variant=minbase,
# made once at ROOT_DIR.base, default /var/tmp/sp-fresh.base, and copied untouched to ROOT_DIR at
# every call), this repository's committed tree cloned into it, and ./silkportrait run there once
# as root: the packages it installs (the toolchain, then the JDK while the library builds), the
# library's build and the retouch of the bundled sample. Prints the seconds of the run and of its
# steps, the packages the root holds before and after, and the run's last lines; the root is left
# in place (mounts taken down) for a look.
# Needs root and the network (the Debian mirror).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-/var/tmp/sp-fresh}
mirror=${SP_MIRROR:-http://deb.debian.org/debian}

[ "$(id -u)" = 0 ] || { echo "needs root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "debootstrap missing: scripts/setup.sh installs it" >&2; exit 2; }

cleanup() {
  for m in dev/pts dev proc sys; do
    mountpoint -q "$dest/$m" && umount -l "$dest/$m" || true
  done
}
trap cleanup EXIT
cleanup
if [ ! -f "$dest.base/etc/debian_version" ]; then
  echo "=== debootstrap bookworm into $dest.base"
  rm -rf "$dest.base"
  debootstrap --variant=minbase bookworm "$dest.base" "$mirror" > "$dest.debootstrap.log" 2>&1 ||
    { tail -n 20 "$dest.debootstrap.log"; rm -rf "$dest.base"; exit 1; }
fi
rm -rf "$dest"
cp -a "$dest.base" "$dest"
cp /etc/resolv.conf "$dest/etc/resolv.conf"
mount -t proc proc "$dest/proc"
mount -t sysfs sys "$dest/sys"
mount --bind /dev "$dest/dev"
mount --bind /dev/pts "$dest/dev/pts"

# The committed tree as a clone has it (no build folders, no stamps, no local changes).
mkdir -p "$dest/root/silkportrait"
git -C "$repo" archive HEAD | tar -x -C "$dest/root/silkportrait"
before=$(chroot "$dest" dpkg-query -W -f='${Package}\n' | wc -l)

echo "=== ./silkportrait in the fresh root"
start=$(date +%s.%N)
status=0
chroot "$dest" /bin/bash -c 'cd /root/silkportrait && ./silkportrait' > "$dest.run.log" 2>&1 || status=$?
end=$(date +%s.%N)
after=$(chroot "$dest" dpkg-query -W -f='${Package}\n' | wc -l)
tail -n 5 "$dest.run.log"
# The steps' ends from the files each leaves: the toolchain's package stamp, the JDK's (installed
# while the library builds), the host's jar.
tree="$dest/root/silkportrait"
mark() { [ -e "$1" ] && stat -c %.9Y "$1" || echo "$start"; }
awk -v a="$start" -v t="$(mark "$tree/.setup-stamp-build")" -v p="$(mark "$tree/.setup-stamp-run")" \
  -v j="$(mark "$tree/build-release/lib/silkportrait_app.jar")" -v b="$end" -v s="$status" -v n0="$before" \
  -v n1="$after" -v load="$(cut -d' ' -f1 /proc/loadavg)" -v cores="$(nproc)" 'BEGIN {
    printf "first retouch: %.1f s (exit %d): toolchain packages %.1f s, then side by side the JDK %.1f s and the build %.1f s (%.1f s after the JDK), retouch %.1f s\n",
           b - a, s, t - a, p - t, j - t, j - p, b - j
    printf "packages in the root: %d before, %d after; load average %s on %d cores\n", n0, n1, load, cores }'
exit $status
