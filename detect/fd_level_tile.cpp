// A rectangle of one pyramid level built on its own: the level's grey pixels zoomed from the
// working image, held whole or zoomed from the input where the tile reads it (with the level's
// frame of replicated pixels when it is framed), the level's 16-bit and squared integrals and its
// three box-mean planes, all in the tile's own buffers. A window lying wholly in the tile reads
// there the same pixels, box means and (wrapping) box sums as in the whole level, so a level wider
// or taller than the buffers can be searched a tile at a time.
#include <cstring>

#include "fd_engine.h"

namespace {

inline MLong clamp_to(MLong v, MLong lo, MLong hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

extern "C" {

MRESULT fd_build_level_tile(const FdLevelSource *src, const FdLevelTile *tile, AfImage *const levels[4],
                            AfImage *sum16, AfImage *sq32) {
  return fd_build_level_tile_read(src, nullptr, tile, levels, sum16, sq32);
}

MRESULT fd_build_level_tile_read(const FdLevelSource *src, const FdGreySource *gs, const FdLevelTile *tile,
                                 AfImage *const levels[4], AfImage *sum16, AfImage *sq32) {
  if (src == nullptr || tile == nullptr || levels == nullptr || sum16 == nullptr || sq32 == nullptr ||
      src->workWidth < 1 || src->workHeight < 1 || !(src->scale > 0) || src->width < 1 || src->height < 1 ||
      src->frame < 0)
    return MERR_INVALID_PARAM;
  if (gs != nullptr ? gs->plane == nullptr || gs->workWidth != src->workWidth || gs->workHeight != src->workHeight
                    : src->grey == nullptr || src->greyPitch < src->workWidth)
    return MERR_INVALID_PARAM;
  const MLong f = src->frame;
  const MLong W = src->width + 2 * f, H = src->height + 2 * f;  // the level with its frame
  const MLong x0 = tile->x0, y0 = tile->y0, tw = tile->width, th = tile->height;
  if (x0 < 0 || y0 < 0 || tw < 1 || th < 1 || x0 + tw > W || y0 + th > H) return MERR_INVALID_PARAM;
  for (int l = 0; l < 4; l++)
    if (levels[l] == nullptr || levels[l]->imageData == nullptr || levels[l]->widthStep < tw ||
        levels[l]->height < th || levels[l]->widthStep != levels[0]->widthStep)
      return MERR_INVALID_PARAM;
  // The integrals hold a row of tw + 1 entries and th + 1 rows.
  if (sum16->imageData == nullptr || sq32->imageData == nullptr || sum16->width < tw + 1 ||
      sum16->height < th + 1 || sq32->width < tw + 1 || sq32->height < th + 1 || sum16->widthStep < 2 * (tw + 1) ||
      sq32->widthStep < 4 * (tw + 1))
    return MERR_INVALID_PARAM;

  // The level pixels the tile shows: tile column t shows level column x0 + t - f cut to the level
  // (the frame repeats the level's border pixels, its corners the corner pixel), and rows alike.
  // The tile columns that show a column of their own are zoomed; the others repeat the nearest of
  // them. A tile wholly in the frame on an axis shows one level column (row) there.
  const MLong P = levels[0]->widthStep;
  MByte *const out = levels[0]->imageData;
  struct Span {
    MLong a, b, first;  // tile indices [a, b) zoomed, the first showing level index first
  };
  auto span = [f](MLong origin, MLong n, MLong levelLen) {
    Span s{origin < f ? f - origin : 0, 0, 0};
    s.b = f - origin + levelLen < n ? f - origin + levelLen : n;
    if (s.a >= s.b) return Span{0, 1, clamp_to(origin - f, 0, levelLen - 1)};
    s.first = origin + s.a - f;
    return s;
  };
  const Span cx = span(x0, tw, src->width), cy = span(y0, th, src->height);
  if (gs != nullptr)
    fd_grey_source_zoom_part(gs, out + int64_t(cy.a) * P + cx.a, P, cx.first, cy.first, cx.b - cx.a, cy.b - cy.a,
                             src->scale);
  else
    fd_zoom_channel_bilinear_part(src->grey, src->greyPitch, 1, src->workWidth, src->workHeight,
                                  out + int64_t(cy.a) * P + cx.a, P, cx.first, cy.first, cx.b - cx.a, cy.b - cy.a,
                                  src->scale);
  for (MLong y = cy.a; y < cy.b; y++) {
    MByte *row = out + int64_t(y) * P;
    for (MLong x = 0; x < cx.a; x++) row[x] = row[cx.a];
    for (MLong x = cx.b; x < tw; x++) row[x] = row[cx.b - 1];
  }
  for (MLong y = 0; y < cy.a; y++) std::memcpy(out + int64_t(y) * P, out + int64_t(cy.a) * P, size_t(tw));
  for (MLong y = cy.b; y < th; y++) std::memcpy(out + int64_t(y) * P, out + int64_t(cy.b - 1) * P, size_t(tw));

  iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(out, P, reinterpret_cast<MWord *>(sum16->imageData),
                                                sum16->widthStep, reinterpret_cast<MDWord *>(sq32->imageData),
                                                sq32->widthStep, tw, th);
  AfImage integral = *sum16;
  integral.width = tw + 1;
  integral.height = th + 1;
  AfImage lv[4];
  AfImage *lp[4];
  for (int l = 0; l < 4; l++) {
    lv[l] = *levels[l];
    lv[l].width = tw;
    lv[l].height = th;
    lp[l] = &lv[l];
  }
  return fpaf_BuildBoxMeanLevels(lp, &integral);
}

}  // extern "C"
