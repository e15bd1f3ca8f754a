// Edge sharpening of a magnified eye: restores the contrast that the bubble's interpolation
// softened, leaves flat areas and the four-pixel border as they are, and writes luma only.
#include "iyg_layout.h"

using namespace iyg;

namespace {

template <Lay L>
void Sharpen(const MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst, MLong dstPitch, float factor) {
  // Frames of 8 pixels or less on either side return at once and leave dst unwritten; otherwise
  // the 4-pixel border covers the kernel's reach of 3 pixels.
  if (!src || !dst || width <= 8 || height <= 8) return;
  const View s{const_cast<MByte *>(src), srcPitch, nullptr, nullptr, 0, 0, width, height};
  const View d{dst, dstPitch, nullptr, nullptr, 0, 0, width, height};
  // The kernel's weights sum to zero with a center weight of 14, so k is factor/14 in 12-bit fixed
  // point; for factor 1.0 it gives 293.
  const MLong k = (MLong)(factor * 4096.0f / 14.0f + 0.5f);
  auto Y = [&](MLong x, MLong y) -> MLong { return *Px<L>::Luma(s, x, y); };
  for (MLong y = 0; y < height; ++y) {
    const bool border = y < 4 || y >= height - 4;
    for (MLong x = 0; x < width; ++x) {
      MLong out = Y(x, y);
      if (!border && x >= 4 && x < width - 4) {
        const MLong m = out, u = Y(x, y - 1), dn = Y(x, y + 1), l = Y(x - 1, y), r = Y(x + 1, y);
        const MLong du = u > dn ? u - dn : dn - u, dl = l > r ? l - r : r - l;
        // The bitwise OR of the two gradients is tested, so flat pixels keep their luma unchanged.
        if ((du | dl) > 5) {
          const MLong S = 16 * m - (Y(x - 2, y) + Y(x + 2, y) + Y(x, y - 2) + Y(x, y + 2)) -
                          (Y(x - 3, y) + Y(x + 3, y)) -
                          2 * (m + u + dn + l + r);
          // Example: m=100, S=140, k=293 gives 41020>>12 = 10, so out is 110.
          out = m + ((S * k) >> 12);
          out = out < 0 ? 0 : (out > 255 ? 255 : out);
        }
      }
      *Px<L>::Luma(d, x, y) = (MByte)out;
    }
  }
}

}  // namespace

extern "C" {

void iygSharpenEdge_YUYV(const MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst, MLong dstPitch,
                         float factor) {
  // Each entry point differs only in layout, and none writes dst's chroma.
  Sharpen<Lay::Chunky>(src, width, height, srcPitch, dst, dstPitch, factor);
}

void iygSharpenEdge_YVYU(const MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst, MLong dstPitch,
                         float factor) {
  Sharpen<Lay::ChunkySwap>(src, width, height, srcPitch, dst, dstPitch, factor);
}

void iygSharpenEdge_YUVPlanar(const MByte *src, MLong width, MLong height, MLong srcPitch, MByte *dst,
                              MLong dstPitch, float factor) {
  Sharpen<Lay::Planar420>(src, width, height, srcPitch, dst, dstPitch, factor);
}

}  // extern "C"
