// Image decoder and encoder wrappers in self-describing colour ids. The image decoder drives a
// JPEG decoder component or the in-memory bitmap source itself: it picks the decoder's reduction,
// decodes band by band only the source rows (or, for quarter turns, columns) each band of output
// needs, and turns, mirrors, resamples and converts them into the caller's planes in one pass of a
// post-processing handle. Other file types go through a decoder handle of the codec factory, with
// an optional composition of palette rows onto a caller's canvas. The image encoder is a thin
// layer over an encoder handle.
#include <cstring>

#include "amcm.h"
#include "mcodec_handle.h"
#include "mpbase.h"

namespace {

// Decoded bytes one band may hold.
constexpr int64_t kBandBudget = 1 << 20;

// Orientation code (0..7) from the angle and the mirror (1 left-right, 2 up-down).
MLong s_OrientCode(MLong angle, MLong mirror) {
  // Rows are quarter turns clockwise and columns are the mirror value; for example, angle 270 with
  // mirror 1 gives row 3, column 1, code 7.
  static const MLong kCodes[4][3] = {{0, 1, 2}, {3, 6, 7}, {4, 2, 1}, {5, 7, 6}};
  return kCodes[(angle / 90) & 3][mirror];
}
// Codes whose output width comes from the source height; angle 90 without a mirror gives code 3,
// so the out sizes are compared crosswise.
bool s_Swaps(MLong code) { return code == 3 || code == 5 || code == 6 || code == 7; }
// The post-processor's orientation word of a code: the image is mirrored first, then turned
// clockwise (code 6, a quarter turn after a left-right mirror, is the anti-transpose; code 7, after
// an up-down mirror, the transpose).
MLong s_PPWord(MLong code) {
  // Indexed by the orientation code, masked to 0..7, so every code maps to a word.
  static const MLong kWords[8] = {0, 2, 4, 3, 6, 5, 7, 1};
  return kWords[code & 7];
}
// Codes whose source rows are not visited top to bottom.
bool s_Backwards(MLong code) { return code != 0 && code != 1; }

}  // namespace

// State of one image decoder. Every field starts at zero except those s_NewDec sets; direct mode
// drives `comp` and factory mode drives `factory`.
struct MIDecRec {
  MHandle mgr;
  HMMGR mem;
  // Set to 1 by s_NewDec and cleared when the decoder falls back to factory mode.
  MLong direct;
  // Component decoding the JPEG or the in-memory bitmap in direct mode.
  MCodecComponent *comp;
  // Nonzero only when the decoder created `comp` itself; MIDec_Destroy destroys only owned
  // components.
  MLong compOwned;
  // `nativeId` is what the component delivers and `requestedId` is what the caller's planes hold;
  // both start equal.
  MDWord nativeId, requestedId;
  MLong resizeAlg;
  MLong imgW, imgH;
  // Palette index left out by s_Compose; s_NewDec sets it to 255.
  MLong transIndex;
  MDWord variant;
  // Source rectangle of the whole image; its size and the output size give the scaling ratio.
  MRECT srcRect;
  // Output size after scaling and quarter turns; these swap whenever the angle's parity changes.
  MLong outW, outH;
  // Part of the output that MIDec_Scanlines delivers, in output coordinates.
  MRECT region;
  MLong angle, mirror;
  // Sampling factors, bits and plane counts: the `n` prefix is for the native id and the `r`
  // prefix for the requested id.
  MLong nHf, nVf, nBits, nPlanes, rHf, rVf, rBits, rPlanes;
  // Code from s_OrientCode, 0..7.
  MLong orient;
  // Set when the component reports capability 4; only then may the caller set a region smaller
  // than the output.
  MLong stripCapable;
  MDWord fileType;
  MDWord compTypeId;
  // Set once a canvas is given in factory mode; palette rows are then drawn onto it.
  MLong compose;
  MIDecCanvas canvas;
  MdPPWrapper *wrapper;
  MPPHandle pp;
  MPPImageDesc ppDst, ppSrc;
  MPPParams ppParams;
  MCodecBand band;        // decoded source rows of the current band, in reduced coordinates
  MRECT held;             // what the band holds (empty when bottom <= top)
  // Reduction that the held band was decoded at; a band decoded at another reduction is never
  // reused.
  MLong heldReduction;
  // The decoder's MCU index is built at most once, on the first out-of-order read.
  MLong indexBuilt;
  MLong alphaSet, alpha;
  MLong bandIndex[2];
  // Nonzero when the file type is neither JPEG nor bitmap; every call then goes to `factory`.
  MLong factoryMode;
  MCodecHandle factory;
  // Frame information cached from the last successful 0x1305 query, at most 32 bytes.
  MByte frameInfo[32];
  MLong rowsDone;         // factory mode: rows delivered so far
  HMSTREAM stream;        // put back where it was found when the decoder ends
  // Position of `stream` at creation; it is restored only when it is zero or more.
  MLong streamPos;
};

// State of one encoder. Only quality and colour reach `enc`; size, the native colour and the
// variant are mostly kept here for MIEnc_GetProp.
struct MIEncRec {
  MHandle mgr;
  HMSTREAM stream;
  MDWord fileType;
  MLong width, height;
  // `colour` is what was given at creation or set with 0x1008; `requested` is the last colour
  // asked for with property 3.
  MDWord colour, requested;
  MLong quality;
  const MByte *userData;
  MLong userSize;
  MDWord variant;
  MCodecHandle enc;
};

