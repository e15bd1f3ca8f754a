#!/usr/bin/env bash
# Makes the JPEG files of the decoder's peer comparison in OUTDIR: every sampling, progressive
# with and without successive approximation, several sequential scans, restart intervals,
# optimised tables, qualities 5 to 100, odd sizes and a 12-megapixel photo-like image. The
# source is a deterministic plasma image made with ImageMagick, so nothing large is committed.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
[ -f done ] && exit 0
for t in cjpeg jpegtran convert; do command -v $t >/dev/null || { echo "missing $t" >&2; exit 3; }; done

convert -seed 7 -size 640x480 plasma:fractal -blur 0x0.7 -attenuate 0.4 +noise Gaussian src.ppm
convert src.ppm -crop 1x1+100+100 +repage s1x1.ppm
convert src.ppm -crop 7x9+13+21 +repage s7x9.ppm
convert src.ppm -crop 33x17+200+50 +repage s33x17.ppm
convert src.ppm -resize '4097x3!' s4097x3.ppm
convert src.ppm -resize '4000x3000!' -attenuate 0.6 +noise Gaussian photo.ppm

cat > noapprox.scans <<'S'
0,1,2: 0-0, 0, 0;
0: 1-5, 0, 0;
2: 1-63, 0, 0;
1: 1-63, 0, 0;
0: 6-63, 0, 0;
S
cat > separate.scans <<'S'
0: 0-63, 0, 0;
1: 0-63, 0, 0;
2: 0-63, 0, 0;
S
cat > dcsep.scans <<'S'
0: 0-0, 0, 1;
1: 0-0, 0, 0;
2: 0-0, 0, 0;
0: 1-63, 0, 0;
1: 1-63, 0, 0;
2: 1-63, 0, 0;
0: 0-0, 1, 0;
S

c() { cjpeg "${@:2}" > "$1.jpg"; }
c s444 -sample 1x1 src.ppm
c s422 -sample 2x1 src.ppm
c s420 -sample 2x2 src.ppm
c s440 -sample 1x2 src.ppm
c s411 -sample 4x1 src.ppm
c grey -grayscale src.ppm
for q in 5 10 25 50 75 90 95 100; do c q$q -quality $q src.ppm; done
c q100_444 -quality 100 -sample 1x1 src.ppm
c optimize -optimize src.ppm
c restart_row -restart 1 src.ppm
c restart_5b -restart 5B -sample 1x1 src.ppm
c prog_sa -progressive src.ppm
c prog_sa_444 -progressive -sample 1x1 -quality 95 src.ppm
c prog_sa_422 -progressive -sample 2x1 src.ppm
c prog_grey -progressive -grayscale src.ppm
c prog_nosa -scans noapprox.scans src.ppm
c prog_dcsep -scans dcsep.scans src.ppm
c prog_restart -progressive -restart 3B src.ppm
c multiscan -scans separate.scans src.ppm
c odd1x1_420 s1x1.ppm
c odd1x1_444 -sample 1x1 s1x1.ppm
c odd1x1_prog -progressive s1x1.ppm
c odd7x9_420 s7x9.ppm
c odd7x9_422 -sample 2x1 s7x9.ppm
c odd7x9_411 -sample 4x1 s7x9.ppm
c odd7x9_prog -progressive s7x9.ppm
c odd33x17_440 -sample 1x2 s33x17.ppm
c odd33x17_411 -sample 4x1 -progressive s33x17.ppm
c odd4097x3_420 s4097x3.ppm
c odd4097x3_prog -progressive s4097x3.ppm
c odd4097x3_grey -grayscale s4097x3.ppm
c photo12mp -quality 90 photo.ppm
jpegtran -progressive s420.jpg > tran_prog.jpg
jpegtran -optimize s422.jpg > tran_opt.jpg
jpegtran -restart 2 s444.jpg > tran_restart.jpg
jpegtran -grayscale s420.jpg > tran_grey.jpg
convert src.ppm -quality 70 -sampling-factor 2x1 im_422.jpg
convert src.ppm -quality 80 -sampling-factor 1x1 im_444.jpg
convert src.ppm -quality 85 -interlace JPEG im_prog.jpg
convert s7x9.ppm -quality 60 -interlace JPEG im_prog_7x9.jpg
rm -f ./*.ppm ./*.scans
touch done
