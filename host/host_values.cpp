// Values the host hands in through the aff_* entry points: face rectangles and contour points are
// checked here, where they enter, so that the engines behind them may trust them; why a value was
// refused is kept for the native methods' log.
#include <cstdarg>
#include <cstdio>

#include "aff_context.h"

namespace {

// One text per thread: the native methods serve one call at a time, and a tool's thread reads its
// own call's reason.
thread_local MChar g_refusal[256];

}  // namespace

extern "C" {

const MChar *aff_refusal(void) { return g_refusal; }

void aff_clear_refusal(void) { g_refusal[0] = '\0'; }

void aff_refuse(const MChar *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(g_refusal, sizeof g_refusal, fmt, ap);
  va_end(ap);
}

MLong aff_clip_rect(MInt64 left, MInt64 top, MInt64 right, MInt64 bottom, MLong width, MLong height, MRECT *out) {
  if (left > right || top > bottom) return -1;
  if (right < 0 || bottom < 0 || left >= width || top >= height) return -1;
  out->left = static_cast<MLong>(left < 0 ? 0 : left);
  out->top = static_cast<MLong>(top < 0 ? 0 : top);
  out->right = static_cast<MLong>(right >= width ? width - 1 : right);
  out->bottom = static_cast<MLong>(bottom >= height ? height - 1 : bottom);
  return 0;
}

MBool aff_point_in_reach(MInt64 x, MInt64 y, MLong width, MLong height) {
  const MInt64 w = width, h = height;
  return x >= -w && x < 2 * w && y >= -h && y < 2 * h;
}

MBool aff_contour_on_photo(const FaceOutline *outline, MLong width, MLong height) {
  for (const MPOINT &p : outline->pts)
    if (p.x >= 0 && p.y >= 0 && p.x < width && p.y < height) return 1;
  return 0;
}

}  // extern "C"