namespace {

// Splits a colour id into horizontal and vertical sampling factors, bits per pixel and plane
// count; a nonzero result means the id is not understood.
MRESULT s_Analyse(MDWord id, MLong *hf, MLong *vf, MLong *bits, MLong *planes) {
  return MdUtilsFormatColorID(id, hf, vf, bits, planes);
}

// After release nothing is held, so the next s_FillBand decodes from scratch.
void s_ReleaseBand(MIDecRec *d) {
  FreeBlockBuffer(&d->band);
  d->held = {0, 0, 0, 0};
}

// `pp` belongs to the wrapper; clearing it makes s_DirectScanlines create a new handle on its next
// call.
void s_ReleaseWrapper(MIDecRec *d) {
  MdPPWrapperDestroy(d->wrapper);
  d->wrapper = nullptr;
  d->pp = nullptr;
}

// A band buffer for the native format: the factory's band layouts for the JPEG decoder's
// formats, a bitmap of the native id for anything else.
MRESULT s_MICodec_LockDecBuffer(MIDecRec *d, MLong width, MLong rows) {
  // The block buffer is tried first with the old-style id; only if it fails is a plain bitmap
  // allocated and its planes copied into the band record.
  const MDWord old = MdUtilsNewColorID2Old(d->nativeId);
  if (AllocBlockBuffer(width, rows, old, &d->band) == 0) return 0;
  MBITMAP b{};
  b.dwPixelArrayFormat = d->nativeId, b.lWidth = width, b.lHeight = rows;
  const MRESULT r = MdBitmapAlloc(&b);
  if (r) return r;
  std::memset(&d->band, 0, sizeof(d->band));
  d->band.block = b.pPlane[0];
  d->band.width = width, d->band.rows = rows, d->band.fmt = static_cast<MLong>(old);
  for (int i = 0; i < 3; ++i) d->band.pitch[i] = b.lPitch[i], d->band.plane[i] = b.pPlane[i];
  // The chroma row shift follows the native vertical factor: 4 gives 2, 2 gives 1, and anything
  // else gives 0.
  d->band.chromaShift = d->nVf == 4 ? 2 : d->nVf == 2 ? 1 : 0;
  return 0;
}

// Sets a band's rectangle (reduced coordinates) on the decoder: multiplied by the reduction,
// clamped to the image; the decoder's snapped rectangle (reduced) comes back.
MRESULT s_MICodec_Dec_SetRegion(MIDecRec *d, const MRECT &band, MLong red, MRECT *back) {
  // For example, band {10, 20, 50, 40} at reduction 2 asks for {20, 40, 100, 80} in image pixels.
  // Only the left and top are clamped at zero, and only the right and bottom at the image size.
  MLong rc[4] = {band.left * red, band.top * red, band.right * red, band.bottom * red};
  if (rc[0] < 0) rc[0] = 0;
  if (rc[1] < 0) rc[1] = 0;
  if (rc[2] > d->imgW) rc[2] = d->imgW;
  if (rc[3] > d->imgH) rc[3] = d->imgH;
  MRESULT r = d->comp->ops->SetProp(d->comp, 0x1006, rc, 16);
  MLong got[4] = {0, 0, 0, 0};
  // The snapped rectangle is read back only if setting succeeded; on failure `back` receives
  // zeros.
  if (!r) r = d->comp->ops->GetProp(d->comp, 0x1006, got, 16);
  *back = {got[0], got[1], got[2], got[3]};
  return r;
}

// Decodes a reduced-source rectangle into the band buffer so that it covers `need`: rows that
// the previous band decoded for the same columns move to the top, the rest are decoded.
MRESULT s_FillBand(MIDecRec *d, const MRECT &need, MLong red) {
  const MRECT held = d->held;
  // A band counts as valid only when it is non-empty, was decoded at this reduction and still has
  // its buffer.
  const bool valid = held.bottom > held.top && d->heldReduction == red && d->band.block;
  // A band that already covers `need` is reused without touching the decoder.
  if (valid && need.left >= held.left && need.right <= held.right && need.top >= held.top && need.bottom <= held.bottom)
    return 0;
  MRECT got;
  MRESULT r = s_MICodec_Dec_SetRegion(d, need, red, &got);
  if (r) return r;
  // An empty snapped rectangle means the decoder has nothing for these rows.
  if (got.right <= got.left || got.bottom <= got.top) return MDUTILS_ERR_READ;
  MLong keep = 0;
  const MLong cs = d->band.chromaShift;
  // Kept rows are possible only for the same columns, with the new top inside the held rows and
  // the new bottom below them. The offset must be a whole chroma row; with a shift of 1, an offset
  // of 3 rows is refused.
  if (valid && got.left == held.left && got.right == held.right && got.top >= held.top && got.top < held.bottom &&
      got.bottom > held.bottom && ((got.top - held.top) & ((1 << cs) - 1)) == 0) {
    // The decoder snaps to whole MCU rows: the rows below the held ones start on one.
    MRECT rest;
    // Asks for the remainder starting at the held bottom. If the decoder snaps it to exactly that
    // row, only the rows not yet held need decoding.
    r = s_MICodec_Dec_SetRegion(d, MRECT{need.left, held.bottom, need.right, need.bottom}, red, &rest);
    if (r) return r;
    if (rest.top == held.bottom && rest.left == got.left && rest.right == got.right) {
      const MLong off = got.top - held.top;
      keep = held.bottom - got.top;
      MCodecBand &b = d->band;
      // The kept luma rows move to the top of the plane. The chroma planes move by the offset
      // shifted down and keep the kept count rounded up to whole chroma rows.
      std::memmove(b.plane[0], b.plane[0] + static_cast<int64_t>(off) * b.pitch[0],
                   static_cast<size_t>(static_cast<int64_t>(keep) * b.pitch[0]));
      for (int i = 1; i < 3; ++i)
        if (b.plane[i])
          std::memmove(b.plane[i], b.plane[i] + static_cast<int64_t>(off >> cs) * b.pitch[i],
                       static_cast<size_t>(static_cast<int64_t>((keep + (1 << cs) - 1) >> cs) * b.pitch[i]));
      got.bottom = rest.bottom;
    } else if ((r = s_MICodec_Dec_SetRegion(d, need, red, &got)) != 0) {
      return r;
    }
  }
  const MLong total = got.bottom - got.top;
  // One spare row is demanded and 16 are added when growing. A smaller or narrower buffer is
  // replaced, and the kept rows are copied from the old one before it is freed.
  if (!d->band.block || d->band.rows < total + 1 || d->band.width < got.right - got.left) {
    MCodecBand old = d->band;
    std::memset(&d->band, 0, sizeof(d->band));
    r = s_MICodec_LockDecBuffer(d, got.right - got.left, total + 16);
    if (r) {
      // On allocation failure the old band stays in place, with its contents.
      d->band = old;
      return r;
    }
    if (keep) {
      std::memcpy(d->band.plane[0], old.plane[0], static_cast<size_t>(static_cast<int64_t>(keep) * old.pitch[0]));
      for (int i = 1; i < 3; ++i)
        if (old.plane[i] && d->band.plane[i])
          std::memcpy(d->band.plane[i], old.plane[i],
                      static_cast<size_t>(static_cast<int64_t>((keep + (1 << cs) - 1) >> cs) * old.pitch[i]));
    }
    FreeBlockBuffer(&old);
  }
  // Decoding starts just below the kept rows, on the matching chroma row of the other planes.
  MByte *p[3] = {d->band.plane[0] + static_cast<int64_t>(keep) * d->band.pitch[0], nullptr, nullptr};
  for (int i = 1; i < 3; ++i)
    if (d->band.plane[i]) p[i] = d->band.plane[i] + static_cast<int64_t>(keep >> d->band.chromaShift) * d->band.pitch[i];
  MLong first = 0, lines = d->band.rows - keep;
  // The component may deliver fewer rows than asked; `lines` returns the count that the held
  // rectangle records.
  r = d->comp->ops->Scanlines(d->comp, p, d->band.pitch, &first, &lines);
  if (r) {
    // After a failed decode nothing is held, so the partly written band is never reused.
    d->held = {0, 0, 0, 0};
    return r;
  }
  d->held = {got.left, got.top, got.right, got.top + keep + lines};
  d->heldReduction = red;
  return 0;
}

// The caller's rows [y0, y1) of the region, straight from the component, when nothing is turned,
// converted or resampled and the decoder's rectangle is exactly those rows.
MRESULT s_Straight(MIDecRec *d, MByte *planes[3], MLong pitches[3], MLong y0, MLong y1, MLong red, bool *done) {
  *done = false;
  // The region's columns with the caller's rows. Nothing is turned or resampled on this path, so
  // output and reduced source coordinates are the same.
  const MRECT want = {d->region.left, y0, d->region.right, y1};
  MRECT got;
  MRESULT r = s_MICodec_Dec_SetRegion(d, want, red, &got);
  if (r) return r;
  // A snapped rectangle that differs from the wanted one leaves `done` false; the caller then
  // takes the banded path.
  if (got.left != want.left || got.top != want.top || got.right != want.right || got.bottom != want.bottom) return 0;
  const MLong w = want.right - want.left, h = y1 - y0;
  // An odd last column or row that the decoder repeats must land in the caller's rows.
  if (d->compTypeId == MCODEC_ID_JPEG_DECODER && (((w & 1) && want.right == d->outW) || ((h & 1) && y1 == d->outH)))
    return 0;
  // The caller's planes receive the rows directly, with no band buffer.
  MLong first = 0, lines = h;
  r = d->comp->ops->Scanlines(d->comp, planes, pitches, &first, &lines);
  if (!r) *done = true;
  // The decoder's rectangle was changed here, so the band buffer no longer matches it and must not
  // be extended.
  d->held = {0, 0, 0, 0};
  return r;
}

MRESULT s_DirectScanlines(MIDecRec *d, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  // `first` may be null and counts as zero; `planes`, `pitches`, `planes[0]` and `lines` are
  // required.
  if (!planes || !lines || !planes[0] || !pitches) return MDUTILS_ERR_INVALID_PARAM;
  const MRECT reg = d->region;
  // The region must be non-empty and lie within the output, which can fail after a turn or a new
  // output size.
  if (reg.left < 0 || reg.top < 0 || reg.right > d->outW || reg.bottom > d->outH || reg.right <= reg.left ||
      reg.bottom <= reg.top)
    return MDUTILS_ERR_BAD_STATE;
  const bool swap = s_Swaps(d->orient);
  const MLong srcW = d->srcRect.right - d->srcRect.left, srcH = d->srcRect.bottom - d->srcRect.top;
  // Reduction inside the decoder (JPEG, outputs of at least 16 x 16).
  const double rx = static_cast<double>(swap ? d->outH : d->outW) / srcW,
               ry = static_cast<double>(swap ? d->outW : d->outH) / srcH;
  // The larger of the two ratios decides, so the reduced source is never smaller than the output
  // in either direction.
  const double ratio = d->orient >= 8 ? 1.0 : (rx > ry ? rx : ry);
  MLong red = 1;
  // For example, source 4000 wide and output 1000 wide gives a ratio of 0.25 and a reduction of 4,
  // so the reduced width is (4000 + 3) / 4 = 1000.
  if (d->compTypeId == MCODEC_ID_JPEG_DECODER && d->outW >= 16 && d->outH >= 16)
    red = ratio <= 0.125 ? 8 : ratio <= 0.25 ? 4 : ratio <= 0.5 ? 2 : 1;
  const MLong redW = (srcW + red - 1) / red, redH = (srcH + red - 1) / red;
  if (d->compTypeId == MCODEC_ID_JPEG_DECODER) {
    // The whole image rectangle is set before the reduced output size; only the size call's
    // failure is reported.
    MLong all[4] = {0, 0, d->imgW, d->imgH}, size[2] = {(d->imgW + red - 1) / red, (d->imgH + red - 1) / red};
    d->comp->ops->SetProp(d->comp, 0x1006, all, 16);
    const MRESULT r = d->comp->ops->SetProp(d->comp, 0x1007, size, 8);
    if (r) return r;
  }
  // The rows of this call.
  MLong y0 = reg.top + (first ? *first : 0);
  // The start is clamped into the region, and the end stops at the region's bottom. If nothing is
  // left, zero lines are reported and the call succeeds.
  if (y0 < reg.top) y0 = reg.top;
  if (y0 > reg.bottom) y0 = reg.bottom;
  MLong y1 = y0 + *lines;
  if (y1 > reg.bottom) y1 = reg.bottom;
  *lines = 0;
  if (y1 <= y0) return 0;
  // The first row and the region's left edge must fall on the requested colour's sampling grid.
  if (!MCodecOnSamplingGrid(d->requestedId, reg.left, y0)) return MDUTILS_ERR_INVALID_PARAM;
  // Straight into the caller's planes.
  const bool sameSize = d->compTypeId == MCODEC_ID_JPEG_DECODER ? (d->outW == redW && d->outH == redH)
                                                                 : (d->outW == srcW && d->outH == srcH);
  // The straight path needs no turn and no colour change, and the output must equal the reduced
  // source (JPEG) or the source (others).
  if (d->orient == 0 && d->nativeId == d->requestedId && sameSize) {
    bool done = false;
    const MRESULT r = s_Straight(d, planes, pitches, y0, y1, red, &done);
    if (r) return r;
    if (done) {
      *lines = y1 - y0;
      return 0;
    }
  }
  // Otherwise through a post-processing handle, made again only when its parameters change.
  MPPImageDesc dd = {d->requestedId, d->outW, d->outH, nullptr}, sd = {d->nativeId, redW, redH, nullptr};
  MLong alg = d->resizeAlg;
  // When the turned output matches the reduced source exactly, no resampling is needed and
  // algorithm 1 is used. Otherwise s_SetReizeAlgorithm may adjust `alg`, starting from
  // `resizeAlg`.
  if ((swap ? d->outH : d->outW) == redW && (swap ? d->outW : d->outH) == redH) alg = 1;
  else s_SetReizeAlgorithm(dd, sd, &alg);
  MPPParams prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.lWord[MPP_PARAM_SAMPLING] = alg;
  prm.lWord[MPP_PARAM_ORIENTATION] = s_PPWord(d->orient);
  prm.lWord[MPP_PARAM_BLOCK] = 256;
  // Without an alpha set by property 0x1803, the post-processor gets 255.
  prm.lWord[MPP_PARAM_ALPHA] = d->alphaSet ? d->alpha : 255;
  // The handle is made again when any byte of the image descriptors or parameters differs from the
  // last ones it was made with.
  if (!d->pp || std::memcmp(&dd, &d->ppDst, sizeof(dd)) || std::memcmp(&sd, &d->ppSrc, sizeof(sd)) ||
      std::memcmp(&prm, &d->ppParams, sizeof(prm))) {
    s_ReleaseWrapper(d);
    d->ppDst = dd, d->ppSrc = sd, d->ppParams = prm;
    // A copy is passed, so the parameters stored for the next comparison are those built here,
    // whatever the create call does with its argument.
    MPPParams copy = prm;
    const MRESULT r = MdPPWrapperCreateEx(d->mgr, &d->wrapper, &dd, &sd, &copy, &d->pp);
    if (r) {
      // A failed create leaves no handle. The stored descriptors already hold the new values, but
      // the null handle alone forces another attempt.
      d->pp = nullptr;
      return r;
    }
  }
  // Sources read out of order: the decoder's MCU index lets it start anywhere.
  if (d->compTypeId == MCODEC_ID_JPEG_DECODER && s_Backwards(d->orient) && !d->indexBuilt) {
    // Set even when the index properties fail, so the attempt is made only once.
    MLong budget = 1 << 16, dummy = 0;
    if (d->comp->ops->SetProp(d->comp, 0x1607, &budget, 4) == 0) d->comp->ops->GetProp(d->comp, 0x1608, &dummy, 4);
    d->indexBuilt = 1;
  }
  // Band height: the decoded source rows of one band within the budget.
  MRECT one = {reg.left, y0, reg.right, y0 + 1}, oneSrc = {0, 0, 0, 0};
  MRESULT r = MPPAlign(d->pp, &one, &oneSrc);
  if (r) return r;
  // Estimated decoded bytes of one output row: the source rectangle it needs plus 16 in each
  // direction, times 2 for three-plane ids or times the native bytes per pixel. For example, a
  // 1000 x 2 source with three planes gives 1016 * 18 * 2 = 36576 bytes, so B = 1048576 / 36576 =
  // 28 rows.
  const int64_t rowBytes = static_cast<int64_t>(oneSrc.right - oneSrc.left + 16) * (oneSrc.bottom - oneSrc.top + 16) *
                           (d->nPlanes == 3 ? 2 : d->nBits / 8);
  MLong B = static_cast<MLong>(kBandBudget / (rowBytes > 0 ? rowBytes : 1));
  if (B < 1) B = 1;
  if (B > y1 - y0) B = y1 - y0;
  MByte *dst[3];
  MCodecPlanesAt(planes, pitches, reg.left, y0, d->requestedId, dst);
  for (MLong row = y0; row < y1; row += B) {
    const MLong end = row + B < y1 ? row + B : y1;
    MRECT out = {reg.left, row, reg.right, end}, need = {0, 0, 0, 0};
    // MPPAlign gives the reduced source rectangle that these output rows need; it is clamped to
    // the reduced image.
    if ((r = MPPAlign(d->pp, &out, &need)) != 0) return r;
    if (need.right > redW) need.right = redW;
    if (need.bottom > redH) need.bottom = redH;
    // A band that needs no source rows is skipped and its rows are not counted in `lines`.
    if (need.right <= need.left || need.bottom <= need.top) continue;
    if ((r = s_FillBand(d, need, red)) != 0) return r;
    MByte *src[3];
    MCodecPlanesAt(d->band.plane, d->band.pitch, d->held.left, d->held.top, d->nativeId, src);
    // The caller's plane pointers for the region's top-left are used for every band; `out` tells
    // MPProcess which rows to write.
    if ((r = MPProcess(d->pp, dst, &out, pitches, src, d->band.pitch)) != 0) return r;
    *lines += end - row;
  }
  const MLong t = d->bandIndex[0];
  d->bandIndex[0] = d->bandIndex[1], d->bandIndex[1] = t;
  return 0;
}

// Palette rows decoded in factory mode written onto the caller's canvas through the palette,
// leaving the transparent index out.
void s_Compose(MIDecRec *d, MByte *planes[3], const MLong pitches[3], MLong firstRow, MLong rows) {
  const MIDecCanvas &cv = d->canvas;
  const MBITMAP *c = &cv.canvas;
  MByte pal[1024] = {0};
  // The palette is 256 entries of 4 bytes. Nothing is drawn if it cannot be read or the canvas has
  // no pixels.
  if (MCodec_GetProp(d->factory, 0x1001, pal, 1024) != 0 || !c->pPlane[0]) return;
  MLong bits = 8;
  // The requested id gives the index width; if it cannot be analysed, 8 bits are assumed.
  MdUtilsFormatColorID(d->requestedId, nullptr, nullptr, &bits, nullptr);
  const MDWord cid = c->dwPixelArrayFormat;
  const bool px32 = cid == 0x17001777 || cid == 0x37001777 || cid == 0x17000777 || cid == 0x37000777 ||
                    cid == 0x37004777 || cid == 0x37005777;
  const bool rgbOrder = cid == 0x17001777 || cid == 0x37001777 || cid == 0x37005777 || cid == 0x16001777;
  const bool px24 = cid == 0x16000777 || cid == 0x16001777, px16 = cid == 0x15000454 || cid == 0x15001454;
  // Only the listed 32-, 24- and 16-bit canvas formats are drawn; any other canvas is left
  // untouched.
  if (!px32 && !px24 && !px16) return;
  const MLong bpp = px32 ? 4 : px24 ? 3 : 2;
  for (MLong i = 0; i < rows; ++i) {
    const MLong y = firstRow + i;
    // Rows before the canvas's start row are not drawn. Every row and column is offset by the
    // canvas's left and top, and anything outside the canvas is dropped.
    if (y < cv.lStartRow) continue;
    const MLong cy = cv.lTop + y;
    if (cy < 0 || cy >= c->lHeight) continue;
    const MByte *src = planes[0] + static_cast<int64_t>(i) * pitches[0];
    MByte *row = c->pPlane[0] + static_cast<int64_t>(cy) * c->lPitch[0];
    for (MLong x = 0; x < d->outW; ++x) {
      const MLong cx = cv.lLeft + x;
      if (cx < 0 || cx >= c->lWidth) continue;
      // Packed indices are read from the high bits down. With 4 bits, column 2 is the high nibble
      // of byte 1 (shift 4) and column 3 its low nibble (shift 0).
      const int idx = bits == 8 ? src[x] : (src[x * bits / 8] >> (8 - bits * (x % (8 / bits) + 1))) & ((1 << bits) - 1);
      if (idx == d->transIndex) continue;
      const MByte *e = pal + 4 * idx;  // B, G, R
      MByte *p = row + static_cast<int64_t>(cx) * bpp;
      if (px16) {
        const int hi = cid == 0x15000454 ? e[2] : e[0], lo = cid == 0x15000454 ? e[0] : e[2];
        // Five bits of the first colour, six of green and five of the last, stored low byte first;
        // which of red or blue goes high depends on the format.
        const int v = (hi & 0xF8) << 8 | (e[1] >> 2) << 5 | lo >> 3;
        p[0] = static_cast<MByte>(v), p[1] = static_cast<MByte>(v >> 8);
      } else {
        // Palette entries are stored blue first; formats in `rgbOrder` write red first. The 32-bit
        // formats get an opaque fourth byte.
        p[0] = rgbOrder ? e[2] : e[0], p[1] = e[1], p[2] = rgbOrder ? e[0] : e[2];
        if (px32) p[3] = 255;
      }
    }
  }
}

MIDecRec *s_NewDec(MHandle mgr) {
  MHandle memCtx = nullptr;
  // Each decoder has its own memory manager on the global memory context. The IRAM manager is
  // attached when the global data has one.
  AMCM_GetGlobalData(mgr, AMCM_GD_MEM_CONTEXT, &memCtx, sizeof(memCtx));
  HMMGR mem = nullptr;
  if (MMgrInit(memCtx, &mem) != 0) return nullptr;
  MHandle iram = nullptr;
  if (AMCM_GetGlobalData(mgr, AMCM_GD_IRAM_MGR, &iram, sizeof(iram)) == 0) MMgrSetIramMgr(mem);
  MIDecRec *d = static_cast<MIDecRec *>(MMgrAlloc(mem, sizeof(MIDecRec)));
  if (!d) {
    MMgrUninit(mem);
    return nullptr;
  }
  std::memset(d, 0, sizeof(*d));
  d->mgr = mgr, d->mem = mem, d->direct = 1;
  // Defaults: resize algorithm 2, transparent index 255, variant 0x1000.
  d->resizeAlg = 2, d->transIndex = 255, d->variant = 0x1000;
  d->bandIndex[0] = 0, d->bandIndex[1] = 1;
  return d;
}

// Native colour, size and capabilities of the component of a direct-mode decoder.
MRESULT s_Describe(MIDecRec *d) {
  // The type id decides whether JPEG-only steps apply: reduction, index building and the odd-edge
  // check.
  d->comp->ops->GetTypeID(d->comp, &d->compTypeId);
  MLong fmt = 0, wh[2] = {0, 0}, cap = 0;
  MRESULT r = d->comp->ops->GetProp(d->comp, 0x1008, &fmt, 4);
  if (r) return r;
  // The component reports an old-style id, which is turned into a self-describing one; requested
  // starts equal to native.
  d->nativeId = d->requestedId = MdUtilsFormatOldColorID(static_cast<MDWord>(fmt), nullptr, nullptr, nullptr, nullptr);
  r = s_Analyse(d->nativeId, &d->nHf, &d->nVf, &d->nBits, &d->nPlanes);
  if (r) return r;
  d->rHf = d->nHf, d->rVf = d->nVf, d->rBits = d->nBits, d->rPlanes = d->nPlanes;
  if ((r = d->comp->ops->GetProp(d->comp, 2, wh, 8)) != 0) return r;
  // The output, the source rectangle and the region all start as the whole image, unscaled and
  // unturned.
  d->imgW = d->outW = wh[0], d->imgH = d->outH = wh[1];
  d->stripCapable = d->comp->ops->GetProp(d->comp, 1, &cap, 4) == 0 && cap == 4;
  d->srcRect = d->region = {0, 0, wh[0], wh[1]};
  return 0;
}

}  // namespace

