// The eyes of an upright face near the photo's top edge, looked for a second time.
//
// The detector frames the part of a face that the photo holds: a face cut by the top edge through
// the forehead gets a box lower than the whole face (its top still inside the photo), so its eyes
// lie higher in the box than in a whole face. The feature search looks for them where a whole
// face has them, finds a dark band lower down (the lower lids, the cheeks' shadow) and the outline
// is placed there. Here the eye-centre engine runs once more on the box's top square moved up (a
// fifth of the box, then a tenth, then three tenths; the rows above the photo repeat its first
// row), where a cut face's eyes lie as in a whole one; only a pair that its cascade found (not
// the dark-band guess) counts. The outline access compares it with the fitted outline's eyes and
// notes what it made of them beside the context (face_notes.cpp); the pipeline places the eye steps
// of a face whose box reaches the top edge by that note.
//
// A face cut by a side edge is framed likewise: its box holds the part of the face in the photo,
// so the eye nearer the edge lies nearer the box's side than in a whole face, and the feature
// search may find the other eye twice (the outline then starts from the box's default, its near
// eye on the nose bridge). The same engine then runs on the box's square moved out past that side
// (the columns beyond the photo repeating its first or last). On a small face (a box under a
// hundred pixels or so) the cascade mostly finds no pair there: such a face's box is tight, so its
// eyes fill more of the square than the cascade's few window sizes take, and the square holds few
// pixels. When none of the three looks finds a pair, they are made once more on the square widened
// by a fifth of the box (a tenth on every side) and sampled at 200 pixels a side or more, each
// photo pixel then repeated; a pair found so is told apart from the first looks' pairs.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "aff_engines.h"
#include "aff_pipeline.h"
#include "mpbase.h"

