// Skin softening: every connected region of the skin mask is processed in horizontal bands under a
// working-memory budget; each band is a Laplacian block pyramid whose Gaussian levels (luminance)
// and detail bands (chroma) are denoised by the non-local filter, guided by a noise map made from
// the mask and the brightness of the skin.
#include <cstring>

#include "gt31_internal.h"
#include "zgt_engine.h"

using namespace gt31;

namespace {

// Working-memory limit, in bytes, that a band's BandBytes estimate may reach.
// GT31SkinClean_LineByLine grows a band row by row only while the estimate stays at or below it.
constexpr MLong kBandBudget = 0x2E0000;

// Bit length: 2 -> 2, 4 -> 3, 8 -> 4.
MLong BitLength(MLong v) {
  // Counts right shifts until v reaches zero, so zero or a negative v gives 0. For f = 4 the
  // shifts go 4 → 2 → 1 → 0, giving 3; GT31CleanByMask caps the result at 4 pyramid levels.
  MLong n = 0;
  while (v > 0) v >>= 1, ++n;
  return n;
}

// Scales a luminance-sized byte count to a chroma plane's size by the format's chroma family code.
// For v = 1000, code 0 gives 2000, code 1 gives 1000 and any other code gives 500.
inline MLong FamilyScale(MDWord fmt, MLong v) {
  switch (GT31_FMT_CHROMA(fmt)) {
    case 0: return 2 * v;
    case 1: return v;
    default: return v / 2;
  }
}

// The band, in mask cells: columns left..right and rows top..bottom, inclusive.
struct Band {
  // Cells are in the skin mask's units; multiplying by the factor f gives image pixels.
  MLong left, right, top, bottom;
};

// Caps the level at 100 but sets no lower bound; callers treat a level of 0 or below as nothing to
// do.
MLong Level(const ZGTContext *c) { return Min(c->lSoftenLevel, 100); }

// Full mode: the band's window of the image as an image pyramid, analysed, denoised, rebuilt and
// written back.
MLong CleanBandFull(MHandle mem, const GT31Image &src, const GT31Mask &region, MLong f, const GT31CleanParam &cp,
                    const Band &b, GT31Image &dst) {
  const MDWord fmt = src.dwFormat;
  // Without chroma levels only the luminance plane is worked; otherwise the plane count comes from
  // the format.
  const MLong planes = cp.lChromaLevels > 0 ? GT31_FMT_NIBBLE(fmt) : 1;
  // The border must suit the deeper of the luminance and chroma pyramids.
  const MLong D = Max(cp.lLevels, cp.lChromaLevels);
  const MLong align = planes > 1 || fmt == GT31_FMT_Y8U4V4 ? 8 : 4;
  // The left edge is rounded up and the right edge rounded down to the alignment, so the window
  // stays inside the band. For f = 4, left = 3 and align 8: 12 becomes 16. For right = 9: 40 stays
  // 40.
  const MLong x0 = (f * b.left + align - 1) / align * align;
  const MLong x1 = Min(f * (b.right + 1), src.lWidth) / align * align;
  const MLong y0 = f * b.top, y1 = Min(f * (b.bottom + 1), src.lHeight);
  // A band narrower than one alignment step can come out empty; it is skipped as success.
  if (x0 >= x1 || y0 >= y1) return ZGT_OK;
  GT31ImgBlockPyramid ipb{0, nullptr};
  MRECT A, Dm;
  // The analysis border doubles with each level below the first. D = 3 gives 8 << 2 = 32 pixels.
  GT31SetRectExt(&A, 8 << (D - 1));
  GT31SetRectExt(&Dm, 8);
  const MSIZE size{x1 - x0, y1 - y0};
  MLong rc = GT31IPB_Create(mem, &ipb, fmt, src.lWidth, src.lHeight, &size, &A, &Dm, cp.lLevels, cp.lChromaLevels, 1);
  if (rc == ZGT_OK) {
    GT31IPB_SetPosEx(&ipb, x0, y0, x1 - x0, y1 - y0, src.lWidth, src.lHeight);
    // Loads the positioned window from src; the matching call with flag 0 writes it into dst.
    rc = GT31IPB_UpdateBlock(&ipb, &src, 1);
  }
  // The details come out of the analysis already times their levels' gains.
  if (rc == ZGT_OK) rc = GT31IPB_AnalysisScaled(mem, &ipb, cp.plParams + 8, cp.plParams + 20);
  if (rc == ZGT_OK) {
    GT31Mask r = region;
    // Narrows the work to the band's cells. The right and bottom bounds are exclusive, while the
    // mask data still covers the whole region.
    r.rect = MRECT{b.left, b.top, b.right + 1, b.bottom + 1};
    // The detail flag of 1 makes GT31NormalCleanOnPyd skip its own gain multiply, since the
    // analysis already applied it.
    rc = GT31NormalCleanOnPyd(mem, &ipb, &r, f, cp.plParams, 1, 0);
  }
  if (rc == ZGT_OK) rc = GT31IPB_UpdateBlock(&ipb, &dst, 0);
  // Released on every path, including a failed create or filter.
  GT31IPB_Release(mem, &ipb);
  return rc;
}

// Half-resolution mode: the luminance reduced to half size, denoised there and expanded back into
// the image through a mask that keeps more of the original at strong edges.
MLong CleanBandHalf(MHandle mem, const GT31Image &src, const GT31Mask &region, MLong f, const GT31CleanParam &cp,
                    const Band &b, GT31Image &dst) {
  const MDWord fmt = src.dwFormat;
  const MLong W = src.lWidth, H = src.lHeight;
  // The horizontal span is widened to even bounds (left rounded down, right rounded up, capped at
  // the even width) so it halves exactly.
  const MLong xa = (f * b.left) & ~1, xb = Min((f * (b.right + 1) + 1) & ~1, W & ~1);
  const MLong ya = f * b.top, yb = Min(f * (b.bottom + 1), H);
  if (xa >= xb || ya >= yb) return ZGT_OK;
  // The half-size image takes the place of the first level, so the pyramid has one level fewer.
  const MLong n = cp.lLevels - 1;
  GT31ImgBlockPyramid ipb{0, nullptr};
  MRECT A, Dm;
  GT31SetRectExt(&A, 8 << (n - 1));
  GT31SetRectExt(&Dm, 8);
  const MSIZE size{(xb - xa) / 2, (yb - ya) / 2};
  // Only the luminance is reduced and expanded back: the pyramid holds that plane alone.
  MLong rc = GT31IPB_Create(mem, &ipb, fmt, W / 2, H / 2, &size, &A, &Dm, n, 0, 1);
  GT31Mask blend{};
  if (rc == ZGT_OK) {
    GT31IPB_SetPosEx(&ipb, xa / 2, ya / 2, size.cx, size.cy, W / 2, H / 2);
    rc = GT31ReduceYBlock(mem, &ipb.pPyramids[0].pGauss[0], &src);
  }
  if (rc == ZGT_OK) rc = GT31IPB_AnalysisScaled(mem, &ipb, cp.plParams + 8, cp.plParams + 20);
  // s is the scale from full resolution to the coarsest Gaussian level: one halving, then n − 1
  // more. With lLevels = 3, n = 2 and s = 4, so the blend mask is W/4 by H/4.
  const MLong s = 1 << n;
  if (rc == ZGT_OK) rc = GT31MaskCreate(mem, &blend, W / s, H / s);
  if (rc == ZGT_OK) {
    GT31MaskSet(&blend, 0);
    const GT31CBlock &g = ipb.pPyramids[0].pGauss[n - 1];
    // Converts a coarse image coordinate to the block's index by subtracting the block origin (lX
    // less its left border). The result is clamped so that Sobel taps past the block read its
    // edge.
    auto coarse = [&](MLong X, MLong Y) {
      const MLong bx = Max(0, Min(X - (g.lX - g.lLeft), g.lWidth - 1));
      const MLong by = Max(0, Min(Y - (g.lY - g.lTop), g.lHeight - 1));
      return (MLong)g.pData[(ptrdiff_t)by * g.lPitch + bx];
    };
    const MLong cx0 = xa / s, cx1 = Min(xb / s, blend.lWidth), cy0 = ya / s, cy1 = Min(yb / s, blend.lHeight);
    // Number of coarse pixels per mask cell, at least 1. For f = 8 and s = 4, two coarse columns
    // share each mask cell.
    const MLong ratio = Max(1, f / s);
    for (MLong cy = cy0; cy < cy1; ++cy) {
      for (MLong cx = cx0; cx < cx1; ++cx) {
        const MLong mx = Min(cx / ratio, region.lWidth - 1), my = Min(cy / ratio, region.lHeight - 1);
        const MLong r = region.pData[(ptrdiff_t)my * region.lPitch + mx];
        MLong v;
        // On the band's outline the mask weight is used as is, so neighbouring bands meet without
        // a seam from the edge test.
        if (cy == cy0 || cy == cy1 - 1 || cx == cx0 || cx == cx1 - 1) {
          v = r;
        } else if (r > 32) {
          const MLong sx = (coarse(cx + 1, cy - 1) + 2 * coarse(cx + 1, cy) + coarse(cx + 1, cy + 1)) -
                           (coarse(cx - 1, cy - 1) + 2 * coarse(cx - 1, cy) + coarse(cx - 1, cy + 1));
          const MLong sy = (coarse(cx - 1, cy + 1) + 2 * coarse(cx, cy + 1) + coarse(cx + 1, cy + 1)) -
                           (coarse(cx - 1, cy - 1) + 2 * coarse(cx, cy - 1) + coarse(cx + 1, cy - 1));
          v = Min(r, Max(0, 255 - Abs(sx) - Abs(sy)));
        } else {
          v = 0;
        }
        blend.pData[(ptrdiff_t)cy * blend.lPitch + cx] = (MByte)v;
      }
    }
    GT31Mask r = region;
    r.rect = MRECT{b.left, b.top, b.right + 1, b.bottom + 1};
    // The pyramid is at half resolution, so each mask cell spans f/2 of its pixels.
    rc = GT31NormalCleanOnPyd(mem, &ipb, &r, f / 2, cp.plParams, 1, 0);
  }
  // Expands the filtered half-size luminance by s both ways into dst, weighted by the blend mask.
  if (rc == ZGT_OK) rc = GT31ExpandYBlock(&dst, &ipb.pPyramids[0].pGauss[0], s, s, &blend);
  GT31MaskRelease(mem, &blend);
  GT31IPB_Release(mem, &ipb);
  return rc;
}

MLong CleanBand(MHandle mem, const GT31Image &src, const GT31Mask &region, MLong f, const GT31CleanParam &cp,
                const Band &b, GT31Image &dst) {
  // Half mode needs at least two levels, because n = lLevels − 1 must be at least 1 for the border
  // shift and for pGauss[n − 1].
  if (cp.lHalfRes && cp.lLevels >= 2) return CleanBandHalf(mem, src, region, f, cp, b, dst);
  return CleanBandFull(mem, src, region, f, cp, b, dst);
}

MLong BandBytes(const GT31Image &src, MLong f, const GT31CleanParam &cp, MLong cells, MLong rows) {
  // The cell counts become pixels through f. The cell size is passed as f, so the noise-map term
  // works in cells again. Parameters 11 and 23 are the luminance and chroma per-level flag words.
  return _FltMemBytes(f * cells, f * rows, cp.lLevels, cp.lChromaLevels, f, f, cp.lHalfRes, cp.lSpare,
                      (MDWord)cp.plParams[11], (MDWord)cp.plParams[23], src.dwFormat);
}

}  // namespace

