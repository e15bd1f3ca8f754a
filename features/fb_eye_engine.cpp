// The eye-centre location engine: both eyes of each face from the open-eye cascade run on two
// overlapping three-quarter regions of the face (the second mirrored), with a dark-band
// clustering of the eye band when either eye is not found.
#include <cstring>

#include "fb_eye.h"
#include "fb_feature.h"
#include "fb_imgproc.h"
#include "mpbase.h"

extern "C" {
// Weak references: when no table is linked, the address of the size is null, and engine creation
// at 882 refuses to start.
extern const MByte cascade_open_eye_jollybase[] __attribute__((weak));
extern const MLong cascade_open_eye_jollybase_bytes __attribute__((weak));
}

namespace {

constexpr MLong kProbeBytes = 306176;  // what a search needs at most, checked once at creation
// Applied to the cascade for each face at 926 and restored at 961, so the loaded stage count
// survives every call.
constexpr MLong kEngineStages = 8;     // stages the engine runs of the open-eye cascade
// The fallback band is resampled to this size. Its cluster centres are mapped back at 769 by B/100
// on both axes.
constexpr MLong kBandW = 100, kBandH = 45;
// Bounds the stack arrays of the row-blend path. Wider destinations go through the per-pixel path
// instead.
constexpr MLong kBlendMax = 256;  // the widest destination sampled through the row blend
constexpr MLong kClusterRounds = 100;  // the two-centre clustering settles in a few rounds

// The pixel formats ZV_JOLLYBASE_EyeCenterLocation accepts at 903.
bool format_accepted(MDWord f) {
  switch (f) {
    case 0x101: case 0x105: case 0x201: case 0x204: case 0x302: case 0x501: case 0x503: case 0x504:
    case 0x601: case 0x701: case 0x801:
      return true;
    default:
      return false;
  }
}

// The largest detection (first of equal areas) as x, y, width, height; false when none.
bool largest(const AfSeq *seq, MLong *r) {
  if (seq == nullptr || seq->total < 1) return false;
  MInt64 best = -1;
  for (MLong i = 0; i < seq->total; i++) {
    const auto *o = static_cast<const EclResult *>(afGetSeqElem(seq, i, nullptr));
    const MInt64 area = MInt64(o->width) * o->height;
    if (area > best) {
      best = area;
      r[0] = o->x, r[1] = o->y, r[2] = o->width, r[3] = o->height;
    }
  }
  return true;
}

// Maps a detection (work x, its y, size dw x dh) of the region (x0, y0, w, h) back into the image.
void map_eye(MLong o, MLong x0, MLong y0, MLong w, MLong h, MLong cx, MLong cy, MLong dw, MLong dh, MLong *out) {
  // The 16.16 ratios of the region size to ECL_WORK_SIZE. kw2 and kh2 swap the roles for the
  // quarter-turned orientations, where a work column runs along the region's height. For a region
  // twice ECL_WORK_SIZE wide, kw = 131072, and a work x of 10 maps to 20.
  const MLong kw = MLong((MInt64(w) << 16) / ECL_WORK_SIZE), kh = MLong((MInt64(h) << 16) / ECL_WORK_SIZE);
  const MLong kw2 = MLong((MInt64(h) << 16) / ECL_WORK_SIZE), kh2 = MLong((MInt64(w) << 16) / ECL_WORK_SIZE);
  auto m = [](MLong v, MLong k) { return MLong((MInt64(v) * k) >> 16); };
  // Each case inverts the sampling of ecl_afResizeColorTran for the same orientation. In case 2
  // work columns count up from the region's bottom, in case 3 work rows count in from its right
  // edge, and in case 4 both axes run backwards. Any other orientation is mapped directly.
  switch (o) {
    case 2:
      out[0] = x0 + m(cy, kh2), out[1] = y0 + h - m(dw, kw2) - m(cx, kw2);
      out[2] = m(dh, kh2), out[3] = m(dw, kw2);
      break;
    case 3:
      out[0] = x0 + w - m(dh, kh2) - m(cy, kh2), out[1] = y0 + m(cx, kw2);
      out[2] = m(dh, kh2), out[3] = m(dw, kw2);
      break;
    case 4:
      out[0] = x0 + w - m(cx, kw) - m(dw, kw), out[1] = y0 + h - m(cy, kh) - m(dh, kh);
      out[2] = m(dw, kw), out[3] = m(dh, kh);
      break;
    default:
      out[0] = x0 + m(cx, kw), out[1] = y0 + m(cy, kh);
      out[2] = m(dw, kw), out[3] = m(dh, kh);
      break;
  }
  out[2] &= 0xFFFF;
  out[3] &= 0xFFFF;
}

// Dark-band fallback: both eye points from a two-centre clustering of the band's dark-line
// response. MERR_NO_MEMORY when its images cannot be made.
MRESULT band_fallback(MHandle hMem, const ASVLOFFSCREEN *image, MLong left, MLong top, MLong W, MLong H, MLong o,
                      EyeCenterRecord *rec) {
  // The band spans the middle four fifths of the face's width and rows 4/25 to 13/25 of its
  // height. A 200 x 200 face gives a 160 x 72 band starting 20 right and 32 down from its corner.
  const MLong bx = left + W / 10, by = top + 4 * H / 25, B = 4 * W / 5, bh = 9 * H / 25;
  AfImage *g = JOLLYBASE_ecl_afCreateImage(kBandW, kBandH, AF_DEPTH_8U, 1, hMem);
  AfImage *n = JOLLYBASE_ecl_afCreateImage(kBandW, kBandH, AF_DEPTH_8U, 1, hMem);
  AfImage *sum = JOLLYBASE_ecl_afCreateImage(kBandW + 1, kBandH + 1, AF_DEPTH_32S, 1, hMem);
  auto *R = static_cast<MLong *>(JOLLYBASE_ecl_afAlloc(MDWord(4 * kBandW * kBandH), hMem));
  MRESULT res = MOK;
  // An empty band is reported as MERR_NO_MEMORY as well.
  if (g == nullptr || n == nullptr || sum == nullptr || R == nullptr || B < 1 || bh < 1) {
    res = MERR_NO_MEMORY;
  } else {
    ecl_afResizeColorTran(image, g, bx, by, B, bh, 0, o);
    JOLLYBASE_ecl_afIntegral(g, sum, nullptr);
    const MLong stride = sum->widthStep / 4;
    const auto *I = reinterpret_cast<const MLong *>(sum->imageData);
    // The sum over columns x0..x1-1 and rows y0..y1-1, read from the integral image.
    auto box = [&](MLong x0, MLong y0, MLong x1, MLong y1) {
      return I[y1 * stride + x1] - I[y0 * stride + x1] - I[y1 * stride + x0] + I[y0 * stride + x0];
    };
    MLong m = 0;
    for (MLong y = 4; y <= 42; y++)
      for (MLong x = 2; x <= 97; x++) {
        // Two rows above plus two rows below, minus twice the two middle rows, each over four
        // columns. The response is positive where a horizontal line is darker than its
        // surroundings. The loop bounds keep every corner inside the 101 x 46 integral image.
        const MLong v = box(x - 2, y - 4, x + 2, y - 2) + box(x - 2, y, x + 2, y + 2) - 2 * box(x - 2, y - 2, x + 2, y);
        if (v > 0) {
          R[(y - 1) * kBandW + x] = v;
          if (v > m) m = v;
        }
      }
    for (MLong y = 0; y < kBandH; y++)
      for (MLong x = 0; x < kBandW; x++) {
        // Scales the responses to 0..254 by the largest one. With m = 1000, a response of 500
        // becomes 127.
        MLong v = MLong(MInt64(R[y * kBandW + x]) * 255 / (m + 1));
        n->imageData[y * n->widthStep + x] = MByte(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    // The two centres start a quarter and three quarters across the middle row, at (25, 22) and
    // (75, 22).
    MLong c[2][2] = {{kBandW / 4, kBandH / 2}, {3 * kBandW / 4, kBandH / 2}};
    for (MLong round = 0; round < kClusterRounds; round++) {
      MInt64 sx[2] = {0, 0}, sy[2] = {0, 0}, sw[2] = {0, 0};
      for (MLong y = 0; y < kBandH; y++)
        for (MLong x = 0; x < kBandW; x++) {
          const MLong wgt = n->imageData[y * n->widthStep + x];
          // Each pixel joins the nearer centre by L1 distance, with ties going to the second. Its
          // weight is its scaled response.
          const MLong d0 = (x > c[0][0] ? x - c[0][0] : c[0][0] - x) + (y > c[0][1] ? y - c[0][1] : c[0][1] - y);
          const MLong d1 = (x > c[1][0] ? x - c[1][0] : c[1][0] - x) + (y > c[1][1] ? y - c[1][1] : c[1][1] - y);
          const int k = d0 < d1 ? 0 : 1;
          sx[k] += MInt64(wgt) * x, sy[k] += MInt64(wgt) * y, sw[k] += wgt;
        }
      bool same = true;
      for (int k = 0; k < 2; k++) {
        const MInt64 w = sw[k] == 0 ? 1 : sw[k];
        const MLong nx = MLong(sx[k] / w), ny = MLong(sy[k] / w);
        same = same && nx == c[k][0] && ny == c[k][1];
        c[k][0] = nx, c[k][1] = ny;
      }
      // The clustering stops once neither centre moves, or after kClusterRounds rounds.
      if (same) break;
    }
    for (int k = 0; k < 2; k++) {
      rec->eye[k][0] = bx + B * c[k][0] / 100;
      rec->eye[k][1] = by + B * c[k][1] / 100;
      rec->eye[k][2] = 1;
      rec->eye[k][3] = 1;
    }
    // Both entries are written, so any single eye the cascade found for this face is replaced.
    rec->count = 2;
  }
  JOLLYBASE_ecl_afFree(&R, hMem);
  JOLLYBASE_ecl_afReleaseImage(&sum, hMem);
  JOLLYBASE_ecl_afReleaseImage(&n, hMem);
  JOLLYBASE_ecl_afReleaseImage(&g, hMem);
  return res;
}

}  // namespace

extern "C" {

// Resamples a region of plane 0 bilinearly into dst, with coordinates in 16.16 fixed point.
// Orientation 1 is upright, 2 and 3 are quarter turns (which swap the region axes against the
// destination), and 4 is a half turn. mirror == 1 flips destination columns. Orientations outside
// 1..4 return MOK without writing. For w = 150 and dw = 100, sx is 98304, that is, 1.5 source
// pixels per column.
MRESULT ecl_afResizeColorTran(const ASVLOFFSCREEN *image, AfImage *dst, MLong x0, MLong y0, MLong w, MLong h,
                              MLong mirror, MLong o) {
  if (image == nullptr || dst == nullptr || dst->imageData == nullptr) return MERR_INVALID_PARAM;
  const MDWord f = image->u32PixelArrayFormat;
  if (f != 0x601 && f != 0x701 && f != 0x801) return MERR_UNSUPPORTED;
  if (o < 1 || o > 4) return MOK;
  const MLong dw = dst->width, dh = dst->height;
  const MLong sx = dw > 0 ? MLong((MInt64(o <= 1 || o == 4 ? w : h) << 16) / dw) : 1;
  const MLong sy = dh > 0 ? MLong((MInt64(o <= 1 || o == 4 ? h : w) << 16) / dh) : 1;
  const MByte *plane = image->ppu8Plane[0];
  const MLong pitch = image->pi32Pitch[0];
  // Samples stay inside the region and the image (a region reaching past the image reads its
  // last row or column).
  const MLong xEnd = (x0 + w < image->i32Width ? x0 + w : image->i32Width);
  // The second tap stays on the last column or row of the region or image, so no sample reaches
  // past either.
  const MLong yEnd = (y0 + h < image->i32Height ? y0 + h : image->i32Height);
  auto px = [&](MLong c, MLong r) {
    c = c < 0 ? 0 : (c >= image->i32Width ? image->i32Width - 1 : c);
    r = r < 0 ? 0 : (r >= image->i32Height ? image->i32Height - 1 : r);
    return MLong(plane[MInt64(r) * pitch + c]);
  };
  // The fast path handles the upright and half-turned cases up to kBlendMax columns; the other
  // cases fall through.
  if ((o == 1 || o == 4) && dw <= kBlendMax) {
    // Upright or turned by a half, a destination row reads two source rows at columns and weights
    // that follow its column alone: they are formed once and each row goes through the row blend.
    MLong o0[kBlendMax], o1[kBlendMax], f[kBlendMax], window[kBlendMax / FB_BLEND_BLOCK];
    MByte place[2 * kBlendMax];
    auto clampc = [&](MLong c) { return c < 0 ? 0 : (c >= image->i32Width ? image->i32Width - 1 : c); };
    auto clampr = [&](MLong r) { return r < 0 ? 0 : (r >= image->i32Height ? image->i32Height - 1 : r); };
    for (MLong i = 0; i < dw; i++) {
      const MInt64 X = o == 4 ? (MInt64(x0 + w) << 16) - MInt64(i) * sx : (MInt64(x0) << 16) + MInt64(i) * sx;
      // Mirroring is done by storing a column's taps at the mirrored slot, so each row is then
      // written in order.
      const MLong c = MLong(X >> 16), c1 = c + 1 < xEnd ? c + 1 : c, at = mirror == 1 ? dw - 1 - i : i;
      o0[at] = clampc(c), o1[at] = clampc(c1), f[at] = MLong(X & 0xFFFF);
    }
    FbBlendPlan plan = {o0, o1, f, dw, window, place};
    fb_blend_plan(&plan, image->i32Width);
    // Chosen once, on the first call. fb_blend_row_c is used when fb_blend_row_vbmi yields none.
    static const FbBlendRowFn vbmi = fb_blend_row_vbmi();
    const FbBlendRowFn blend = vbmi != nullptr ? vbmi : fb_blend_row_c;
    for (MLong j = 0; j < dh; j++) {
      const MInt64 Y = o == 4 ? (MInt64(y0 + h) << 16) - MInt64(j) * sy : (MInt64(y0) << 16) + MInt64(j) * sy;
      const MLong r = MLong(Y >> 16), r1 = r + 1 < yEnd ? r + 1 : r;
      blend(&plan, plane + MInt64(clampr(r)) * pitch, plane + MInt64(clampr(r1)) * pitch, MLong(Y & 0xFFFF),
            dst->imageData + MInt64(j) * dst->widthStep);
    }
    return MOK;
  }
  for (MLong j = 0; j < dh; j++) {
    MByte *row = dst->imageData + MInt64(j) * dst->widthStep;
    for (MLong i = 0; i < dw; i++) {
      MInt64 X, Y;
      switch (o) {
        case 2: X = (MInt64(x0) << 16) + MInt64(j) * sy, Y = (MInt64(y0 + h) << 16) - MInt64(i) * sx; break;
        case 3: X = (MInt64(x0 + w) << 16) - MInt64(j) * sy, Y = (MInt64(y0) << 16) + MInt64(i) * sx; break;
        case 4: X = (MInt64(x0 + w) << 16) - MInt64(i) * sx, Y = (MInt64(y0 + h) << 16) - MInt64(j) * sy; break;
        default: X = (MInt64(x0) << 16) + MInt64(i) * sx, Y = (MInt64(y0) << 16) + MInt64(j) * sy; break;
      }
      const MLong c = MLong(X >> 16), r = MLong(Y >> 16);
      const MLong fx = MLong(X & 0xFFFF), fy = MLong(Y & 0xFFFF);
      const MLong c1 = c + 1 < xEnd ? c + 1 : c, r1 = r + 1 < yEnd ? r + 1 : r;
      const MLong p00 = px(c, r), p10 = px(c1, r), p01 = px(c, r1), p11 = px(c1, r1);
      // Blends horizontally first, then vertically. With p00 = 100, p10 = 200 and fx = 0x8000, top
      // is 150.
      const MLong top = MLong((MInt64(p00) * 65536 + MInt64(fx) * (p10 - p00)) >> 16);
      const MLong bot = MLong((MInt64(p01) * 65536 + MInt64(fx) * (p11 - p01)) >> 16);
      const MLong v = MLong((MInt64(top) * 65536 + MInt64(fy) * (bot - top)) >> 16);
      row[mirror == 1 ? dw - 1 - i : i] = MByte(v);
    }
  }
  return MOK;
}

// Checks that kProbeBytes can be allocated and frees it at once, then loads the cascade from the
// given table. Load errors other than no memory are reported as invalid parameters. The records
// and flags, one of each per face slot, are zeroed and owned by the engine.
MRESULT zv_jollybase_initial_engine_with(MHandle hMem, const MByte *table, MLong tableBytes, EyeCenterEngine **out) {
  if (out == nullptr) return MERR_INVALID_PARAM;
  *out = nullptr;
  void *probe = MMemAlloc(hMem, kProbeBytes);
  if (probe == nullptr) return MERR_NO_MEMORY;
  MMemFree(hMem, probe);
  EyeLutCascade *cascade = nullptr;
  const MRESULT r = JOLLYBASE_ecl_LoadLUTHidCascade(hMem, table, tableBytes, 3, &cascade);
  if (r != MOK) return r == MERR_NO_MEMORY ? MERR_NO_MEMORY : MERR_INVALID_PARAM;
  auto *records = static_cast<EyeCenterRecord *>(MMemAlloc(hMem, MLong(sizeof(EyeCenterRecord) * ECL_MAX_FACES)));
  auto *flags = static_cast<MLong *>(MMemAlloc(hMem, MLong(sizeof(MLong) * ECL_MAX_FACES)));
  auto *e = static_cast<EyeCenterEngine *>(MMemAlloc(hMem, MLong(sizeof(EyeCenterEngine))));
  if (records == nullptr || flags == nullptr || e == nullptr) {
    // Everything made so far is given back (a failed creation leaves nothing behind).
    if (e != nullptr) MMemFree(hMem, e);
    if (flags != nullptr) MMemFree(hMem, flags);
    if (records != nullptr) MMemFree(hMem, records);
    JOLLYBASE_ecl_ReleaseLUTHidCascade(&cascade, hMem);
    return MERR_NO_MEMORY;
  }
  std::memset(records, 0, sizeof(EyeCenterRecord) * ECL_MAX_FACES);
  std::memset(flags, 0, sizeof(MLong) * ECL_MAX_FACES);
  *e = {hMem, cascade, records, flags};
  *out = e;
  return MOK;
}

MRESULT ZV_JOLLYBASE_InitialEngine(MHandle hMem, EyeCenterEngine **out) {
  // Fails with MERR_INVALID_PARAM when the weak cascade table is absent.
  if (&cascade_open_eye_jollybase_bytes == nullptr) {
    if (out != nullptr) *out = nullptr;
    return MERR_INVALID_PARAM;
  }
  return zv_jollybase_initial_engine_with(hMem, cascade_open_eye_jollybase, cascade_open_eye_jollybase_bytes, out);
}

// Frees the cascade, both arrays and the engine. Results handed out by
// ZV_JOLLYBASE_EyeCenterLocation point into these arrays and must not be read afterwards.
MRESULT ZV_JOLLYBASE_UnInitialEngine(EyeCenterEngine *e) {
  if (e == nullptr) return MERR_INVALID_PARAM;
  MHandle h = e->hMem;
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&e->cascade, h);
  MMemFree(h, e->records);
  MMemFree(h, e->flags);
  MMemFree(h, e);
  return MOK;
}

// Every input is checked before any state changes. The output points at the engine's own records
// and flags, which are cleared on each call, so results hold only until the next call. Each face
// runs the cascade on two overlapping regions (orientations 1-4 only) and falls back to the band
// clustering when either eye is missing. A face is flagged once it has two eyes.
MRESULT ZV_JOLLYBASE_EyeCenterLocation(EyeCenterEngine *e, const ASVLOFFSCREEN *image, const EyeCenterFaces *faces,
                                       EyeCenterResult *out) {
  if (e == nullptr || image == nullptr || faces == nullptr || out == nullptr) return MERR_INVALID_PARAM;
  const MLong W = image->i32Width, H = image->i32Height;
  if (H < 1 || W < 1 || image->ppu8Plane[0] == nullptr || image->pi32Pitch[0] < 1 ||
      !format_accepted(image->u32PixelArrayFormat))
    return MERR_INVALID_PARAM;
  if (faces->count < 1 || faces->count > ECL_MAX_FACES || faces->orientations == nullptr || faces->rects == nullptr)
    return MERR_INVALID_PARAM;
  for (MLong i = 0; i < faces->count; i++) {
    const MRECT &r = faces->rects[i];
    const MLong o = faces->orientations[i];
    // Orientations up to 12 are accepted, but only 1-4 run the cascade. The others go straight to
    // band_fallback.
    if (o < 1 || o > 12 || r.left < 0 || r.left >= W || r.right < 0 || r.right >= W || r.top < 0 || r.top >= H ||
        r.bottom < 0 || r.bottom >= H || r.left >= r.right || r.top >= r.bottom)
      return MERR_INVALID_PARAM;
  }
  *out = {e->records, e->flags, faces->count, 0};
  std::memset(e->records, 0, sizeof(EyeCenterRecord) * ECL_MAX_FACES);
  std::memset(e->flags, 0, sizeof(MLong) * ECL_MAX_FACES);
  const MLong stages = e->cascade->stageCount;
  for (MLong i = 0; i < faces->count; i++) {
    const MRECT &r = faces->rects[i];
    const MLong o = faces->orientations[i];
    const MLong fw = r.right - r.left, fh = r.bottom - r.top;
    EyeCenterRecord *rec = &e->records[i];
    AfMemStorage *storage = JOLLYBASE_ecl_afCreateMemStorage(0, e->hMem);
    if (storage == nullptr) return MERR_NO_MEMORY;
    e->cascade->stageCount = stages < kEngineStages ? stages : kEngineStages;
    rec->count = 0;
    // Each region covers three quarters of the face on each axis. For fw = 200 the regions are 150
    // wide and start at left or left + 50, so they share the middle half.
    const MLong rw = 18 * fw / 24, rh = 18 * fh / 24;
    bool found[2] = {false, false};
    MRESULT res = MOK;
    if (o <= 4) {
      // The first region holds the image-left eye, the second the image-right one (mirrored).
      const MLong first[4][2] = {{r.left, r.top}, {r.left, r.top + fh / 4}, {r.left + fw / 4, r.top},
                                 {r.left + fw / 4, r.top + fh / 4}};
      const MLong second[4][2] = {{r.left + fw / 4, r.top}, {r.left, r.top}, {r.left + fw / 4, r.top + fh / 4},
                                  {r.left, r.top + fh / 4}};
      for (int k = 0; k < 2 && res == MOK; k++) {
        const MLong x0 = k == 0 ? first[o - 1][0] : second[o - 1][0];
        const MLong y0 = k == 0 ? first[o - 1][1] : second[o - 1][1];
        AfImage *work = JOLLYBASE_ecl_afCreateImage(ECL_WORK_SIZE, ECL_WORK_SIZE, AF_DEPTH_8U, 1, e->hMem);
        if (work == nullptr) {
          res = MERR_NO_MEMORY;
          break;
        }
        // The second region is sampled mirrored (k = 1).
        ecl_afResizeColorTran(image, work, x0, y0, rw, rh, k, o);
        const AfSeq *seq = JOLLYBASE_ecl_HaarDetectObjects(work, e->cascade, storage, e->hMem, 2);
        MLong d[4];
        if (largest(seq, d)) {
          // The detection's corner is moved by a fixed fraction of the work size. For the mirrored
          // region the x is flipped back: a box at 10 of width 20 in a 100-wide work image maps to
          // 70.
          const MLong cx = d[0] + ECL_WORK_SIZE / 30, cy = d[1] + ECL_WORK_SIZE / 40;
          const MLong wx = k == 0 ? cx : ECL_WORK_SIZE - cx - d[2];
          // Found eyes are packed from index 0, so rec->count also gives the next slot.
          map_eye(o, x0, y0, rw, rh, wx, cy, d[2], d[3], rec->eye[rec->count]);
          rec->count++;
          found[k] = true;
        }
        // The detections live in the storage, so they are read before it is cleared for the next
        // region.
        JOLLYBASE_ecl_afClearMemStorage(storage, e->hMem);
        JOLLYBASE_ecl_afReleaseImage(&work, e->hMem);
      }
    }
    if (res == MOK && !(found[0] && found[1])) res = band_fallback(e->hMem, image, r.left, r.top, fw, fh, o, rec);
    JOLLYBASE_ecl_afReleaseMemStorage(&storage, e->hMem);
    e->cascade->stageCount = stages;
    if (res != MOK) return res;
    // Only faces with at least two eye records are flagged and counted in pairs.
    if (rec->count > 1) {
      e->flags[i] = 1;
      out->pairs++;
    }
  }
  return MOK;
}

}  // extern "C"