namespace {

// The grey square the engine searches is at most this many pixels a side (nearest sampling).
constexpr MLong kMaxSide = 400;
// The widened look: the square's side in % of the box's width, and the fewest pixels a side it is
// sampled at (chosen on the kit's validation faces cut by a side: widening by 10 to 40 % and
// sampling at 150 to 400 pixels, a fifth and 200 found the most pairs that put the eyes right).
constexpr MLong kWidePercent = 120;
constexpr MLong kWideMinSide = 200;

MLong Clamp(MLong v, MLong n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// The box's top square, widened to percent % of the box's width about its middle, moved up by lift
// rows and right by shift columns (left when negative), sampled into a side x side grey square
// (rows and columns beyond the photo repeat its nearest), searched by the engine: 1 and the eyes
// when its cascade found a level pair side by side in the photo.
MLong LookOnce(EyeCenterEngine *engine, MByte *grey, MLong side, const MByte *yuyv, MLong width, MLong height,
               MLong pitch, const MRECT &box, MLong percent, MLong lift, MLong shift, MPOINT eyes[2]) {
  const MLong bw = box.right - box.left;
  const MLong fw = static_cast<MLong>(static_cast<MInt64>(bw) * percent / 100);  // the square's side in the photo
  const MLong grown = (fw - bw) / 2;
  const MLong top = box.top - grown - lift;     // the square's first row, above the photo for a face near the top
  const MLong left = box.left - grown + shift;  // its first column, beyond a side for a face near that side
  for (MLong j = 0; j < side; ++j) {
    const MLong y = Clamp(top + static_cast<MLong>(static_cast<MInt64>(j) * fw / side), height);
    const MByte *row = yuyv + static_cast<MInt64>(y) * pitch;
    for (MLong i = 0; i < side; ++i) {
      const MLong x = Clamp(left + static_cast<MLong>(static_cast<MInt64>(i) * fw / side), width);
      grey[j * side + i] = row[2 * x];
    }
  }
  ASVLOFFSCREEN img;
  std::memset(&img, 0, sizeof img);
  img.u32PixelArrayFormat = 0x701;
  img.i32Width = side;
  img.i32Height = side;
  img.ppu8Plane[0] = grey;
  img.pi32Pitch[0] = side;
  const MRECT face = {0, 0, side - 1, side - 1};
  const MLong upright = 1;
  const EyeCenterFaces faces = {&face, &upright, 1};
  EyeCenterResult r;
  std::memset(&r, 0, sizeof r);
  if (ZV_JOLLYBASE_EyeCenterLocation(engine, &img, &faces, &r) != 0 || r.records == nullptr ||
      r.records[0].count != 2)
    return 0;
  const EyeCenterRecord &rec = r.records[0];
  // The dark-band guess gives 1 x 1 boxes: only the cascade's own finds count.
  if (rec.eye[0][2] <= 1 || rec.eye[1][2] <= 1) return 0;
  MPOINT c[2];
  for (int k = 0; k < 2; ++k) {
    const MLong cx = rec.eye[k][0] + (rec.eye[k][2] >> 1), cy = rec.eye[k][1] + (rec.eye[k][3] >> 1);
    c[k] = {left + static_cast<MLong>(static_cast<MInt64>(cx) * fw / side),
            top + static_cast<MLong>(static_cast<MInt64>(cy) * fw / side)};
  }
  if (c[1].x < c[0].x) std::swap(c[0], c[1]);
  // A pair: both in the photo, side by side (a fifth of the square apart or more) and level (an
  // eighth of the square or less between their heights).
  if (c[0].y < 0 || c[1].y < 0 || c[0].x < 0 || c[1].x >= width || c[1].x - c[0].x < fw / 5 ||
      std::abs(c[1].y - c[0].y) > fw / 8)
    return 0;
  eyes[0] = c[0];
  eyes[1] = c[1];
  return 1;
}

// The looks with the square moved by a fifth of the box, then a tenth and three tenths (how much of
// the face the edge cut is not known): up (toward 0) or toward a side edge (toward -1 left, 1
// right). The first whose cascade finds a pair counts: 1. Toward a side, when none does, the same
// looks on the widened square, finer sampled: 2 for a pair found there.
MLong Look(MHandle pool, const MByte *yuyv, MLong width, MLong height, MLong pitch, const MRECT *box, MLong toward,
           MPOINT eyes[2]) {
  if (pool == nullptr || yuyv == nullptr || box == nullptr || eyes == nullptr || width <= 0 || height <= 0)
    return 0;
  if (!AFF_LINKED(ZV_JOLLYBASE_InitialEngine) || !AFF_LINKED(ZV_JOLLYBASE_EyeCenterLocation) ||
      !AFF_LINKED(ZV_JOLLYBASE_UnInitialEngine))
    return 0;
  const MLong fw = box->right - box->left;
  if (fw < 20 || box->left < 0 || box->right >= width) return 0;
  const MLong side = fw < kMaxSide ? fw : kMaxSide;
  const MLong wideSide = side < kWideMinSide ? kWideMinSide : side;
  const MLong most = toward == 0 ? side : wideSide;  // the largest square searched
  MByte *grey = static_cast<MByte *>(MMemAlloc(pool, most * most));
  if (grey == nullptr) return 0;
  MLong found = 0;
  EyeCenterEngine *engine = nullptr;
  if (ZV_JOLLYBASE_InitialEngine(pool, &engine) == 0 && engine != nullptr) {
    for (MLong move : {fw / 5, fw / 10, 3 * fw / 10}) {
      found = toward == 0 ? LookOnce(engine, grey, side, yuyv, width, height, pitch, *box, 100, move, 0, eyes)
                          : LookOnce(engine, grey, side, yuyv, width, height, pitch, *box, 100, 0, toward * move, eyes);
      if (found != 0) break;
    }
    for (MLong move : {fw / 5, fw / 10, 3 * fw / 10}) {
      if (found != 0 || toward == 0) break;
      if (LookOnce(engine, grey, wideSide, yuyv, width, height, pitch, *box, kWidePercent, 0, toward * move, eyes) != 0)
        found = 2;
    }
    ZV_JOLLYBASE_UnInitialEngine(engine);
  }
  MMemFree(pool, grey);
  return found;
}

}  // namespace

extern "C" MLong aff_top_edge_eyes(MHandle pool, const MByte *yuyv, MLong width, MLong height, MLong pitch,
                                   const MRECT *box, MPOINT eyes[2]) {
  return Look(pool, yuyv, width, height, pitch, box, 0, eyes);
}

extern "C" MLong aff_side_edge_eyes(MHandle pool, const MByte *yuyv, MLong width, MLong height, MLong pitch,
                                    const MRECT *box, MLong toward, MPOINT eyes[2]) {
  if (toward != -1 && toward != 1) return 0;
  return Look(pool, yuyv, width, height, pitch, box, toward, eyes);
}