extern "C" {

MRESULT MIDec_CreateExWithFileName(MHandle mgr, HMSTREAM s, const MChar *name, MDWord type, MPVoid ext,
                                   const MDWord *exclude, MLong nExclude, MIDecRec **out) {
  if (!out || !mgr) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  // The bitmap source component is registered on every create, so a bitmap type can always find a
  // decoder.
  AMCM_RegisterEx(mgr, MCODEC_ID_MBITMAP_SOURCE, MCODEC_CLASS_DECODER, 10, 3, MDecoder_MBitmapCreate);
  MIDecRec *d = s_NewDec(mgr);
  if (!d) return MDUTILS_ERR_NO_MEMORY;
  // A zero type is detected from the stream; if detection fails, the type stays zero and falls to
  // the factory.
  if (type == 0 && MdUtilsGetImgInfo(s, &type, nullptr, nullptr) != 0) type = 0;
  d->fileType = type;
  // For an in-memory bitmap, `s` is not a stream, so no position is recorded or restored.
  if (type != MD_FILE_MBITMAP) d->stream = s, d->streamPos = MStreamTell(s);
  MRESULT r = 0;
  if (type != MD_FILE_JPEG && type != MD_FILE_MBITMAP) {
    // Other types get their size and native colour from the factory decoder; the region is the
    // whole image.
    d->factoryMode = 1, d->direct = 0;
    r = MCodec_CreateDecoderExWithFileName(mgr, s, name, type, ext, exclude, nExclude, &d->factory);
    MLong wh[2] = {0, 0}, fmt = 0;
    if (!r) r = MCodec_GetProp(d->factory, 2, wh, 8);
    if (!r) r = MCodec_GetProp(d->factory, 0x1008, &fmt, 4);
    if (!r) {
      d->nativeId = d->requestedId = MdUtilsFormatOldColorID(static_cast<MDWord>(fmt), nullptr, nullptr, nullptr, nullptr);
      d->imgW = d->outW = wh[0], d->imgH = d->outH = wh[1];
      d->srcRect = d->region = {0, 0, wh[0], wh[1]};
    }
  } else {
    MDWord ids[11] = {0};
    // Up to 10 decoder component ids are found. The array has one extra zero slot, and the loop
    // stops at the first zero id.
    r = MdUtilsFindCodecComponents(mgr, GetCodecSubType(type) | MCODEC_CLASS_DECODER, ids, 10);
    MRESULT last = MDUTILS_ERR_UNSUPPORTED;
    // The first component whose Init succeeds is kept. Excluded ids are skipped, and a component
    // that fails Init is destroyed before the next is tried.
    for (MLong i = 0; !r && i < 10 && ids[i] && !d->comp; ++i) {
      bool skip = false;
      for (MLong k = 0; exclude && k < nExclude; ++k) skip |= exclude[k] == ids[i];
      if (skip) continue;
      MPVoid c = nullptr;
      if ((r = AMCM_CreateComponent(mgr, ids[i], &c)) != 0 || !c) break;
      MCodecComponent *comp = static_cast<MCodecComponent *>(c);
      // (For an in-memory bitmap the second argument is the bitmap record, not a stream.)
      const MLong pos = type == MD_FILE_JPEG ? MStreamTell(s) : -1;
      if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
      last = comp->ops->Init(comp, s);
      if (last == 0) d->comp = comp, d->compOwned = 1;
      else comp->ops->Destroy(comp);
    }
    // If no component initialised, the last Init result is returned, or unsupported when none was
    // tried.
    if (!r && !d->comp) r = last;
    if (!r) r = s_Describe(d);
  }
  if (r) {
    // Destroying on failure also puts the stream back where it was found.
    MIDec_Destroy(d);
    return r;
  }
  *out = d;
  return 0;
}

MRESULT MIDec_Create(MHandle mgr, HMSTREAM s, MDWord type, MIDecRec **out) {
  return MIDec_CreateExWithFileName(mgr, s, nullptr, type, nullptr, nullptr, 0, out);
}

MRESULT MIDec_CreateEx(MHandle mgr, HMSTREAM s, MDWord type, MPVoid ext, const MDWord *exclude, MLong n,
                       MIDecRec **out) {
  return MIDec_CreateExWithFileName(mgr, s, nullptr, type, ext, exclude, n, out);
}

MRESULT MIDec_CreateWithFileName(MHandle mgr, HMSTREAM s, const MChar *name, MDWord type, MIDecRec **out) {
  return MIDec_CreateExWithFileName(mgr, s, name, type, nullptr, nullptr, 0, out);
}

MRESULT MIDec_CreateWithCodec(MHandle mgr, MDWord type, MCodecComponent *comp, MIDecRec **out) {
  if (!out || !mgr || !comp) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  // Only JPEG and bitmap types can use a caller's component. It is not owned, and MIDec_Destroy
  // leaves it alive.
  if (type != MD_FILE_JPEG && type != MD_FILE_MBITMAP) return MDUTILS_ERR_UNSUPPORTED;
  MIDecRec *d = s_NewDec(mgr);
  if (!d) return MDUTILS_ERR_NO_MEMORY;
  d->fileType = type, d->comp = comp, d->compOwned = 0;
  const MRESULT r = s_Describe(d);
  if (r) {
    MIDec_Destroy(d);
    return r;
  }
  *out = d;
  return 0;
}

MRESULT MIDec_Destroy(MIDecRec *d) {
  if (!d) return 0;
  if (d->factoryMode) {
    MCodec_Destroy(d->factory);
  } else {
    if (d->comp && d->compOwned) d->comp->ops->Destroy(d->comp);
    s_ReleaseWrapper(d);
    s_ReleaseBand(d);
  }
  if (d->stream && d->streamPos >= 0) MStreamSeek(d->stream, MSTREAM_SEEK_BEGIN, d->streamPos);
  // The manager is read before the record is freed, because the record itself lives in that
  // manager.
  HMMGR mem = d->mem;
  MMgrFree(mem, d);
  MMgrUninit(mem);
  return 0;
}

MRESULT MIDec_SetProp(MIDecRec *d, MDWord id, MPVoid buf, MLong size) {
  if (!d || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  const bool four = size == 4;
  if (d->factoryMode) {
    switch (id) {
      case 3: {
        if (!four) return MDUTILS_ERR_INVALID_PARAM;
        MDWord v = static_cast<MDWord>(*w);
        // The factory is given old-style ids except for SVG and SWF. The requested id is stored
        // only if the factory accepts it.
        if (d->fileType != MD_FILE_SVG && d->fileType != MD_FILE_SWF) v = MdUtilsNewColorID2Old(v);
        const MRESULT r = MCodec_LegacySet(d->factory, 3, &v, 4);
        if (!r) d->requestedId = static_cast<MDWord>(*w);
        return r;
      }
      case 0x1306:
        // The canvas record is copied whole, so the caller's copy may go away after this call.
        if (size != static_cast<MLong>(sizeof(MIDecCanvas))) return MDUTILS_ERR_INVALID_PARAM;
        std::memcpy(&d->canvas, buf, sizeof(MIDecCanvas));
        d->compose = 1;
        return 0;
      case 4:
        // Only the first byte of the buffer is read as the index, whatever the size.
        d->transIndex = *static_cast<MByte *>(buf);
        return MCodec_LegacySet(d->factory, 4, buf, 1);
      default:
        return MCodec_LegacySet(d->factory, id, buf, size);
    }
  }
  switch (id) {
    case 3: {
      if (!four) return MDUTILS_ERR_INVALID_PARAM;
      const MDWord v = static_cast<MDWord>(*w);
      MLong hf, vf, bits, planes;
      // An id that cannot be analysed is refused before any field changes.
      const MRESULT r = s_Analyse(v, &hf, &vf, &bits, &planes);
      if (r) return r;
      d->requestedId = v, d->rHf = hf, d->rVf = vf, d->rBits = bits, d->rPlanes = planes;
      // The component is told the colour too; it keeps delivering its own where it cannot.
      MLong old = static_cast<MLong>(MdUtilsNewColorID2Old(v));
      // The component's answer is ignored; s_DirectScanlines converts from `nativeId` to
      // `requestedId` either way.
      d->comp->ops->SetProp(d->comp, 0x1008, &old, 4);
      return 0;
    }
    case 4: d->transIndex = *static_cast<MByte *>(buf); return 0;
    case 5: {
      if (!four) return MDUTILS_ERR_INVALID_PARAM;
      const MDWord v = static_cast<MDWord>(*w);
      d->variant = v;  // recorded before it is checked
      if (v != 0 && v != 0x1000 && v != 0x2000 && v != 0x3000) return MDUTILS_ERR_INVALID_PARAM;
      // For native ids whose top four bits equal 5, the bits 0x3000 are replaced by the variant.
      if ((d->nativeId >> 28) == 5) d->nativeId = (d->nativeId & ~0x3000u) | v;
      return 0;
    }
    case 0x1007:
      if (size != 8 || w[0] <= 0 || w[1] <= 0) return MDUTILS_ERR_INVALID_PARAM;
      d->outW = w[0], d->outH = w[1];
      // A new output size resets the region to the whole output.
      d->region = {0, 0, w[0], w[1]};
      return 0;
    case 0x1008: return MDUTILS_ERR_UNSUPPORTED;
    case 0x100A:
      if (!d->stripCapable) return MDUTILS_ERR_UNSUPPORTED;
      // The rectangle must be non-empty, start at zero or more, and end within the current output.
      if (size != 16 || w[0] < 0 || w[1] < 0 || w[0] >= w[2] || w[1] >= w[3] || w[2] > d->outW || w[3] > d->outH)
        return MDUTILS_ERR_INVALID_PARAM;
      d->region = {w[0], w[1], w[2], w[3]};
      return 0;
    case 0x100B: if (!four) return MDUTILS_ERR_INVALID_PARAM; d->resizeAlg = *w; return 0;
    case 0x100C: {
      if (!four || (*w != 0 && *w != 90 && *w != 180 && *w != 270)) return MDUTILS_ERR_INVALID_PARAM;
      // The output and its region turn with the image.
      if ((*w == 90 || *w == 270) != (d->angle == 90 || d->angle == 270)) {
        const MLong t = d->outW;
        d->outW = d->outH, d->outH = t;
        d->region = {d->region.top, d->region.left, d->region.bottom, d->region.right};
      }
      d->angle = *w;
      d->orient = s_OrientCode(d->angle, d->mirror);
      return 0;
    }
    case 0x100D:
      if (!four || *w < 0 || *w > 2) return MDUTILS_ERR_INVALID_PARAM;
      d->mirror = *w;
      d->orient = s_OrientCode(d->angle, d->mirror);
      return 0;
    case 0x1803: if (!four) return MDUTILS_ERR_INVALID_PARAM; d->alphaSet = 1, d->alpha = *w; return 0;
    case 0x1301: case 0x1302: case 0x1304: case 0x1305: case 0x1306: case 0x4001: case 0x4002:
      return MDUTILS_ERR_UNSUPPORTED;
    default:
      // Properties not handled here go to the component unchanged.
      return d->comp->ops->SetProp(d->comp, id, buf, size);
  }
}

MRESULT MIDec_GetProp(MIDecRec *d, MDWord id, MPVoid buf, MLong size) {
  if (!d || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  if (d->factoryMode) {
    // SVG and SWF factories use self-describing ids and report their own region; the others are
    // converted here.
    const bool own = d->fileType == MD_FILE_SVG || d->fileType == MD_FILE_SWF;
    switch (id) {
      case 3: case 0x1008: {
        MDWord v = 0;
        const MRESULT r = MCodec_GetProp(d->factory, id, &v, 4);
        if (r || size != 4) return r ? r : MDUTILS_ERR_INVALID_PARAM;
        *w = static_cast<MLong>(own ? v : MdUtilsFormatOldColorID(v, nullptr, nullptr, nullptr, nullptr));
        return 0;
      }
      case 0x100A: {
        if (own) return MCodec_GetProp(d->factory, id, buf, size);
        if (size != 16) return MDUTILS_ERR_INVALID_PARAM;
        MLong wh[2] = {0, 0};
        const MRESULT r = MCodec_GetProp(d->factory, 0x1007, wh, 8);
        // For other types the region is always the whole output size reported by the factory.
        w[0] = 0, w[1] = 0, w[2] = wh[0], w[3] = wh[1];
        return r;
      }
      case 0x1305: {
        const MRESULT r = MCodec_GetProp(d->factory, id, buf, size);
        if (!r) std::memcpy(d->frameInfo, buf, size < 32 ? static_cast<size_t>(size) : 32);
        return r;
      }
      case 0x4001: case 0x4002: {
        // The frame's left and top from the frame information.
        if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
        MByte rec[32] = {0};
        const MRESULT r = MCodec_GetProp(d->factory, 0x1305, rec, 32);
        if (r) return r;
        const int at = id == 0x4001 ? 0 : 2;
        *w = rec[at] | rec[at + 1] << 8;
        return 0;
      }
      default:
        return MCodec_GetProp(d->factory, id, buf, size);
    }
  }
  switch (id) {
    // Size mismatches here return 2 rather than a named error code.
    case 3: if (size != 4) return 2; *w = static_cast<MLong>(d->requestedId); return 0;
    case 4: if (size < 1) return 2; *static_cast<MByte *>(buf) = static_cast<MByte>(d->transIndex); return 0;
    case 5: if (size != 4) return 2; *w = static_cast<MLong>(d->variant); return 0;
    case 0x1007: if (size != 8) return 2; w[0] = d->outW, w[1] = d->outH; return 0;
    case 0x1008: if (size != 4) return 2; *w = static_cast<MLong>(d->nativeId); return 0;
    case 0x100A:
      if (size != 16) return 2;
      w[0] = d->region.left, w[1] = d->region.top, w[2] = d->region.right, w[3] = d->region.bottom;
      return 0;
    case 0x100B: if (size != 4) return 2; *w = d->resizeAlg; return 0;
    case 0x100C: if (size != 4) return 2; *w = d->angle; return 0;
    case 0x100D: case 0x2101: case 0x2102: case 0x1301: case 0x1302: case 0x1304: case 0x1305: case 0x1306:
    case 0x4001: case 0x4002:
      return MDUTILS_ERR_UNSUPPORTED;
    default:
      return d->comp->ops->GetProp(d->comp, id, buf, size);
  }
}

// Rows of the region from its top plus *first, *lines of them (to the region's bottom at most),
// into planes that point at the region's left edge of the first row delivered.
MRESULT MIDec_Scanlines(MIDecRec *d, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!d) return MDUTILS_ERR_INVALID_PARAM;
  if (!d->factoryMode) {
    const MRESULT r = s_DirectScanlines(d, planes, pitches, first, lines);
    // A successful decode still reports whatever damage result the component holds.
    return r ? r : MCodec_DamageResult(d->comp);
  }
  if (!planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  // No more rows than are left of the pass down to the region's bottom: the caller's planes may
  // hold no more than that.
  MLong height = 0;
  MRESULT r = MCodec_PrepareRows(d->factory, &height);
  if (r) return r;
  // For example, with a pass of 100 rows and 250 rows done, at most 50 are asked for.
  if (height > 0 && *lines > height - d->rowsDone % height) *lines = height - d->rowsDone % height;
  MLong row = first ? *first : 0;
  r = MCodec_LegacyDecode(d->factory, planes, pitches, &row, lines);
  if (!r) r = MCodec_DamageResult(d->factory->comp);
  // Rows come top to bottom, one pass after the other.
  if (!r && d->compose) s_Compose(d, planes, pitches, d->rowsDone % (d->outH > 0 ? d->outH : 1), *lines);
  if (!r) d->rowsDone += *lines;
  // The row position the factory decoder returns is passed back to the caller.
  if (first) *first = row;
  return r;
}

MRESULT MIEnc_Create(MHandle mgr, HMSTREAM s, MDWord type, MLong w, MLong h, MDWord colour, MIEncRec **out) {
  if (!out || !mgr || !s) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  MIEncRec *e = static_cast<MIEncRec *>(MdCompAlloc(mgr, sizeof(MIEncRec)));
  if (!e) return MDUTILS_ERR_NO_MEMORY;
  std::memset(e, 0, sizeof(*e));
  e->mgr = mgr, e->stream = s, e->fileType = type, e->width = w, e->height = h;
  // Defaults: quality 80 and variant 0x1000; the creation colour is both the native and the
  // requested colour.
  e->colour = e->requested = colour, e->quality = 80, e->variant = 0x1000;
  MCodecEncodeParam prm = {s, w, h, MdUtilsNewColorID2Old(colour), {100, 100}};
  const MRESULT r = MCodec_EncodeCreate(mgr, &prm, type, 0, &e->enc);
  if (r) {
    // On failure the encoder handle is destroyed too, and the record is freed with the manager it
    // came from.
    MCodec_Destroy(e->enc);
    MdCompFree(mgr, e);
    return r;
  }
  *out = e;
  return 0;
}

MRESULT MIEnc_CreateEx(void) { return 3; }

MRESULT MIEnc_SetProp(MIEncRec *e, MDWord id, MPVoid buf, MLong size) {
  if (!e || !e->enc || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 0x2101:
      if (size != 4) return 2;
      e->quality = *w;
      return MCodec_SetProp(e->enc, 0x2101, buf, 4);
    case 0x2102:
      if (size < 1 || size > 65535) return 2;
      // Only the pointer and size are stored in the record.
      e->userData = static_cast<const MByte *>(buf), e->userSize = size;
      return MCodec_SetProp(e->enc, 0x2102, buf, size);
    // The colour and the size are only recorded for MIEnc_GetProp; the encoder is not told.
    case 0x1008: if (size != 4) return 2; e->colour = static_cast<MDWord>(*w); return 0;
    case 2: if (size != 8) return 2; e->width = w[0], e->height = w[1]; return 0;
    case 3: {
      if (size != 4) return 2;
      e->requested = static_cast<MDWord>(*w);
      MDWord old = MdUtilsNewColorID2Old(e->requested);
      // The requested colour goes to the encoder as an old-style id. On success, the colour the
      // encoder settled on is written back into the caller's buffer as a self-describing id.
      const MRESULT r = MCodec_SetProp(e->enc, 0x2002, &old, 4);
      if (!r) {
        MDWord settled = 0;
        MCodec_GetProp(e->enc, 3, &settled, 4);
        *w = static_cast<MLong>(MdUtilsFormatOldColorID(settled, nullptr, nullptr, nullptr, nullptr));
      }
      return r;
    }
    case 5: {
      if (size != 4) return 2;
      // The variant is stored before it is checked, so even a refused value is kept.
      e->variant = static_cast<MDWord>(*w);
      if (e->variant != 0 && e->variant != 0x1000 && e->variant != 0x2000 && e->variant != 0x3000) return 2;
      return MCodec_SetProp(e->enc, 5, buf, 4);
    }
    default: return MCodec_LegacySet(e->enc, id, buf, size);
  }
}

MRESULT MIEnc_GetProp(MIEncRec *e, MDWord id, MPVoid buf, MLong size) {
  if (!e || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 2: if (size != 8) return 2; w[0] = e->width, w[1] = e->height; return 0;
    case 3: if (size != 4) return 2; *w = static_cast<MLong>(e->requested); return 0;
    case 0x1008: if (size != 4) return 2; *w = static_cast<MLong>(e->colour); return 0;
    case 0x2101: if (size != 4) return 2; *w = e->quality; return 0;
    default: return MCodec_GetProp(e->enc, id, buf, size);
  }
}

MRESULT MIEnc_Scanlines(MIEncRec *e, MByte *planes[3], MLong pitches[3], MLong *lines) {
  if (!e) return MDUTILS_ERR_INVALID_PARAM;
  return MCodec_EncodeScanlines(e->enc, planes, pitches, lines);
}

MRESULT MIEnc_Destroy(MIEncRec *e) {
  if (!e) return MDUTILS_ERR_INVALID_PARAM;
  // The end of the stream is written while a failed write can still be reported.
  MLong bytes = 0;
  // Any other error from this query is dropped, and the encoder is destroyed and freed either way.
  const MRESULT r = MCodec_GetProp(e->enc, 0x2012, &bytes, 4);
  MCodec_Destroy(e->enc);
  MdCompFree(e->mgr, e);
  return r == MDUTILS_ERR_WRITE ? r : 0;
}

}  // extern "C"