extern "C" {

// Each entry is built at compile time from its index. GT31FillNoiseMap indexes the table by a
// coarse luminance value from 0 to 255.
SP_EXPORT extern const MByte g_pDefNoiseTable[256] = {
#define SP_NOISE(i) (MByte)((i) < 64 ? 1 + (i) / 16 : (i) < 80 ? 5 + ((i)-64) / 4 : (i) < 96 ? 9 + ((i)-80) / 2 : (i) < 144 ? (i)-79 : 64)
#define SP_NOISE8(i) SP_NOISE(i), SP_NOISE(i + 1), SP_NOISE(i + 2), SP_NOISE(i + 3), SP_NOISE(i + 4), SP_NOISE(i + 5), \
                     SP_NOISE(i + 6), SP_NOISE(i + 7)
#define SP_NOISE64(i) SP_NOISE8(i), SP_NOISE8(i + 8), SP_NOISE8(i + 16), SP_NOISE8(i + 24), SP_NOISE8(i + 32), \
                      SP_NOISE8(i + 40), SP_NOISE8(i + 48), SP_NOISE8(i + 56)
    SP_NOISE64(0), SP_NOISE64(64), SP_NOISE64(128), SP_NOISE64(192)
#undef SP_NOISE64
#undef SP_NOISE8
#undef SP_NOISE
};

// Fills the 24 parameters for level L. Slots 0–3 and 12–15 hold the noise gains, 4–7 and 16–19 the
// per-level bases, 8–10 and 20–22 the detail gains, and 11 and 23 the flag words (one byte per
// level). For L = 100: k = 1024, t = 286. For L = 25: k = 256, g100 = 128, g70 = 89, g80 = 102,
// g50 = 64.
void GT31SetDefaultCleanParam(MLong *p, MLong, MLong L, MLong, MLong set3) {
  MLong k, g100, g80, g70, g50;
  if (L >= 50) {
    k = L * L * 256 / 2500;
    g100 = 256, g80 = 204, g70 = 179, g50 = 128;
  } else {
    k = 256;
    g100 = L * 256 / 50;
    g70 = g100 * 70 / 100;
    g80 = g100 * 80 / 100;
    g50 = g100 / 2;
  }
  const MLong t = (L / 8 + 100) * 256 / 100;
  // A base of 256 turns into a filter strength of 0 in GT31NormalCleanOnPyd.
  for (int i = 0; i < 4; ++i) p[i] = p[12 + i] = k;
  p[4] = g50, p[5] = g70, p[6] = g100, p[7] = g100;
  p[8] = p[9] = p[10] = t;
  // Byte l flags level l, and a zero byte leaves that level's noise map unrefilled. Without set3,
  // luminance level 0 has a zero byte.
  p[11] = set3 ? 0x10101014 : 0x14141400;
  p[16] = g70, p[17] = g80, p[18] = g100, p[19] = g100;
  p[20] = p[21] = p[22] = 256;
  p[23] = set3 ? 0x14141414 : 0x14141900;
}

MLong _FltMemBytes(MLong w, MLong h, MLong n, MLong nc, MLong cw, MLong ch, MLong halfRes, MLong, MDWord lumaFlags,
                   MDWord chromaFlags, MDWord fmt) {
  MLong total = 0;
  // In half mode with these layouts, the first level is counted at its reduced size.
  if (halfRes && (GT31_FMT_PLANAR(fmt) || fmt == GT31_FMT_YUYV || fmt == GT31_FMT_Y1VY0U)) {
    total = (w * h) >> (2 * (n - 1));
    for (MLong i = 1; i < n; ++i) total += ((w + 128) >> i) * ((h + 128) >> i);
  } else {
    for (MLong i = 0; i < n; ++i) total += ((w + 128) >> i) * ((h + 128) >> i);
    for (MLong i = 0; i < nc; ++i) total += FamilyScale(fmt, ((w + 128) >> i) * ((h + 128) >> i));
  }
  cw = Max(cw, 1);
  ch = Max(ch, 1);
  // Sized like the noise map: the cell counts plus a 4-cell border on each side, with the width
  // rounded up to a multiple of 4. For 16 by 16 cells this is 24 × 24 = 576.
  const MLong map = ((w / cw + 8 + 3) & ~3) * (h / ch + 8);
  // Only four flag bytes exist, so at most four levels add a map.
  for (MLong i = 0; i < n && i < 4; ++i)
    if ((lumaFlags >> (8 * i)) & 0xFF) total += map;
  for (MLong i = 0; i < nc && i < 4; ++i)
    if ((chromaFlags >> (8 * i)) & 0xFF) total += FamilyScale(fmt, map);
  return total + 16384;
}

MLong GT31SkinClean_LineByLine(MHandle mem, const GT31Image *src, const GT31Mask *region, MLong f,
                               const GT31CleanParam *cp, GT31Image *dst) {
  const MRECT &r = region->rect;
  bool open = false;
  Band band{0, 0, 0, 0};
  // Finds each row's first and last set cell. Empty rows leave an open band untouched, so a band
  // can bridge a gap.
  for (MLong row = r.top; row < r.bottom; ++row) {
    const MByte *p = region->pData + (ptrdiff_t)row * region->lPitch;
    MLong l = -1, rt = -1;
    for (MLong x = r.left; x < r.right; ++x)
      if (p[x] != 0) {
        if (l < 0) l = x;
        rt = x;
      }
    if (l < 0) continue;
    if (open) {
      const Band grown{Min(band.left, l), Max(band.right, rt), band.top, row};
      // The band widens to the union of the columns and deepens to this row, but only if the grown
      // band's estimate fits the budget.
      if (BandBytes(*src, f, *cp, grown.right - grown.left + 1, grown.bottom - grown.top + 1) <= kBandBudget) {
        band = grown;
        continue;
      }
      // Otherwise the open band is processed first and this row starts afresh.
      const MLong rc = CleanBand(mem, *src, *region, f, *cp, band, *dst);
      if (rc != ZGT_OK) return rc;
      open = false;
    }
    if (BandBytes(*src, f, *cp, rt - l + 1, 1) <= kBandBudget) {
      band = Band{l, rt, row, row};
      open = true;
      continue;
    }
    // A row wider than the budget allows is softened in pieces of the widest width that fits.
    MLong piece = rt - l + 1;
    while (piece > 1 && BandBytes(*src, f, *cp, piece, 1) > kBandBudget) piece /= 2;
    // The last piece is clipped at rt. These pieces are processed at once, and no band is left
    // open.
    for (MLong a = l; a <= rt; a += piece) {
      const MLong rc = CleanBand(mem, *src, *region, f, *cp, Band{a, Min(a + piece - 1, rt), row, row}, *dst);
      if (rc != ZGT_OK) return rc;
    }
  }
  // Processes whatever band is still open when the rows run out.
  return open ? CleanBand(mem, *src, *region, f, *cp, band, *dst) : ZGT_OK;
}

// Map indices are offset by the map's 4-cell border from the region's corner. Cells outside the
// clipped rectangle keep their earlier contents.
void GT31FillNoiseMap(GT31NoiseMap *map, const GT31Mask *region, const GT31CBlock *coarsest, MLong step, MLong gain) {
  // The region grown by up to 4 cells, clipped to the mask: the table's estimate for the brightness
  // of the coarsest luminance there, times the mask and the gain.
  const MRECT &rr = region->rect;
  const GT31CBlock &top = *coarsest;
  const MLong cx0 = Max(0, rr.left - 4), cx1 = Min(region->lWidth, rr.right + 4);
  const MLong cy0 = Max(0, rr.top - 4), cy1 = Min(region->lHeight, rr.bottom + 4);
  for (MLong cy = cy0; cy < cy1; ++cy) {
    // Each mask cell samples the coarsest luminance step pixels apart, clamped to the block.
    const MLong gy = Max(0, Min(top.lTop + (cy - rr.top) * step, top.lHeight - 1));
    MByte *out = map->pData + (ptrdiff_t)(4 + cy - rr.top) * map->lPitch;
    const MByte *m = region->pData + (ptrdiff_t)cy * region->lPitch;
    for (MLong cx = cx0; cx < cx1; ++cx) {
      const MLong gx = Max(0, Min(top.lLeft + (cx - rr.left) * step, top.lWidth - 1));
      const MLong g = top.pData[(ptrdiff_t)gy * top.lPitch + gx];
      // The +65535 rounds up before the shift. For a table value of 10, a mask of 255 and a gain
      // of 256: (652800 + 65535) >> 16 = 10. Results are capped at 255.
      out[4 + cx - rr.left] = (MByte)Min(255, (g_pDefNoiseTable[g] * m[cx] * gain + 65535) >> 16);
    }
  }
}

MLong GT31NormalCleanOnPyd(MHandle mem, GT31ImgBlockPyramid *pyd, const GT31Mask *region, MLong cell,
                           const MLong *params, MLong detailsScaled, MLong) {
  const MRECT &rr = region->rect;
  GT31NoiseMap map{};
  // The region's size plus the 4-cell border on each side.
  map.lWidth = rr.right + 8 - rr.left;
  map.lHeight = rr.bottom + 8 - rr.top;
  map.lPitch = GT31JMemLength(map.lWidth);
  for (int i = 0; i < 4; ++i) map.lBorder[i] = 4;
  map.pData = (MByte *)GT31JMemAlloc(mem, map.lPitch * map.lHeight);
  if (map.pData == nullptr) return ZGT_ERR_NO_MEMORY;
  // Zeroing makes cells never filled carry no noise estimate.
  std::memset(map.pData, 0, (size_t)(map.lPitch * map.lHeight));
  const GT31BlockPyramid &luma = pyd->pPyramids[0];
  const MLong nY = luma.lLevels;
  const GT31CBlock &top = luma.pGauss[nY - 1];
  const MLong lumaW = luma.pGauss[0].lWidth - luma.pGauss[0].lLeft - luma.pGauss[0].lRight;
  const MLong lumaH = luma.pGauss[0].lHeight - luma.pGauss[0].lTop - luma.pGauss[0].lBottom;
  // Mask cells to coarsest-level pixels. For cell 8 and 3 luminance levels, step = 2.
  const MLong step = Max(1, cell >> (nY - 1));
  MLong rc = ZGT_OK;
  for (MLong p = 0; p < pyd->lPlanes && rc == ZGT_OK; ++p) {
    GT31BlockPyramid &pl = pyd->pPyramids[p];
    const MLong n = pl.lLevels;
    // Plane 0 reads slots 0–11, and every other plane shares slots 12–23.
    const MLong *k = params + (p == 0 ? 0 : 12), *base = params + (p == 0 ? 4 : 16), *gain = params + (p == 0 ? 8 : 20);
    const MDWord flags = (MDWord)params[p == 0 ? 11 : 23];
    const MLong planeW = pl.pGauss[0].lWidth - pl.pGauss[0].lLeft - pl.pGauss[0].lRight;
    const MLong planeH = pl.pGauss[0].lHeight - pl.pGauss[0].lTop - pl.pGauss[0].lBottom;
    // Levels run coarse to fine, so each synthesis builds on an already filtered coarser level.
    for (MLong l = n - 1; l >= 0 && rc == ZGT_OK; --l) {
      const MDWord fl = (flags >> (8 * l)) & 0xFF;
      GT31FltParam fp{base[l] < 256 ? 256 - base[l] : 0, p, l, n, fl, nullptr};
      // The cell size is scaled by the plane's width relative to the luminance, then halved per
      // level. For cell 8 and a half-width plane: 4 at level 0, 2 at level 1.
      map.lCellWidth = (lumaW > 0 ? cell * planeW / lumaW : cell) >> l;
      map.lCellHeight = (lumaH > 0 ? cell * planeH / lumaH : cell) >> l;
      // With a zero flag byte, the map keeps its previous fill, from another level or plane.
      if (fl != 0) GT31FillNoiseMap(&map, region, &top, step, k[l]);
      if (l < n - 1 && !detailsScaled) rc = GT31ImgMulti(pl.pDetail[l].pData, pl.pDetail[l].lPitch, GT31_SAMPLE_I8, pl.pDetail[l].pData,
                                       pl.pDetail[l].lPitch, GT31_SAMPLE_I8, pl.pDetail[l].lWidth,
                                       pl.pDetail[l].lHeight, gain[l]);
      if (rc != ZGT_OK) break;
      // Luminance, and the coarsest level of any plane, is rebuilt first and then filtered as a
      // Gaussian, guided by the coarser level. Chroma details are filtered before the rebuild.
      if (p == 0 || l == n - 1) {
        if (l < n - 1) rc = GT31CB_Synthesis(mem, &pl.pGauss[l], &pl.pDetail[l], &pl.pGauss[l + 1]);
        fp.pGuide = l < n - 1 ? &pl.pGauss[l + 1] : nullptr;
        if (rc == ZGT_OK) rc = GT31Flt_Block(mem, &pl.pGauss[l], &map, &fp, &pl.pGauss[l]);
      } else {
        rc = GT31Flt_Block(mem, &pl.pDetail[l], &map, &fp, &pl.pDetail[l]);
        if (rc == ZGT_OK) rc = GT31CB_Synthesis(mem, &pl.pGauss[l], &pl.pDetail[l], &pl.pGauss[l + 1]);
      }
    }
  }
  GT31JMemFree(mem, map.pData);
  return rc;
}

MLong GT31CleanByMask(ZGTContext *c, const GT31Image *src, GT31Image *dst) {
  if (src == nullptr || dst == nullptr) return ZGT_ERR_NULL;
  if (src->lWidth != dst->lWidth || src->lHeight != dst->lHeight) return ZGT_ERR_SIZE;
  if (src->dwFormat != dst->dwFormat) return ZGT_ERR_FORMAT;
  GT31Mask &skin = c->skinMask;
  GT31Mask scratch{};
  // One extra column and row leave room for the edge copies below. The logical size is then set
  // back to the skin mask's.
  MLong rc = GT31MaskCreate(c->hMem, &scratch, skin.lWidth + 1, skin.lHeight + 1);
  if (rc != ZGT_OK) return rc;
  scratch.lWidth = skin.lWidth;
  scratch.lHeight = skin.lHeight;
  GT31ClearMaskFlag(&skin);
  PoolBuf<MLong> params(c->hMem, 24);
  if (!params) {
    GT31MaskRelease(c->hMem, &scratch);
    return ZGT_ERR_NO_MEMORY;
  }
  const MLong level = Level(c);
  const MLong f = c->lFactor;
  const MLong model = c->lSoftenModel;
  GT31CleanParam cp{params.get(), Min(4, BitLength(f)), 0, 0, 0, 0};
  MLong row = 0;
  // Each call places the next connected region of the skin mask in scratch and advances row. The
  // loop also stops at the first error.
  while (rc == ZGT_OK && GT31CatchEachConnectedMask(c->hMem, &skin, &scratch, &row, nullptr) > 0) {
    GT31Mask region = scratch;
    // Cleared for each region, because GT31SetDefaultCleanParam leaves slots such as 3 and 15
    // unset.
    std::memset(params.get(), 0, 24 * sizeof(MLong));
    // A region touching the right or bottom edge gains a copied column or row. The bottom copy
    // takes the already widened width, so the corner is included.
    if (region.rect.right == skin.lWidth) {
      ++region.lWidth;
      ++region.rect.right;
      for (MLong y = 0; y < skin.lHeight; ++y) {
        MByte *p = region.pData + (ptrdiff_t)y * region.lPitch;
        p[skin.lWidth] = p[skin.lWidth - 1];
      }
    }
    if (region.rect.bottom == skin.lHeight) {
      ++region.lHeight;
      ++region.rect.bottom;
      std::memcpy(region.pData + (ptrdiff_t)skin.lHeight * region.lPitch,
                  region.pData + (ptrdiff_t)(skin.lHeight - 1) * region.lPitch, (size_t)region.lWidth);
    }
    if (level <= 0 || region.rect.left >= region.rect.right || region.rect.top >= region.rect.bottom) continue;
    // Half-resolution mode when the low nibble of the model is 1. The default flag words are
    // chosen when it is 3.
    const MLong half = (model & 15) == 1 ? 1 : 0;
    cp.lMaskFlag = cp.lHalfRes = cp.lSpare = half;
    GT31SetDefaultCleanParam(params.get(), cp.lLevels, level, half, (model & 15) == 3);
    // Chroma is worked only when bits 8–11 of the model are set. A nonzero chroma family then
    // takes one level fewer.
    cp.lChromaLevels = (model & 0xF00) != 0 ? cp.lLevels : 0;
    if (cp.lChromaLevels == 0) params[23] = 0;
    else if (GT31_FMT_CHROMA(src->dwFormat) != 0) --cp.lChromaLevels;
    rc = GT31SkinClean_LineByLine(c->hMem, src, &region, f, &cp, dst);
  }
  GT31ClearMaskFlag(&skin);
  GT31MaskRelease(c->hMem, &scratch);
  return rc;
}

SP_EXPORT MLong ZGT_SetSoftenLevel(MHandle h, MLong level) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  const MLong old = c->lSoftenLevel;
  // Stores any value; Level caps it at 100 only when read.
  c->lSoftenLevel = level;
  return old;
}

