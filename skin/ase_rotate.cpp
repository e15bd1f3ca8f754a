// Quarter turns of skin images, with which the face loop brings a turned face upright and back.
#include <cstring>

#include "ase_base.h"

namespace {

// Makes the output (dimensions swapped for quarter turns) and copies every pixel from the source
// position that `from` gives for an output position.
template <class From>
MLong Turn(MHandle mem, const SkinImage *src, SkinImage **out, bool swap, From from) {
  if (out == nullptr || src == nullptr) return -3;
  if (*out != nullptr) release_img(mem, out);
  const MLong ow = swap ? src->height : src->width, oh = swap ? src->width : src->height;
  SkinImage *o = createimg(mem, ow, oh, src->depth, src->nChannels);
  if (o == nullptr) return -1;
  const MLong bpp = src->nChannels * src->depth / 8;
  for (MLong y = 0; y < oh; ++y)
    for (MLong x = 0; x < ow; ++x) {
      MLong sx, sy;
      from(x, y, &sx, &sy);
      std::memcpy(o->rows[y] + x * bpp, src->rows[sy] + sx * bpp, (size_t)bpp);
    }
  *out = o;
  return 0;
}

}  // namespace

extern "C" {

SP_EXPORT MLong rotate_clockwise_90(MHandle mem, const SkinImage *src, SkinImage **out) {
  if (src == nullptr) return -3;
  const MLong H = src->height;
  return Turn(mem, src, out, true, [H](MLong x, MLong y, MLong *sx, MLong *sy) {
    *sx = y;
    *sy = H - 1 - x;
  });
}

SP_EXPORT MLong rotate_unclockwise_90(MHandle mem, const SkinImage *src, SkinImage **out) {
  if (src == nullptr) return -3;
  const MLong W = src->width;
  return Turn(mem, src, out, true, [W](MLong x, MLong y, MLong *sx, MLong *sy) {
    *sx = W - 1 - y;
    *sy = x;
  });
}

SP_EXPORT MLong rotate_clockwise_180(MHandle mem, const SkinImage *src, SkinImage **out) {
  if (src == nullptr) return -3;
  const MLong W = src->width, H = src->height;
  return Turn(mem, src, out, false, [W, H](MLong x, MLong y, MLong *sx, MLong *sy) {
    *sx = W - 1 - x;
    *sy = H - 1 - y;
  });
}

SP_EXPORT MLong rotateImg(MHandle mem, const SkinImage *src, MLong angle, SkinImage **out) {
  if (src == nullptr || out == nullptr || angle < -360 || angle > 360) return -3;
  if (angle > 180) angle -= 360;
  if (angle < -180) angle += 360;
  if (angle == 90) return rotate_clockwise_90(mem, src, out) == -3 ? -3 : 0;
  if (angle == 180 || angle == -180) return rotate_clockwise_180(mem, src, out) == -3 ? -3 : 0;
  if (angle == -90) return rotate_unclockwise_90(mem, src, out) == -3 ? -3 : 0;
  // Any other angle: a plain copy.
  if (*out != nullptr) release_img(mem, out);
  SkinImage *c = createimg(mem, src->width, src->height, src->depth, src->nChannels);
  if (c == nullptr) return -1;
  std::memcpy(c->imageData, src->imageData, (size_t)src->imageSize);
  *out = c;
  return 0;
}

}  // extern "C"
