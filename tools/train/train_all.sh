#!/usr/bin/env bash
# Retrains every cascade table of face detection and writes them into models/ as sources.
#
#   tools/train/train_all.sh KIT WORK [--leave-fold N] [--mined] [TABLE ...]
#
# --leave-fold N trains without the photos of training fold N (tools/train/prep.py), for choosing
# settings on that fold: the tables stay in WORK/out and models/ is not written.
# --mined: the frontal verification table (afFaceModelTable) is not boosted from OpenCV's cascade
# again; its checked-in first 25 stages are kept and two stages are boosted after them against the
# verifier's own windows of its false faces on the kit's faceless training pictures (below).
# TABLE: retrain and write only these tables (their symbols, e.g. afFaceModelTable); a derived
# mirror is trained with the table it mirrors. Without, every table is retrained and written.
# KIT: a finished data kit (the folder holding manifest.jsonl, made by tools/datakit/build_kit.sh);
# WORK: a work folder outside the repository. Needs a release build (build-release/bin/sp-train,
# scripts/test.sh release), Debian's opencv-data, netpbm and python3-scipy (scripts/packages/train.txt).
# The turned tables are trained from turned faces synthesised from the kit's mesh3d.jsonl (the face
# mesh's depths); kits labelled by dlib alone have none, and then the shipped turned tables are kept
# as they are (the script says so).
# Deterministic for a given kit: every run uses the seeds and settings below, which each table
# records with the kit's manifest hash. Uses at most 3 threads; takes a few minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# -ge 2 ] || { echo "usage: $0 KIT WORK [--leave-fold N] [--mined] [TABLE ...]" >&2; exit 2; }
kit=$(cd "$1" && pwd)
mkdir -p "$2/out"
work=$(cd "$2" && pwd)
shift 2
leave=()
mined=0
while [ $# -gt 0 ]; do
  case $1 in
    --leave-fold)
      [ $# -ge 2 ] || { echo "--leave-fold needs a fold" >&2; exit 2; }
      leave=(--leave-fold "$2")
      shift 2 ;;
    --mined) mined=1; shift ;;
    *) break ;;
  esac
done
only=("$@")
all_tables=(afFaceModelTable afSmallFaceSparseModelTable afFaceModelTableRoll30 afFaceModelTableRolln30
  afFaceSparseModelTableRoll30 afFaceSparseModelTableRolln30 afFaceModelTableyaw60 afFaceModelTableyawn60
  afFaceSparseModelTableyaw60 afFaceSparseModelTableyawn60 afFaceModel afNoseModel afMouthModel
  cascade_open_eye_jollybase)
for t in "${only[@]}"; do
  printf '%s\n' "${all_tables[@]}" | grep -qx -- "$t" || { echo "no table $t" >&2; exit 2; }