SP_EXPORT MLong ZGT_SetSoftenModel(MHandle h, MLong model) {
  auto *c = static_cast<ZGTContext *>(h);
  if (c == nullptr) return ZGT_ERR_NULL;
  const MLong old = c->lSoftenModel;
  // Returns the previous model; the new one is read by GT31CleanByMask on the next softening.
  c->lSoftenModel = model;
  return old;
}

SP_EXPORT MLong ZGT_SkinSoften(MHandle h, const ZGTImage *src, ZGTImage *dst, MLong) {
  auto *c = static_cast<ZGTContext *>(h);
  GT31Image s, d;
  MLong rc = ZGT_EffectImages(c, src, dst, &s, &d);
  if (rc != ZGT_OK) return rc;
  // Sizes are rounded down to even, so the pair layouts and half-resolution reductions divide
  // exactly.
  s.lWidth &= ~1;
  s.lHeight &= ~1;
  d.lWidth &= ~1;
  d.lHeight &= ~1;
  // Does nothing and returns success when the level is below 1 or no face is known.
  if (Level(c) < 1 || c->lFaceNum < 1) return ZGT_OK;
  rc = ZGT_SkinMaskDetect(h, nullptr, nullptr, nullptr, nullptr);
  // No skin found counts as success, and so does a cleaning that finds nothing.
  if (rc == ZGT_ERR_NOTHING) return ZGT_OK;
  if (rc != ZGT_OK) return rc;
  rc = GT31CleanByMask(c, &s, &d);
  return rc == ZGT_ERR_NOTHING ? ZGT_OK : rc;
}

}  // extern "C"
