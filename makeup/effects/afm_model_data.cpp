// Serialised template models from the host: AFM_SetModelData reads a block of records (type, key
// points, colours, size, format, planes), each count and length checked against the bytes left
// before anything is read or kept. It has a source of its own so that a build for the fuzzers gives
// it the comparison callbacks of the library's readers while the effects count their edges alone.
#include "afm_engine_internal.h"

namespace {

// Little-endian reader over a caller's block that never reads past its end.
struct Reader {
  const MByte *p;
  MLong len, off;
  bool ok = true;
  MLong word() {
    if (!ok || len - off < 4) {
      ok = false;
      return 0;
    }
    const MByte *q = p + off;
    off += 4;
    return (MLong)((MDWord)q[0] | (MDWord)q[1] << 8 | (MDWord)q[2] << 16 | (MDWord)q[3] << 24);
  }
  const MByte *bytes(int64_t n) {
    if (!ok || n < 0 || n > (int64_t)(len - off)) {
      ok = false;
      return nullptr;
    }
    const MByte *q = p + off;
    off += (MLong)n;
    return q;
  }
};

AfmModel *modelSlot(AfmEngine *e, MLong type) {
  switch (type) {
    case 0: return &e->blushModel;
    case 1: return &e->lensModel;
    case 2: return &e->irisModel;
    case 3: return &e->upperLashModel;
    case 4: return &e->lowerLashModel;
    case 5: return &e->upperLineModel;
    case 6: return &e->lowerLineModel;
    case 7: return &e->shadowModel;
    case 8: return &e->lipModel;
    case 9: return &e->spareModelA;
    case 10: return &e->spareModelB;
    default: return nullptr;
  }
}

}  // namespace

SP_EXPORT MLong AFM_SetModelData(AfmEngine *e, const MByte *block, MLong length) {
  if (!e) return AFM_ERR_NULL;
  if (length < 1) return AFM_OK;
  if (!block) return AFM_ERR_NULL;
  Reader r{block, length, 0};
  while (r.ok && r.off < length) {
    const MLong type = r.word();
    const MLong n = r.word();
    if (!r.ok || n < 0 || n > (length - r.off) / 8) return AFM_ERR_GENERIC;
    const MByte *ptsBytes = r.bytes((int64_t)n * 8);
    const MLong m = r.word();
    if (!r.ok || m < 0 || m > (length - r.off) / 4) return AFM_ERR_GENERIC;
    const MByte *colBytes = r.bytes((int64_t)m * 4);
    const MLong w = r.word(), h = r.word();
    const MDWord fmt = (MDWord)r.word();
    if (!r.ok || w < 0 || h < 0 || w > kAfmMaxCoord || h > kAfmMaxCoord) return AFM_ERR_GENERIC;
    AfmModel model{};
    model.image.u32PixelArrayFormat = afmInteriorFormat(fmt);
    model.image.i32Width = w;
    model.image.i32Height = h;
    int planes = 0;
    if (fmt >= 0x11 && fmt <= 0x14)
      planes = (int)(fmt & 15);
    else if (fmt == 0x33)
      planes = 1;
    for (int k = 0; k < planes; ++k) {
      const MLong pitch = r.word();
      const MLong rowBytes = fmt == 0x33 ? 3 * w : w;
      if (!r.ok || pitch < rowBytes) return AFM_ERR_GENERIC;
      const MByte *px = r.bytes((int64_t)h * pitch);
      if (!r.ok) return AFM_ERR_GENERIC;
      model.image.ppu8Plane[k] = const_cast<MByte *>(px);
      model.image.pi32Pitch[k] = pitch;
    }
    AfmModel *slot = modelSlot(e, type);
    if (!slot) continue;  // unknown types are skipped, their bytes consumed
    // Key points are copied: inside the block they may lie at any alignment.
    void *old = e->modelDataPts[type];
    MPOINT *pts = nullptr;
    if (n > 0) {
      pts = (MPOINT *)MMemAlloc(e->hMem, n * (MLong)sizeof(MPOINT));
      if (!pts) return AFM_ERR_NO_MEMORY;
      for (MLong i = 0; i < n; ++i) {
        Reader pr{ptsBytes + 8 * i, 8, 0};
        pts[i].x = pr.word();
        pts[i].y = pr.word();
      }
      if (!afmPointsInRange(pts, n)) {
        MMemFree(e->hMem, pts);
        return AFM_ERR_POINT_COUNT;
      }
    }
    if (old) MMemFree(e->hMem, old);
    e->modelDataPts[type] = pts;
    model.pKeyPoints = pts;
    model.lKeyPointNum = n;
    *slot = model;
    if (type == 7) {
      // The context holds four eye-shadow colours; further colours are ignored.
      const MLong keep = m > 4 ? 4 : m;
      for (MLong i = 0; i < keep; ++i) {
        Reader cr{colBytes + 4 * i, 4, 0};
        e->shadowColor[i] = (MDWord)cr.word();
      }
      e->shadowColorNum = keep;
    }
  }
  return r.ok ? AFM_OK : AFM_ERR_GENERIC;
}