done
wanted() {  # NAME...: whether any of these tables is to be retrained
  [ ${#only[@]} -eq 0 ] && return 0
  local t u
  for t in "$@"; do for u in "${only[@]}"; do [ "$t" = "$u" ] && return 0; done; done
  return 1
}
bin="$repo/build-release/bin"
train="$bin/sp-train"
[ -x "$train" ] || { echo "build first: scripts/test.sh release" >&2; exit 2; }
haar=/usr/share/opencv4/haarcascades
out="$work/out"

hash=$(python3 "$here/prep.py" "$kit" "$work" "${leave[@]}")
list="$work/list.tsv"
echo "kit $kit manifest sha256 $hash"

# OpenCV's stump cascades (opencv-data, Intel open-source licence) as starting points.
python3 "$here/opencv_stumps.py" "$haar/haarcascade_frontalface_alt.xml" > "$work/alt.txt"
python3 "$here/opencv_stumps.py" "$haar/haarcascade_profileface.xml" > "$work/profileface.txt"
notice() {  # the licence comment at the head of an OpenCV cascade file
  sed -n '/<!--/,/-->/p' "$1" | sed -e 's/<!--//' -e 's/-->//' -e 's/^ *//' | sed -e '/./,$!d'
}
notice "$haar/haarcascade_frontalface_alt.xml" > "$work/alt_notice.txt"
notice "$haar/haarcascade_profileface.xml" > "$work/profileface_notice.txt"

common=(kit="$hash" threads=3)
# Frontal LUT Haar cascade: OpenCV's frontalface_alt converted stump by stump, and three stages
# boosted after it: positives are the windows the converted stages pass round each training face
# (posmine), negatives the windows the cascade so far passes on every faceless training picture
# and round the faces of the training photos (negfaces). Settings chosen on training fold 2
# (models/MODELS.md, "The verifier's four boosted stages" and "The verifier's stages boosted
# again"): a fourth stage of 50 features cut few more false faces there and made the box follow
# one decoder's rounding.
[ "$mined" = 0 ] && wanted afFaceModelTable && "$train" train "$list" lut frontal afFaceModelTable "$out" init="$work/alt.txt" origin=opencv-data/haarcascade_frontalface_alt.xml \
  stages=20,30,40 seed=4 pool=3000 minhit=0.998 smooth=3 negfaces=1 posmine=8 word0=416312 \
  notice="$work/alt_notice.txt" "${common[@]}"
# --mined: stages boosted after those 25 against what the whole verifier still gets wrong. The
# checked-in table cut to its first 25 stages (the step above's, trained on the kit named in its
# head) stands in the default detector (sp-detect, the build's other tables and settings) with the
# four mean margins scaled by 25/27 (frontal 8, rolled upright 9, mirrored vote below 10, skin check
# below 12), so that faces a loosened table lets through are negatives too, over the kit's faceless
# training pictures but those of the sources added for breadth (kept as unseen kinds), every fourth
# first, the first 1,920 of that order (every fourth and the next 56), each upright and turned by 90,
# 180 and 270 degrees (false_faces.py windows: 7,680 searches in batches of 60 pictures, 3 at once;
# a batch done is kept when the step is run again). The negatives are the verification windows
# that passed for every face it keeps (sp-detect --verified-windows), those the 25 stages pass as
# the trainer frames them; the positives the windows the 25 stages pass round each training face,
# each face and side one bag of which a stage keeps 5 windows for minhit of the faces. The 25
# stages are written again byte for byte. The list (neg_q.txt: the negatives of about a quarter of
# the pictures) is named in the table's head by its file name alone: the trainer runs beside it.
if [ "$mined" = 1 ] && wanted afFaceModelTable; then
  python3 "$here/false_faces.py" table "$repo/models/afFaceModelTable.cpp" "$work/verify_checked_in.bin"
  "$train" cut "$work/verify_checked_in.bin" "$work/verify_base.bin" 25
  /usr/bin/python3 "$here/false_faces.py" windows "$kit" "$bin/sp-detect" "$work/verify_base.bin" "$work/mined" \
    --pictures 1920 --jobs 3 "${leave[@]}"
  (cd "$work/mined" && "$train" train "$list" lut frontal afFaceModelTable "$out" base="$work/verify_base.bin" \
    origin="afFaceModelTable (22 stages converted from opencv-data/haarcascade_frontalface_alt.xml, 3 boosted on the kit)" \
    negwindows=neg_q.txt stages=20,30 seed=4 pool=3000 minhit=0.999 smooth=3 posmine=8 posbag=5 word0=416312 \
    notice="$work/alt_notice.txt" "${common[@]}")
fi
# The frontal screener and the rolled tables mine their negatives from the kit's first faceless
# photos: mined from the wallpapers added later as well, they did worse on the training split
# (models/MODELS.md), so those photos stay out of their mining.
firstneg=(negexclude=plasma-workspace-wallpapers)
# Frontal sparse cascade (face search), boosted on the kit.
wanted afSmallFaceSparseModelTable && "$train" train "$list" sparse frontal afSmallFaceSparseModelTable "$out" seed=1 \
  stages=3,10,15,20,30,40,52,65,75,85,90,100 pool=4000 minhit=0.998 smooth=3 windows=6 augment=4 word0=121928 \
  "${firstneg[@]}" "${common[@]}"

# Rolled view (about 30 degrees): frontal faces of the kit (and the LFW windows) turned in the
# window, boosted on the kit in both families; the mirrors (about -30 degrees) are derived. The LUT
# table stops at 8 stages: the frontal cascade checks every rolled face on its patch turned
# upright, and deeper rolled LUT tables do not leave the 32-bit target's 4 MiB detection pool room
# for the search on every kit photo.
if wanted afFaceModelTableRoll30 afFaceModelTableRolln30; then
"$train" train "$list" lut roll30 afFaceModelTableRoll30 "$out" seed=2 \
  stages=3,10,15,20,30,45,55,65 pool=3000 minhit=0.998 smooth=3 windows=6 augment=4 word0=444508 \
  "${firstneg[@]}" "${common[@]}"
"$train" train "$list" lut rolln30 afFaceModelTableRolln30 "$out" parent="$out/afFaceModelTableRoll30.bin" \
  origin=afFaceModelTableRoll30 "${common[@]}"
fi
if wanted afFaceSparseModelTableRoll30 afFaceSparseModelTableRolln30; then
"$train" train "$list" sparse roll30 afFaceSparseModelTableRoll30 "$out" seed=2 \
  stages=3,10,15,20,30,45,51,65,75,85,90,100,110 pool=4000 minhit=0.998 smooth=3 windows=6 augment=4 word0=145652 \
  "${firstneg[@]}" "${common[@]}"
"$train" train "$list" sparse rolln30 afFaceSparseModelTableRolln30 "$out" parent="$out/afFaceSparseModelTableRoll30.bin" \
  origin=afFaceSparseModelTableRoll30 "${common[@]}"
fi

# Turned view: OpenCV's profile cascade converted (the kit's turned faces, 15 to 35 degrees of
# 9 people, do not make a cascade that generalises), and its mirror.
# Its figures include the synthesised turned validation faces (below), framed the way the profile
# cascade frames a face (turnframe: measured on the synthesised training faces).
turned_tables=(afFaceModelTableyaw60 afFaceModelTableyawn60 afFaceSparseModelTableyaw60 afFaceSparseModelTableyawn60)
if ! wanted "${turned_tables[@]}"; then
  turned_tables=()
elif [ ! -f "$kit/mesh3d.jsonl" ]; then
  echo "no $kit/mesh3d.jsonl (no depths in this kit): the shipped turned tables stay as they are"
  turned_tables=()
else
turned="$work/turned"
/usr/bin/python3 "$repo/tools/datakit/turn_faces.py" --kit "$kit" --out "$turned" --split train --per-identity 40 \
  --direction -1 --seed 1
/usr/bin/python3 "$repo/tools/datakit/turn_faces.py" --kit "$kit" --out "$turned" --split val --copies 2 \
  --direction -1 --seed 1
lutframe=(turnframe=0.17,-0.12,1.375 synth="$turned/val.tsv" identities="$work/identities.txt")
"$train" train "$list" lut yaw60 afFaceModelTableyaw60 "$out" init="$work/profileface.txt" \
  origin=opencv-data/haarcascade_profileface.xml stages=0 word0=504260 notice="$work/profileface_notice.txt" \
  "${lutframe[@]}" "${common[@]}"
"$train" train "$list" lut yawn60 afFaceModelTableyawn60 "$out" parent="$out/afFaceModelTableyaw60.bin" \
  origin=afFaceModelTableyaw60 "${lutframe[@]}" "${common[@]}"

# Turned view, sparse: boosted on turned faces synthesised from the kit's training faces and their
# 3D mesh (tools/datakit/turn_faces.py: yaw 40 to 75 degrees, nose towards the picture's left as
# the profile cascade sees it; 40 per training person), framed by the kit's box. The settings
# (synthesised faces alone, 8 copies, LUT smoothing 6) and the depth were chosen on
# four training people held out of boosting (the run into heldout/): the deepest stage keeping
# at least 0.85 of their synthesised faces (7; boosting on every person stops after 5). The mirror
# is derived.
turnedsrc=(synth="$turned/train.tsv,$turned/val.tsv" identities="$work/identities.txt" real=0 augment=8 seed=3
  pool=4000 minhit=0.998 smooth=6 word0=169792)
mkdir -p "$work/heldout"
"$train" train "$list" sparse yaw60 afFaceSparseModelTableyaw60 "$work/heldout" "${turnedsrc[@]}" \
  stages=3,10,15,20,30,45,55,65,67,85,90,100,110,120 holdids=bieber,clooney,hepburn,opencv_227943776 "${common[@]}"
"$train" train "$list" sparse yaw60 afFaceSparseModelTableyaw60 "$out" "${turnedsrc[@]}" stages=3,10,15,20,30,45,55 \
  "${common[@]}"
"$train" train "$list" sparse yawn60 afFaceSparseModelTableyawn60 "$out" parent="$out/afFaceSparseModelTableyaw60.bin" \
  origin=afFaceSparseModelTableyaw60 synth="$turned/val.tsv" identities="$work/identities.txt" "${common[@]}"
fi

# The feature base's face cascade (stump layout): the first 12 stages of the same OpenCV cascade.
wanted afFaceModel && "$train" fbconvert "$list" "$work/alt.txt" afFaceModel "$out" stages=12 kit="$hash" \
  origin=opencv-data/haarcascade_frontalface_alt.xml notice="$work/alt_notice.txt"

# The feature base's open-eye, nose and mouth cascades, boosted in the framing the feature search
# reads them: every training face cut out as the search cuts it, the eye-centre engine's 68 x 68
# work images and the nose and mouth frames placed from the eyes, every window of the search's
# scan grid labelled by where the search would put the eye or the part for it (sp-train eyetrain,
# partsearch; faces of the widened kit's synthesised photos included). The stage count is chosen
# on four training people held out of boosting (the runs into heldout/): the first stage at which
# the library's search places their eyes or parts within 0.10 of the inter-ocular distance most
# often (search_depth.py); the tables ship boosted on every training person to that count.
holdids=bieber,clooney,hepburn,opencv_227943776
searchtrain() {  # COMMAND KIND... NAME MOST-FEATURES-PER-STAGE SETTINGS...
  local cmd=$1 kind=$2 name=$3 stages=$4 n
  shift 4
  "$train" "$cmd" "$list" $kind "$name" "$work/heldout" stages="$stages" holdids="$holdids" "$@" "${common[@]}"
  n=$(python3 "$here/search_depth.py" "$work/heldout/$name.txt")
  # Deterministic: the first n stages are those that boosting every stage would give.
  "$train" "$cmd" "$list" $kind "$name" "$out" stages="$(echo "$stages" | cut -d, -f"1-$n")" "$@" "${common[@]}"
}
wanted cascade_open_eye_jollybase && searchtrain eyetrain "" cascade_open_eye_jollybase 5,10,20,30,40,50,60,70 copies=5
wanted afNoseModel && searchtrain partsearch nose afNoseModel 7,10,16,22,28,38,54,74
wanted afMouthModel && searchtrain partsearch mouth afMouthModel 6,10,15,20,25,30,40,50,60,70 posr=0.04 negr=0.12 sizemin=0.6 sizemax=1.6 \
  copies=5

# The detector's way of running the frontal pair, against OpenCV's alt2 on the same images.
# (only when both tables were retrained here)
if [ -f "$out/afSmallFaceSparseModelTable.bin" ] && [ -f "$out/afFaceModelTable.bin" ]; then
"$train" detect "$list" "$out/afSmallFaceSparseModelTable.bin" "$out/afFaceModelTable.bin" neighbours=2 \
  > "$work/detect_frontal.txt"
python3 "$repo/tools/datakit/eval_detect.py" "$kit/detect_truth_val.jsonl" "$work/detect_frontal.txt" \
  | tee "$out/detect_frontal.score"
fi

for t in afFaceModelTable afSmallFaceSparseModelTable afFaceModelTableRoll30 afFaceModelTableRolln30 \
  afFaceSparseModelTableRoll30 afFaceSparseModelTableRolln30 "${turned_tables[@]}" \
  afFaceModel afNoseModel afMouthModel cascade_open_eye_jollybase; do
  if wanted "$t" && [ ${#leave[@]} -eq 0 ]; then cp "$out/$t.cpp" "$repo/models/$t.cpp"; fi
done
if [ ${#leave[@]} -eq 0 ]; then
  echo "tables written to $repo/models; figures in $out/*.txt"
else
  echo "trained without fold ${leave[1]}: tables in $out (models/ unchanged); figures in $out/*.txt"
fi
