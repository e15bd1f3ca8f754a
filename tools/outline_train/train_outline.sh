#!/usr/bin/env bash
# Retrains the contour model and writes it into outline/model/contour_model.bin.
#
#   tools/outline_train/train_outline.sh KIT WORK [--mouth]
#
# --mouth retrains the mouth alone (its shape models, the closed- and open-mouth classifiers, the
# mouth state) on top of the table in the repository, which keeps every other table: the open-mouth
# search learns from mouths at least 0.10 of their width open and the mouth state decides its last
# cutoff face by face. The shipped table's mouth was made so on the kit split by source.
#
# KIT: a finished data kit (tools/datakit/build_kit.sh WORK --wide); WORK: a work folder outside
# the repository. Needs a release build (scripts/test.sh release). Deterministic for a given kit:
# the faces of the training split (and their mirrored copies) in manifest order, fixed seeds;
# uses 3 threads, a few minutes. The faces are framed as the library's detector frames them: its
# default search (sp-detect) runs on the training photos first, and prep.py moves and scales each
# face's fitted square by the median relation of the detector's upright boxes to those squares.
# The trainer's engine check stops it if any classifier would
# score differently in the library than in training.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$3" = --mouth ]; } || { echo "usage: $0 KIT WORK [--mouth]" >&2; exit 2; }
kit=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
train="$repo/build-release/bin/sp-outline-train"
detect="$repo/build-release/bin/sp-detect"
[ -x "$train" ] && [ -x "$detect" ] || { echo "build first: scripts/test.sh release" >&2; exit 2; }
/usr/bin/python3 "$here/prep.py" "$kit" train --photos > "$work/train_photos.txt"
# many photos per process, as a host loads them; the order of the photos is kept
xargs -d '\n' -n 40 "$detect" < "$work/train_photos.txt" > "$work/train_detections.txt"
/usr/bin/python3 "$here/prep.py" "$kit" train --detections "$work/train_detections.txt" > "$work/train.tsv"
echo "kit $kit: $(wc -l < "$work/train.tsv") training faces with their mirrored copies"
extra=()
if [ $# -eq 3 ]; then
  cp "$repo/outline/model/contour_model.bin" "$work/base_model.bin"
  extra=(opengap=0.10 statewindow=1 "base=$work/base_model.bin" only=mouth)
fi
"$train" "$work/train.tsv" "$work/contour_model.bin" seed=1 threads=3 perturb=3 negatives=5 features=400 spread=1.6 \
  "${extra[@]}"
cp "$work/contour_model.bin" "$repo/outline/model/contour_model.bin"
echo "wrote outline/model/contour_model.bin ($(stat -c %s "$repo/outline/model/contour_model.bin") bytes)"
