// The face crop: the face and 1.2 face sizes towards the chin cut out of the caller's image,
// turned upright, shrunk by nearest neighbour when its area reaches 160,000 pixels, and
// converted to grey (BT.709 weights for RGB; the luma byte otherwise).
#include "fb_feature.h"
#include "mpbase.h"

namespace {

constexpr MLong kMaxArea = 160000;
constexpr float kTargetSide = 400.0f;

// Where crop pixel (xc, yc) of an unshrunk crop lies in the image, per member.
enum Member { kUpright, k90, k180, k270 };

AfImage *crop(MHandle hMem, const AfImage *img, const MLong *rect, MLong format, Member m, MLong *hmw, float *scale) {
  if (scale != nullptr) *scale = 1.0f;
  if (img == nullptr || rect == nullptr) return nullptr;
  const MLong left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
  const MLong W = img->width, H = img->height;
  const MLong fw = right - left, fh = bottom - top;
  MLong cw, ch;
  switch (m) {
    case kUpright: {
      MLong e = fh * 12 / 10;
      if (top + e > H) e = H - 1 - top;
      cw = fw, ch = e;
      break;
    }
    case k90: {
      MLong e = fw * 12 / 10;
      if (left + e > W) e = W - 1 - left;
      cw = bottom > H ? H - 1 - top : fh, ch = e;
      break;
    }
    case k270: {
      MLong e = fw * 12 / 10;
      if (right - e < 0) e = right;
      cw = bottom > H ? H - 1 - top : fh, ch = e;
      break;
    }
    default: {
      MLong e = fh * 12 / 10;
      if (bottom - e < 0) e = bottom;
      cw = fw, ch = e;
      break;
    }
  }
  if (cw < 1 || ch < 1) return nullptr;
  float s = 1.0f;
  MLong ow = cw, oh = ch, k = 1024;
  if (MInt64(cw) * ch >= kMaxArea) {
    s = float(cw > ch ? cw : ch) / kTargetSide;
    ow = MLong(float(cw) / s);
    oh = MLong(float(ch) / s);
    k = MLong(s * 1024);
  }
  if (scale != nullptr) *scale = s;
  if (hmw != nullptr) *hmw = oh - ow;
  AfImage *out = JOLLYBASE_ecl_afCreateImage(ow, oh, AF_DEPTH_8U, 1, hMem);
  if (out == nullptr) return nullptr;
  // Where crop pixel (xc, yc) lies in the image. The crop stays inside the image for every
  // rectangle the callers pass; a sample beyond it would read the nearest edge pixel.
  auto at = [&](MLong xc, MLong yc, MLong *x, MLong *y) {
    switch (m) {
      case kUpright: *x = left + xc, *y = top + yc; break;
      case k90: *x = left + yc, *y = bottom - xc; break;
      case k270: *x = right - yc, *y = top + xc; break;
      default: *x = right - xc, *y = bottom - yc; break;
    }
    *x = *x < 0 ? 0 : (*x >= W ? W - 1 : *x);
    *y = *y < 0 ? 0 : (*y >= H ? H - 1 : *y);
  };
  auto src = [&](MLong o) { return k == 1024 ? o : (512 + o * k) >> 10; };
  if (fb_grey_offset(img, format, 0) >= 0) {
    // The grey value is one byte of the image: each image coordinate follows one crop coordinate
    // alone, so a pixel's byte lies at a row term of its crop row plus a column term of its crop
    // column, both formed once.
    auto *cols = static_cast<MInt64 *>(MMemAlloc(hMem, MLong(sizeof(MInt64)) * ow));
    if (cols == nullptr) {
      afReleaseImage(&out, hMem);
      return nullptr;
    }
    const bool across = m == k90 || m == k270;  // crop columns run along image rows
    auto term = [&](MLong x, MLong y, bool column) {
      return column == across ? MInt64(y) * img->widthStep : MInt64(fb_grey_offset(img, format, x));
    };
    for (MLong xo = 0; xo < ow; xo++) {
      MLong x, y;
      at(src(xo), 0, &x, &y);
      cols[xo] = term(x, y, true);
    }
    for (MLong yo = 0; yo < oh; yo++) {
      MLong x, y;
      at(0, src(yo), &x, &y);
      const MByte *base = img->imageData + term(x, y, false);
      MByte *row = out->imageData + MInt64(yo) * out->widthStep;
      for (MLong xo = 0; xo < ow; xo++) row[xo] = base[cols[xo]];
    }
    MMemFree(hMem, cols);
    return out;
  }
  for (MLong yo = 0; yo < oh; yo++) {
    const MLong yc = src(yo);
    MByte *row = out->imageData + MInt64(yo) * out->widthStep;
    for (MLong xo = 0; xo < ow; xo++) {
      MLong x, y;
      at(src(xo), yc, &x, &y);
      row[xo] = MByte(fb_grey_pixel(img, format, x, y));
    }
  }
  return out;
}

}  // namespace

extern "C" {

void fb_bgr_pixel(const AfImage *img, MLong format, MLong x, MLong y, MLong *b, MLong *g, MLong *r) {
  const MByte *row = img->imageData + MInt64(y) * img->widthStep;
  switch (format) {
    case 0x201: *b = row[3 * x], *g = row[3 * x + 1], *r = row[3 * x + 2]; break;
    case 0x204: *r = row[3 * x], *g = row[3 * x + 1], *b = row[3 * x + 2]; break;
    default: {  // 16-bit words: 0x101 blue in bits 11-15, 0x105 red there; green in 5-10
      const MLong v = row[2 * x] | row[2 * x + 1] << 8;
      const MLong hi = ((v >> 11) & 31) << 3, gg = ((v >> 5) & 63) << 2, lo = (v & 31) << 3;
      *g = gg;
      *b = format == 0x101 ? hi : lo;
      *r = format == 0x101 ? lo : hi;
      break;
    }
  }
}

AfImage *CropToGray(MHandle hMem, const AfImage *img, const MLong *rect, MLong, MLong format, MLong *hmw,
                    float *scale) {
  return crop(hMem, img, rect, format, kUpright, hmw, scale);
}
AfImage *CropToGray_90(MHandle hMem, const AfImage *img, const MLong *rect, MLong, MLong format, MLong *hmw,
                       float *scale) {
  return crop(hMem, img, rect, format, k90, hmw, scale);
}
AfImage *CropToGray_180(MHandle hMem, const AfImage *img, const MLong *rect, MLong, MLong format, MLong *hmw,
                        float *scale) {
  return crop(hMem, img, rect, format, k180, hmw, scale);
}
AfImage *CropToGray_270(MHandle hMem, const AfImage *img, const MLong *rect, MLong, MLong format, MLong *hmw,
                        float *scale) {
  return crop(hMem, img, rect, format, k270, hmw, scale);
}

}  // extern "C"
