// The feature base's entry point: checks, the feature search on one face (crop, eye centres,
// nose and mouth, eight points, mapping back) and the face border step on an upright, resampled
// copy of the enlarged face rectangle.
#include <cstring>

#include "fb_feature.h"
#include "mpbase.h"

extern "C" {
extern const MByte afNoseModel[] __attribute__((weak));
extern const MLong afNoseModel_bytes __attribute__((weak));
extern const MByte afMouthModel[] __attribute__((weak));
extern const MLong afMouthModel_bytes __attribute__((weak));
extern const MByte afFaceModel[] __attribute__((weak));
extern const MLong afFaceModel_bytes __attribute__((weak));
extern const MByte cascade_open_eye_jollybase[] __attribute__((weak));
extern const MLong cascade_open_eye_jollybase_bytes __attribute__((weak));
}

namespace {

constexpr MLong kMinFace = 20;
constexpr MLong kBorderArea = 40000;  // the border buffer holds at most about this many pixels

inline MLong clampi(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool format_accepted(MDWord f) {
  switch (f) {
    case 0x101: case 0x105: case 0x201: case 0x204: case 0x501: case 0x502: case 0x503: case 0x504:
    case 0x601: case 0x602: case 0x603: case 0x701: case 0x801: case 0x802: case 0x803: case 0xC01:
      return true;
    default:
      return false;
  }
}

MLong bits_per_pixel(MDWord f) {
  if (f == 0x101 || f == 0x105 || (f >= 0x501 && f <= 0x504)) return 16;
  if (f == 0x201 || f == 0x204) return 24;
  return 8;
}

inline bool packed422(MLong f) { return f >= 0x501 && f <= 0x504; }

// Rolled faces are searched turned by their nearest quarter turn: 1 upright, 2, 3, 4 turned by
// 90, 270 and 180 degrees.
MLong quarter_turn(MLong o) {
  switch (o) {
    case 2: case 6: case 7: return 2;
    case 3: case 10: case 11: return 3;
    case 4: case 8: case 9: return 4;
    default: return 1;
  }
}

// Points each mode returns, in order.
const MLong kModePoints[8][17] = {
    {4, 0, 7, 8, 10},
    {5, 0, 7, 8, 10, 15},
    {7, 0, 7, 8, 10, 12, 13, 14},
    {8, 0, 7, 8, 10, 12, 13, 14, 15},
    {12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {13, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15},
    {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

inline bool runs_border(MLong mode) { return mode == 3 || mode == 4 || mode == 7 || mode == 8; }

// Asks the callback to stop at `percent`: keeps asking with `percent` until it agrees to go on.
bool stop_requested(FeatureDetectCallback cb, MPVoid param, MLong first, MLong percent) {
  if (cb == nullptr || cb(first, 0, param) == 0) return false;
  while (cb(percent, 0, param) != 0) {
  }
  return true;
}

// The layout the border buffer keeps: grey and 3-byte BGR as they are, BGR for the other RGB
// formats, the luma and chroma pairs of the packed 4:2:2 formats in the 0x501 order (which of the
// chroma bytes comes first does not matter to the border search), grey (the luma plane) for the
// planar and tiled formats.
MLong border_format(MLong f) {
  if (f == 0x701 || f == 0x201) return f;
  if (f == 0x101 || f == 0x105 || f == 0x204) return 0x201;
  if (packed422(f) || f == FB_FORMAT_PACKED_SWAPPED) return 0x501;
  return 0x701;
}


struct BorderFrame {
  MLong l, t, r, b;  // the enlarged rectangle in the image
  MLong bw, bh;      // buffer size: the rectangle upright
  MLong q;           // image pixels per buffer pixel, 16.16
  MLong o;
};

// Buffer pixel (X, Y) as a position in the image, 16.16: the buffer is the rectangle turned
// upright and sampled from its upright top-left corner, as the face crop is, so that a turned face
// gives the turned buffer of the upright one.
void buffer_to_image(const BorderFrame &fr, MLong X, MLong Y, MInt64 *ix, MInt64 *iy) {
  const MInt64 u = MInt64(X) * fr.q, v = MInt64(Y) * fr.q;
  switch (fr.o) {
    case 2: *ix = (MInt64(fr.l) << 16) + v, *iy = (MInt64(fr.b) << 16) - u; break;
    case 3: *ix = (MInt64(fr.r) << 16) - v, *iy = (MInt64(fr.t) << 16) + u; break;
    case 4: *ix = (MInt64(fr.r) << 16) - u, *iy = (MInt64(fr.b) << 16) - v; break;
    default: *ix = (MInt64(fr.l) << 16) + u, *iy = (MInt64(fr.t) << 16) + v; break;
  }
}

// An image point in buffer pixels (its offsets from the upright top-left corner over q).
void image_to_buffer(const BorderFrame &fr, MLong x, MLong y, MLong *X, MLong *Y) {
  MLong u, v;
  switch (fr.o) {
    case 2: u = fr.b - y, v = x - fr.l; break;
    case 3: u = y - fr.t, v = fr.r - x; break;
    case 4: u = fr.r - x, v = fr.b - y; break;
    default: u = x - fr.l, v = y - fr.t; break;
  }
  *X = clampi(MLong((MInt64(u < 0 ? 0 : u) << 16) / fr.q), 0, fr.bw - 1);
  *Y = clampi(MLong((MInt64(v < 0 ? 0 : v) << 16) / fr.q), 0, fr.bh - 1);
}

void buffer_to_image_point(const BorderFrame &fr, MLong X, MLong Y, MLong *x, MLong *y) {
  const MLong u = MLong((MInt64(fr.q) * X) >> 16), v = MLong((MInt64(fr.q) * Y) >> 16);
  switch (fr.o) {
    case 2: *x = fr.l + v, *y = fr.b - u; break;
    case 3: *x = fr.r - v, *y = fr.t + u; break;
    case 4: *x = fr.r - u, *y = fr.b - v; break;
    default: *x = fr.l + u, *y = fr.t + v; break;
  }
}

// The two image pixels of a sample along one axis and its weight: the first clamped to lo ... hi,
// the second the next one (samples beyond the rectangle's last row or column reuse it).
struct Tap {
  MLong a, b, f;
};

Tap make_tap(MInt64 s, MLong lo, MLong hi) {
  const MLong a = clampi(MLong(s >> 16), lo, hi);
  return Tap{a, a + 1 <= hi ? a + 1 : a, MLong(s & 0xFFFF)};
}

// Byte offset in its row of the luma of image column x of a packed 4:2:2 format (as
// fb_grey_pixel reads it).
inline MLong packed_luma_at(const AfImage *img, MLong format, MLong x) {
  switch (format) {
    case 0x503: case 0x504: return 2 * x + 1;
    case FB_FORMAT_PACKED_SWAPPED: return (x & 1) == 0 ? (x + 1 < img->width ? 2 * (x + 1) : 2 * x) : 2 * (x - 1);
    default: return 2 * x;
  }
}

// Byte offset in its row of chroma byte k (0, 1) of the pixel pair of image column x. The last
// pixel of an odd-width row has no second chroma byte of its own: it takes its left neighbour
// pair's (the row holds 2 * width bytes, no more).
inline MLong packed_chroma_at(const AfImage *img, MLong format, MLong x, MLong k) {
  const MLong co = (format == 0x503 || format == 0x504) ? 0 : 1;
  MLong at = 4 * (x / 2) + co + 2 * k;
  if (at >= 2 * img->width) at = at >= 4 ? at - 4 : 2 * img->width - 1;
  return at;
}

// The packed 4:2:2 buffer: every byte a sample reads lies at an offset in its row that follows
// the image column alone, so the offsets are formed once for each column tap and the rows are
// walked by pointer (the same bytes and weights as the sample-by-sample fill). Upright or turned
// by a half a buffer row reads two image rows through the row blend; turned by a quarter it runs
// along the image's columns, each image column's taps in one record.
struct PackedTap {
  MLong l0, l1;        // luma of the tap's two columns
  MLong c0[2], c1[2];  // their chroma pairs' two bytes
  MLong f;
};

bool fill_packed(MHandle hMem, const AfImage *img, MLong format, bool across, const BorderFrame &fr,
                 const Tap *colTaps, const Tap *rowTaps, MByte *buf, MLong stride) {
  // Image columns follow the buffer's columns upright (and turned by a half), its rows when
  // turned by a quarter.
  const Tap *xt = across ? rowTaps : colTaps, *yt = across ? colTaps : rowTaps;
  const MLong nx = across ? fr.bh : fr.bw;
  const MByte *data = img->imageData;
  const MInt64 step = img->widthStep;
  if (!across) {
    // A buffer row is one row blend: byte j at offsets o0[j], o1[j] with weight f[j] across, in
    // the 0x501 order (pixel X's luma at 2 X; the chroma pair of each even X at 2 X + 1 and
    // 2 X + 3, sampled at X; bw is even).
    const MLong n = 2 * fr.bw;
    const MLong blocks = n / FB_BLEND_BLOCK;
    auto *tab = static_cast<MLong *>(MMemAlloc(hMem, MLong(sizeof(MLong)) * (3 * n + blocks) + 2 * n));
    if (tab == nullptr) return false;
    MLong *o0 = tab, *o1 = tab + n, *f = tab + 2 * n;
    for (MLong X = 0; X < fr.bw; X++) {
      const Tap &t = xt[X];
      o0[2 * X] = packed_luma_at(img, format, t.a), o1[2 * X] = packed_luma_at(img, format, t.b), f[2 * X] = t.f;
      if ((X & 1) == 0)
        for (MLong k = 0; k < 2; k++) {
          const MLong j = 2 * X + 1 + 2 * k;
          o0[j] = packed_chroma_at(img, format, t.a, k), o1[j] = packed_chroma_at(img, format, t.b, k), f[j] = t.f;
        }
    }
    FbBlendPlan plan = {o0, o1, f, n, tab + 3 * n, reinterpret_cast<MByte *>(tab + 3 * n + blocks)};
    fb_blend_plan(&plan, 2 * img->width);
    // The AVX-512 twin reads inside the rows; the AVX2 twin reads 3 bytes past a sample, so it
    // takes every row but the image's last, whose bytes may end where the caller's buffer ends.
    static const FbBlendRowFn vbmi = fb_blend_row_vbmi(), avx2 = fb_blend_row_avx2();
    for (MLong Y = 0; Y < fr.bh; Y++) {
      const Tap &ty = yt[Y];
      const FbBlendRowFn blend =
          vbmi != nullptr ? vbmi : (avx2 != nullptr && step > 0 && ty.b < img->height - 1 ? avx2 : fb_blend_row_c);
      blend(&plan, data + MInt64(ty.a) * step, data + MInt64(ty.b) * step, ty.f, buf + MInt64(Y) * stride);
    }
    MMemFree(hMem, tab);
    return true;
  }
  auto *pt = static_cast<PackedTap *>(MMemAlloc(hMem, MLong(sizeof(PackedTap)) * nx));
  if (pt == nullptr) return false;
  for (MLong i = 0; i < nx; i++) {
    const Tap &t = xt[i];
    PackedTap &p = pt[i];
    p.l0 = packed_luma_at(img, format, t.a), p.l1 = packed_luma_at(img, format, t.b), p.f = t.f;
    for (MLong k = 0; k < 2; k++)
      p.c0[k] = packed_chroma_at(img, format, t.a, k), p.c1[k] = packed_chroma_at(img, format, t.b, k);
  }
  for (MLong Y = 0; Y < fr.bh; Y++) {
    MByte *row = buf + MInt64(Y) * stride;
    const PackedTap &p = pt[Y];
    for (MLong X = 0; X < fr.bw; X++) {
      const Tap &ty = yt[X];
      const MByte *r0 = data + MInt64(ty.a) * step, *r1 = data + MInt64(ty.b) * step;
      row[2 * X] = MByte(fb_lerp2(r0[p.l0], r0[p.l1], r1[p.l0], r1[p.l1], p.f, ty.f));
      if ((X & 1) == 0)
        for (MLong k = 0; k < 2; k++)
          row[2 * X + 1 + 2 * k] = MByte(fb_lerp2(r0[p.c0[k]], r0[p.c1[k]], r1[p.c0[k]], r1[p.c1[k]], p.f, ty.f));
    }
  }
  MMemFree(hMem, pt);
  return true;
}

// `bySample`: every format sample by sample through the pixel readers (the reference the packed
// fill is tested against).
bool fill_border_buffer(MHandle hMem, const AfImage *img, MLong format, MLong outFormat, const BorderFrame &fr,
                        MByte *buf, MLong stride, bool bySample) {
  // Turned by a quarter either way, a buffer row runs along an image column. Either way each image
  // coordinate of a sample follows one buffer coordinate alone: its taps are formed once for each
  // buffer column and each buffer row.
  const bool across = fr.o == 2 || fr.o == 3;
  auto *taps = static_cast<Tap *>(MMemAlloc(hMem, MLong(sizeof(Tap)) * (fr.bw + fr.bh)));
  if (taps == nullptr) return false;
  Tap *colTaps = taps, *rowTaps = taps + fr.bw;
  for (MLong X = 0; X < fr.bw; X++) {
    MInt64 sx, sy;
    buffer_to_image(fr, X, 0, &sx, &sy);
    colTaps[X] = across ? make_tap(sy, fr.t, fr.b) : make_tap(sx, fr.l, fr.r);
  }
  for (MLong Y = 0; Y < fr.bh; Y++) {
    MInt64 sx, sy;
    buffer_to_image(fr, 0, Y, &sx, &sy);
    rowTaps[Y] = across ? make_tap(sx, fr.l, fr.r) : make_tap(sy, fr.t, fr.b);
  }
  if (outFormat == 0x501 && !bySample) {
    const bool ok = fill_packed(hMem, img, format, across, fr, colTaps, rowTaps, buf, stride);
    MMemFree(hMem, taps);
    return ok;
  }
  for (MLong Y = 0; Y < fr.bh; Y++) {
    MByte *row = buf + MInt64(Y) * stride;
    for (MLong X = 0; X < fr.bw; X++) {
      const Tap &tx = across ? rowTaps[Y] : colTaps[X], &ty = across ? colTaps[X] : rowTaps[Y];
      const MLong x0 = tx.a, x1 = tx.b, fx = tx.f, y0 = ty.a, y1 = ty.b, fy = ty.f;
      if (outFormat == 0x701) {
        row[X] = MByte(fb_lerp2(fb_grey_pixel(img, format, x0, y0), fb_grey_pixel(img, format, x1, y0),
                             fb_grey_pixel(img, format, x0, y1), fb_grey_pixel(img, format, x1, y1), fx, fy));
      } else if (outFormat == 0x201) {
        MLong v[4][3];
        const MLong xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
        for (int k = 0; k < 4; k++) fb_bgr_pixel(img, format, xs[k], ys[k], &v[k][0], &v[k][1], &v[k][2]);
        for (int ch = 0; ch < 3; ch++) row[3 * X + ch] = MByte(fb_lerp2(v[0][ch], v[1][ch], v[2][ch], v[3][ch], fx, fy));
      } else {
        // Packed 4:2:2: the luma of each pixel, the chroma pair once per 2-pixel group, sampled
        // at the group's first pixel, into the 0x501 order.
        auto luma = [&](MLong x, MLong y) { return fb_grey_pixel(img, format, x, y); };
        row[2 * X] = MByte(fb_lerp2(luma(x0, y0), luma(x1, y0), luma(x0, y1), luma(x1, y1), fx, fy));
        if ((X & 1) == 0) {
          for (MLong k = 0; k < 2; k++) {
            auto chroma = [&](MLong x, MLong y) {
              return MLong(img->imageData[MInt64(y) * img->widthStep + packed_chroma_at(img, format, x, k)]);
            };
            const MLong v = fb_lerp2(chroma(x0, y0), chroma(x1, y0), chroma(x0, y1), chroma(x1, y1), fx, fy);
            row[2 * X + 1 + 2 * k] = MByte(v);
          }
        }
      }
    }
  }
  MMemFree(hMem, taps);
  return true;
}

// The rectangle (clamped to the image) turned upright by o and resampled into a new buffer in the
// border layout: shrunk to at most about 40,000 pixels, or at full size. MOK with *out null when
// the rectangle is too small to search.
MRESULT make_border_buffer(MHandle hMem, const AfImage *img, MLong format, MLong l, MLong t, MLong r, MLong b,
                           MLong o, bool shrink, bool bySample, FbBorderBuffer *out) {
  out->data = nullptr;
  l = l < 0 ? 0 : l, t = t < 0 ? 0 : t;
  r = r > img->width - 1 ? img->width - 1 : r;
  b = b > img->height - 1 ? img->height - 1 : b;
  // Width and height of the rectangle upright.
  const MLong w = (o == 2 || o == 3) ? b + 1 - t : r + 1 - l, h = (o == 2 || o == 3) ? r + 1 - l : b + 1 - t;
  if (w < 2 || h < 2) return MOK;
  MInt64 W = MInt64(w) << 16, H = MInt64(h) << 16;
  if (shrink) {
    while ((W >> 16) * (H >> 16) > kBorderArea) W = (W / 5) * 4, H = (H / 5) * 4;
    while ((W >> 16) * (H >> 16) <= 399) W = (W >> 2) * 5, H = (H >> 2) * 5;
  }
  const MLong bw = MLong(W >> 16) & ~1, bh = MLong(H >> 16) & ~1;
  if (bw < 2 || bh < 2) return MOK;
  const MLong q = shrink ? MLong((MInt64(w) << 16) / bw) : 65536;
  const MLong outFormat = border_format(format);
  const MLong stride = outFormat == 0x701 ? (bw + 3) & ~3 : (outFormat == 0x201 ? (3 * (bw + 1)) & ~3 : (2 * bw + 3) & ~3);
  if (MInt64(stride) * bh > 0x3FFFFFFF) return MERR_NO_MEMORY;
  auto *buf = static_cast<MByte *>(MMemAlloc(hMem, stride * bh));
  if (buf == nullptr) return MERR_NO_MEMORY;
  std::memset(buf, 0, size_t(stride) * bh);
  const BorderFrame fr = {l, t, r, b, bw, bh, q, o};
  if (!fill_border_buffer(hMem, img, format, outFormat, fr, buf, stride, bySample)) {
    MMemFree(hMem, buf);
    return MERR_NO_MEMORY;
  }
  *out = {buf, bw, bh, stride, outFormat, l, t, r, b, q};
  return MOK;
}

// The border search on a rectangle of the image (clamped to it) turned upright by o and resampled
// into a buffer in the border layout: shrunk to at most about 40,000 pixels, or at full size.
// `search`, when given, bounds the search (image coordinates), else the whole buffer. Points 12
// to 14 come back from the buffer; the others keep their precision.
MRESULT border_on_region(MHandle hMem, const AfImage *img, MLong format, MLong l, MLong t, MLong r, MLong b, MLong o,
                         bool shrink, const MLong *search, MLong *p, FeatureDetectCallback cb, MPVoid param) {
  FbBorderBuffer bb;
  const MRESULT made = make_border_buffer(hMem, img, format, l, t, r, b, o, shrink, false, &bb);
  if (made != MOK || bb.data == nullptr) return made;
  MByte *buf = bb.data;
  const MLong bw = bb.width, bh = bb.height, outFormat = bb.format;
  const MLong bpp = outFormat == 0x701 ? 8 : (outFormat == 0x201 ? 24 : 16);
  const BorderFrame fr = {bb.l, bb.t, bb.r, bb.b, bw, bh, bb.q, o};

  MLong bp[2 * FB_POINTS];
  for (int i = 0; i < FB_POINTS; i++) image_to_buffer(fr, p[2 * i], p[2 * i + 1], &bp[2 * i], &bp[2 * i + 1]);
  MLong sr[4] = {0, 0, bw - 1, bh - 1};
  if (search != nullptr) {
    image_to_buffer(fr, search[0], search[1], &sr[0], &sr[1]);
    image_to_buffer(fr, search[2], search[3], &sr[2], &sr[3]);
  }
  const MRESULT res = afLocateFaceBorderGradientFast(hMem, buf, bw, bh, bpp, outFormat, sr, bp, cb, param, 85);
  for (int i = 12; i <= 14; i++) {
    MLong x, y;
    buffer_to_image_point(fr, bp[2 * i], bp[2 * i + 1], &x, &y);
    p[2 * i] = clampi(x, 0, img->width - 1);
    p[2 * i + 1] = clampi(y, 0, img->height - 1);
  }
  MMemFree(hMem, buf);
  return res;
}

// The border step: the face rectangle enlarged towards the chin, resampled upright into a buffer
// of at most about 40,000 pixels, the border search there.
MRESULT border_step(MHandle hMem, const AfImage *img, MLong format, const MLong *rect, MLong o, MLong *p,
                    FeatureDetectCallback cb, MPVoid param) {
  MLong r[4];
  fb_border_rect(rect, o, r);
  return border_on_region(hMem, img, format, r[0], r[1], r[2], r[3], o, true, nullptr, p, cb, param);
}

}  // namespace

extern "C" {

void fb_border_rect(const MLong *rect, MLong orientation, MLong *out) {
  MLong l = rect[0], t = rect[1], r = rect[2], b = rect[3];
  switch (orientation) {
    case 1: l -= 50, r += 50, b += 100; break;
    case 2: t -= 50, r += 100, b += 50; break;
    case 3: l -= 100, t -= 50, b += 50; break;
    case 4: l -= 50, t -= 100, r += 50; break;
    default: break;
  }
  if (l & 1) l--, r--;  // pixel pairs of packed 4:2:2 rows stay together
  out[0] = l, out[1] = t, out[2] = r, out[3] = b;
}

MRESULT fb_border_buffer(MHandle hMem, const AfImage *img, MLong format, const MLong *region, MLong orientation,
                         MLong shrink, MLong bySample, FbBorderBuffer *out) {
  return make_border_buffer(hMem, img, format, region[0], region[1], region[2], region[3], orientation, shrink != 0,
                            bySample != 0, out);
}

MRESULT fb_border_on_region(MHandle hMem, const AfImage *img, MLong format, const MLong *region, MLong orientation,
                            MLong shrink, const MLong *search, MLong *points, FeatureDetectCallback cb, MPVoid param) {
  return border_on_region(hMem, img, format, region[0], region[1], region[2], region[3], orientation, shrink != 0,
                          search, points, cb, param);
}

void fb_copy_mode_points(MLong mode, const MLong *internal, MLong *out) {
  const MLong *sel = kModePoints[mode - 1];
  for (MLong i = 0; i < sel[0]; i++) {
    out[2 * i] = internal[2 * sel[i + 1]];
    out[2 * i + 1] = internal[2 * sel[i + 1] + 1];
  }
}

const FbModels *fb_default_models(void) {
  static const FbModels m = {
      &afFaceModel_bytes != nullptr ? afFaceModel : nullptr,
      &afFaceModel_bytes != nullptr ? afFaceModel_bytes : 0,
      nullptr,
      &afNoseModel_bytes != nullptr ? afNoseModel : nullptr,
      &afNoseModel_bytes != nullptr ? afNoseModel_bytes : 0,
      &afMouthModel_bytes != nullptr ? afMouthModel : nullptr,
      &afMouthModel_bytes != nullptr ? afMouthModel_bytes : 0,
      &cascade_open_eye_jollybase_bytes != nullptr ? cascade_open_eye_jollybase : nullptr,
      &cascade_open_eye_jollybase_bytes != nullptr ? cascade_open_eye_jollybase_bytes : 0,
  };
  return &m;
}

MRESULT fb_crop_eye_centres(MHandle hMem, const FbModels *models, const AfImage *crop, MLong *p) {
  EyeCenterEngine *engine = nullptr;
  MRESULT res = zv_jollybase_initial_engine_with(hMem, models->eye, models->eyeBytes, &engine);
  if (res != MOK) return res;
  ASVLOFFSCREEN grey = {};
  grey.u32PixelArrayFormat = 0x701;
  grey.i32Width = crop->width;
  grey.i32Height = crop->height;
  grey.ppu8Plane[0] = crop->imageData;
  grey.pi32Pitch[0] = crop->widthStep;
  // The top square of the crop is the face.
  const MRECT face = {0, 0, crop->width - 1, crop->width - 1 < crop->height - 1 ? crop->width - 1 : crop->height - 1};
  const MLong upright = 1;
  const EyeCenterFaces faces = {&face, &upright, 1};
  EyeCenterResult er = {};
  res = ZV_JOLLYBASE_EyeCenterLocation(engine, &grey, &faces, &er);
  if (res == MOK) {
    const MLong *e0 = er.records[0].eye[0], *e1 = er.records[0].eye[1];
    const MLong c0x = e0[0] + (e0[2] >> 1), c0y = e0[1] + (e0[3] >> 1);
    const MLong c1x = e1[0] + (e1[2] >> 1), c1y = e1[1] + (e1[3] >> 1);
    const bool swap = c1x < c0x;  // the eye with the smaller x is point 0 (the first on a tie)
    p[0] = swap ? c1x : c0x, p[1] = swap ? c1y : c0y;
    p[14] = swap ? c0x : c1x, p[15] = swap ? c0y : c1y;
  }
  const MRESULT rel = ZV_JOLLYBASE_UnInitialEngine(engine);
  return res == MOK ? rel : res;
}

MRESULT fb_crop_features(MHandle hMem, const FbModels *models, const AfImage *crop, const AfImage *source,
                         MLong heightMinusWidth, FeatureDetectCallback cb, MPVoid param, MLong percent, MLong *p) {
  MRESULT res = fb_crop_eye_centres(hMem, models, crop, p);
  if (res == MOK) res = DetectEyeNoseMouth(hMem, models, crop, source, p, heightMinusWidth, cb, param, percent);
  if (res == MOK) Add8Point(hMem, p, crop);
  return res;
}

void fb_map_crop_points(const MLong *p, const MLong *rect, float s, MLong orientation, MLong width, MLong height,
                        MLong *points) {
  const MLong k = MLong(s * 1024);
  auto m = [k](MLong c) { return MLong((MInt64(c) * k + 512) >> 10); };
  for (int i = 0; i < FB_POINTS; i++) {
    const MLong xc = p[2 * i], yc = p[2 * i + 1];
    MLong x, y;
    switch (orientation) {
      case 2: x = rect[0] + m(yc), y = rect[3] - m(xc); break;
      case 3: x = rect[2] - m(yc), y = rect[1] + m(xc); break;
      case 4: x = rect[2] - m(xc), y = rect[3] - m(yc); break;
      default: x = rect[0] + m(xc), y = rect[1] + m(yc); break;
    }
    points[2 * i] = clampi(x, 0, width - 1);
    points[2 * i + 1] = clampi(y, 0, height - 1);
  }
}

MRESULT afDetectFeature(MHandle hMem, const FbModels *models, MByte *plane, MLong width, MLong height, MLong bpp,
                        MLong pitch, MLong format, const MLong *rect, MLong orientation, MLong *points,
                        FeatureDetectCallback cb, MPVoid param, MLong percent) {
  AfImage src = {AF_IMAGE_TAG, width, height, AF_DEPTH_8U, bpp / 8, pitch, plane};
  MLong hmw = 0;
  float s = 1.0f;
  AfImage *crop;
  switch (orientation) {
    case 3: crop = CropToGray_270(hMem, &src, rect, orientation, format, &hmw, &s); break;
    case 4: crop = CropToGray_180(hMem, &src, rect, orientation, format, &hmw, &s); break;
    case 2: crop = CropToGray_90(hMem, &src, rect, orientation, format, &hmw, &s); break;
    default: crop = CropToGray(hMem, &src, rect, orientation, format, &hmw, &s); break;
  }
  if (crop == nullptr) return MERR_NO_MEMORY;
  if (stop_requested(cb, param, percent / 2, percent)) {
    afReleaseImage(&crop, hMem);
    return MERR_CANCELLED;
  }
  MLong p[2 * FB_POINTS] = {};
  const MRESULT res = fb_crop_features(hMem, models, crop, &src, hmw, cb, param, percent, p);
  if (res == MOK) fb_map_crop_points(p, rect, s, orientation, width, height, points);
  afReleaseImage(&crop, hMem);
  if (stop_requested(cb, param, percent, percent)) return MERR_CANCELLED;
  return res;
}

MRESULT zmjb_feature_detect_with(MHandle hMem, const FbModels *models, FeatureDetectImage *image,
                                 FeatureDetectFace *face, FeatureDetectCallback cb, MPVoid param) {
  if (image == nullptr || face == nullptr || models == nullptr) return MERR_INVALID_PARAM;
  const MLong W = image->width, H = image->height;
  // A rectangle reaching past the image is clipped to it; one wholly outside, or less than
  // 20 x 20 pixels inside, is refused.
  if (face->left > face->right || face->top > face->bottom || face->right < 0 || face->bottom < 0 ||
      face->left >= W || face->top >= H)
    return MERR_INVALID_PARAM;
  const MLong rect[4] = {face->left < 0 ? 0 : face->left, face->top < 0 ? 0 : face->top,
                         face->right > W - 1 ? W - 1 : face->right, face->bottom > H - 1 ? H - 1 : face->bottom};
  if (rect[2] - rect[0] < kMinFace || rect[3] - rect[1] < kMinFace) return MERR_INVALID_PARAM;
  const MDWord f = image->format;
  if (!format_accepted(f)) return MERR_INVALID_PARAM;
  if (f == 0xC01 && W % 16 != 0 && H % 16 != 0) return MERR_INVALID_PARAM;
  const MLong o = quarter_turn(face->orientation);
  if (face->mode == 8 && !(f == 0x201 || packed422(MLong(f)) || f == 0x701)) return MERR_INVALID_PARAM;
  if (face->mode == 8 && !packed422(MLong(f)) && o != 1) return MERR_INVALID_PARAM;
  if (W <= 0 || H <= 0 || image->plane == nullptr) return MERR_INVALID_PARAM;
  if (face->mode < 1 || face->mode > 8 || face->points == nullptr) return MERR_INVALID_PARAM;
  const MLong bpp = bits_per_pixel(f);
  // Rows shorter than the pixels they hold would be read past their end.
  if (f != 0xC01 && MInt64(image->pitch) < MInt64(W) * (bpp / 8)) return MERR_INVALID_PARAM;

  const MLong percent = runs_border(face->mode) ? 85 : 100;
  MLong p[2 * FB_POINTS] = {};
  MRESULT res = afDetectFeature(hMem, models, image->plane, W, H, bpp, image->pitch, MLong(f), rect, o, p, cb, param,
                                percent);
  if (res != MOK) return res;
  if (runs_border(face->mode)) {
    AfImage src = {AF_IMAGE_TAG, W, H, AF_DEPTH_8U, bpp / 8, image->pitch, image->plane};
    res = border_step(hMem, &src, MLong(f), rect, o, p, cb, param);
  }
  fb_copy_mode_points(face->mode, p, face->points);
  return res;
}

MRESULT ZMJB_FeatureDetect(MHandle hMem, FeatureDetectImage *image, FeatureDetectFace *face,
                           FeatureDetectCallback callback, MPVoid param) {
  return zmjb_feature_detect_with(hMem, fb_default_models(), image, face, callback, param);
}

const ZMJB_VersionInfo *Zarvent_Jolly_Base_GetVersion(void) {
  static const ZMJB_VersionInfo v = {3, 0, 3000, 73, "3.0.3000.73", __DATE__, "Zarvent SilkPortrait feature base"};
  return &v;
}

}  // extern "C"
