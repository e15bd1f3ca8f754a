#!/usr/bin/env bash
# The main command as a whole process beside `djpeg | cjpeg -quality 90` (libjpeg-turbo's tools,
# one decode and one encode of the same photograph), both pinned to one processor and taking
# turns, each run timed by the system's accounting of the finished process (/usr/bin/time: user
# and system time, wall time, peak resident memory).
#
# bench/host/main_command_bench.sh [RUNS] [CPU] [OTHER_TREE]     (defaults: 11 runs, processor 3)
#
# Two rows: the 12.3 MP photograph bench_save_big makes (the sample portrait twice, two faces)
# with every effect (the nine bundled looks one after another), and samples/grace_hopper.jpg with
# the default look. Prints each command's median with the range over the runs, and the ratio of
# the main command's processor time to the peer's, pair by pair (median and range). With
# OTHER_TREE (another clone or work tree of the repository with its own build-release, such as
# one at main), that tree's main command takes its turn between ours and the peer on the same
# photographs, and the ratio of our processor time to its is printed pair by pair too. Needs
# build-release with bench_save_big (scripts/test.sh release builds it) and djpeg, cjpeg.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-11}
cpu=${2:-3}
other=${3:-}
build="$root/build-release"
[ -z "$other" ] || [ -x "$other/silkportrait" ] || { echo "main_command_bench: no main command in $other" >&2; exit 2; }
for tool in djpeg cjpeg taskset /usr/bin/time python3; do
  command -v "$tool" > /dev/null || { echo "main_command_bench: $tool is missing" >&2; exit 2; }
done
[ -x "$build/bin/bench_save_big" ] || { echo "main_command_bench: build $build/bin/bench_save_big first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The photograph: bench_save_big writes it as it starts (no benchmark run here).
TMPDIR="$work" "$build/bin/bench_save_big" --benchmark_filter='^$' > "$work/made.log" 2>&1 || true
big="$work/sp_save_big_bench/photo12mp.jpg"
[ -s "$big" ] || { cat "$work/made.log" >&2; echo "main_command_bench: no photograph made" >&2; exit 1; }
cat "$root"/looks/*.txt > "$work/every_effect.txt"

# time_run FILE CMD...: one run pinned to the processor, its figures appended to FILE.
time_run() {
  local file=$1
  shift
  /usr/bin/time -f "%U %S %e %M" -o "$work/one" taskset -c "$cpu" "$@" > /dev/null 2>&1 ||
    { echo "main_command_bench: failed: $*" >&2; exit 1; }
  cat "$work/one" >> "$file"
}

# row NAME PHOTO ARGS...: the main command on PHOTO with ARGS against the peer on PHOTO (and the
# other tree's main command, when one is given).
row() {
  local name=$1 photo=$2
  shift 2
  local ours=("$root/silkportrait" "$photo" "$@" -o "$work/out.jpg" --compare "$work/cmp.png")
  local theirs=("$other/silkportrait" "$photo" "$@" -o "$work/other.jpg" --compare "$work/other.png")
  local peer=(sh -c "djpeg '$photo' | cjpeg -quality 90 > '$work/peer.jpg'")
  rm -f "$work/a" "$work/b" "$work/c"
  : > "$work/c"
  "${ours[@]}" > /dev/null 2>&1 # a warm-up each: the build's check, the class archive, the file cache
  [ -z "$other" ] || "${theirs[@]}" > /dev/null 2>&1
  "${peer[@]}"
  for ((i = 0; i < runs; ++i)); do
    time_run "$work/a" "${ours[@]}"
    [ -z "$other" ] || time_run "$work/c" "${theirs[@]}"
    time_run "$work/b" "${peer[@]}"
  done
  python3 - "$name" "$work/a" "$work/b" "$work/c" "$other" << 'EOF'
import statistics, sys
name, a, b = sys.argv[1], [list(map(float, l.split())) for l in open(sys.argv[2])], [list(map(float, l.split())) for l in open(sys.argv[3])]
c, other = [list(map(float, l.split())) for l in open(sys.argv[4])], sys.argv[5]
def fig(v, unit=''):
    return '%.3f%s (%.3f to %.3f)' % (statistics.median(v), unit, min(v), max(v))
def cpu(r): return r[0] + r[1]
ratio = [cpu(x) / max(cpu(y), 1e-3) for x, y in zip(a, b)]
print('%s, %d runs each, taking turns:' % (name, len(a)))
print('  main command: processor %s s, wall %s s, peak %.0f MiB' % (fig([cpu(r) for r in a]), fig([r[2] for r in a]), statistics.median(r[3] for r in a) / 1024))
print('  djpeg | cjpeg -quality 90: processor %s s, wall %s s' % (fig([cpu(r) for r in b]), fig([r[2] for r in b])))
print('  ratio of processor times, pair by pair: %s' % fig(ratio))
if c:
    print('  main command of %s: processor %s s, wall %s s, peak %.0f MiB' % (other, fig([cpu(r) for r in c]), fig([r[2] for r in c]), statistics.median(r[3] for r in c) / 1024))
    print('  ours against it, processor, pair by pair: %s' % fig([cpu(x) / max(cpu(y), 1e-3) for x, y in zip(a, c)]))
EOF
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); pinned to processor $cpu${other:+; taking turns with $other}"
row "12.3 MP photograph, two faces, every effect" "$big" --look "$work/every_effect.txt"
row "samples/grace_hopper.jpg, the default look" "$root/samples/grace_hopper.jpg"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
