// Codec factory: decoder and encoder handles over the registered codec components. The handle
// keeps the caller's colour format, the colour-standard variant, the alpha, the output size and
// region, the resize algorithm and the chroma adjustment tables itself and forwards every other
// property to the component. Where the caller's format differs from the component's it converts
// rows through a colour-convert context and a private line buffer. Scaled and region decoding of
// the JPEG decoder is in codecfactory_scaled.cpp.
#include <cstring>

#include "amcm.h"
#include "mcodec_handle.h"
#include "mpbase.h"

namespace {

// A component property read; with no component this answers invalid parameter, while s_CompSet
// answers bad state.
MRESULT s_CompGet(MCodecHandleRec *h, MDWord id, MPVoid buf, MLong size) {
  if (!h->comp) return MDUTILS_ERR_INVALID_PARAM;
  return h->comp->ops->GetProp(h->comp, id, buf, size);
}
MRESULT s_CompSet(MCodecHandleRec *h, MDWord id, MPVoid buf, MLong size) {
  if (!h->comp) return MDUTILS_ERR_BAD_STATE;
  return h->comp->ops->SetProp(h->comp, id, buf, size);
}

MPVoid s_Alloc(MCodecHandleRec *h, int64_t size) {
  // Sizes outside 1 to 0x7FFFFFF0 give null, so the callers' out-of-memory path also covers sizes
  // that would not fit an MLong.
  if (size <= 0 || size > 0x7FFFFFF0) return nullptr;
  return MMgrAlloc(h->mem, static_cast<MLong>(size));
}

void s_FreeLine(MCodecHandleRec *h) {
  if (h->line) MMgrFree(h->mem, h->line);
  if (h->maskRow) MMgrFree(h->mem, h->maskRow);
  h->line = h->maskRow = nullptr;
  h->lineSize = 0;
  h->maskSize = 0;
  // lineReady is cleared so the next decode or encode builds the buffer again.
  h->lineReady = 0;
}

void s_ReleaseCC(MCodecHandleRec *h) {
  if (h->cc) MCC_Release(h->cc);
  h->cc = nullptr;
  // paletteApplied is cleared so the next context gets the palette before its first row.
  h->paletteApplied = 0;
}

// Plane count, chroma factors and bits of a legacy colour id.
void s_Describe(MDWord old, MDWord *id, MLong *hf, MLong *vf, MLong *bits, MLong *planes) {
  // Any output pointer may be null to skip that value.
  MLong h = 1, v = 1, b = 8, p = 1;
  const MDWord nid = MdUtilsFormatOldColorID(old, &h, &v, &b, &p);
  if (id) *id = nid;
  if (hf) *hf = h;
  if (vf) *vf = v;
  if (bits) *bits = b;
  if (planes) *planes = p;
}

void s_SetDst(MCodecHandleRec *h, MDWord old) { s_Describe(old, &h->dstId, &h->dstHf, &h->dstVf, &h->dstBits, &h->dstPlanes); }
void s_SetSrc(MCodecHandleRec *h, MDWord old) { s_Describe(old, &h->srcId, &h->srcHf, &h->srcVf, &h->srcBits, &h->srcPlanes); }

// Every count but 3, including 0 for unknown ids, counts as one plane.
MLong s_PlanesOf(MDWord old) { return MUtilsGetColorSpacePanes(old) == 3 ? 3 : 1; }

// The line buffer: whole planar strips for components that exchange them (property 1 answers 4),
// one row otherwise; made again only when it must grow.
MRESULT s_BuildLine(MCodecHandleRec *h, MLong lines) {
  h->compPlanes = s_PlanesOf(h->compFmt);
  h->callerPlanes = s_PlanesOf(h->callerFmt);
  MLong cap = 0;
  // A component that leaves cap untouched stays in row mode, one row per call.
  s_CompGet(h, 1, &cap, 4);
  h->stripMode = cap == 4;
  int64_t sizes[3] = {0, 0, 0};
  std::memset(h->linePitch, 0, sizeof(h->linePitch));
  if (h->decoder) {
    if (h->stripMode) {
      MLong rc[4] = {0, 0, 0, 0}, bytes[3] = {0, 0, 0}, pitch[3] = {0, 0, 0};
      // Strip decoders report their region as left, top, right, bottom; its width and height
      // become the working size.
      s_CompGet(h, 0x1006, rc, 16);
      h->workW = rc[2] - rc[0], h->workH = rc[3] - rc[1];
      // A component that reports both plane byte counts and pitches is used as it reports them.
      if (s_CompGet(h, 0x1504, bytes, 12) == 0 && s_CompGet(h, 0x1505, pitch, 12) == 0) {
        for (int i = 0; i < 3; ++i) sizes[i] = bytes[i], h->linePitch[i] = pitch[i];
      } else {
        // A strip component that does not report its planes: the strip of its format.
        MLong hf, vf, bits, np;
        s_Describe(h->compFmt, nullptr, &hf, &vf, &bits, &np);
        // Width rounds up to 16 (100 gives 112), and rows are the larger of the region's height
        // and lines; chroma planes get pitch 112 / hf and rows rounded up by vf, so 30 rows at vf
        // 2 give 15.
        const int64_t w16 = (static_cast<int64_t>(h->workW) + 15) & ~int64_t(15);
        const int64_t rows = h->workH > lines ? h->workH : lines;
        if (np == 3) {
          h->linePitch[0] = static_cast<MLong>(w16), h->linePitch[1] = h->linePitch[2] = static_cast<MLong>(w16 / hf);
          sizes[0] = w16 * rows, sizes[1] = sizes[2] = (w16 / hf) * ((rows + vf - 1) / vf);
        } else {
          h->linePitch[0] = static_cast<MLong>(((static_cast<int64_t>(h->workW) * bits + 31) >> 5) * 4);
          sizes[0] = static_cast<int64_t>(h->linePitch[0]) * rows;
        }
      }
      // A strip exchange always passes three plane pointers, so a one-plane format counts as three
      // here.
      if (h->compPlanes == 1) h->compPlanes = 3;
    } else {
      // Row mode keeps a working size already set by a frame record (property 0x1305) and asks for
      // the output size only when none is set.
      if (h->workW == 0 && h->workH == 0) {
        MLong wh[2] = {0, 0};
        s_CompGet(h, 0x1007, wh, 8);
        h->workW = wh[0], h->workH = wh[1];
      }
      // One row at the component's depth, 4-byte aligned.
      const int64_t pitch = ((static_cast<int64_t>(h->workW) * MdUtilsGetColorDepth(h->compFmt) + 31) >> 5) * 4;
      if (pitch <= 0 || pitch > 0x7FFFFFF0) return MDUTILS_ERR_NO_MEMORY;
      h->linePitch[0] = static_cast<MLong>(pitch), sizes[0] = pitch;
    }
  } else {
    MLong wh[2] = {0, 0};
    // Encoders take the working size from the component's property 2.
    s_CompGet(h, 2, wh, 8);
    h->workW = wh[0], h->workH = wh[1];
    if (h->stripMode) {
      MLong wa, cw, ha, ch;
      switch (h->compFmt) {
        // Each id fixes a luma block width and height and chroma divisors. Example: id 15, width
        // 100, 20 lines gives Y pitch 112, chroma pitch 56, 32 rows, so 3584 bytes of Y and 896
        // each of U and V.
        case 15: wa = 16, cw = 2, ha = 16, ch = 2; break;
        case 19: wa = 8, cw = 1, ha = 16, ch = 2; break;
        case 20: wa = 16, cw = 2, ha = 8, ch = 1; break;
        case 21: case 29: wa = 8, cw = 1, ha = 8, ch = 1; break;
        default: return MDUTILS_ERR_UNSUPPORTED;
      }
      const int64_t yp = (static_cast<int64_t>(h->workW) + wa - 1) / wa * wa, cp = yp / cw;
      const int64_t rows = (static_cast<int64_t>(lines) + ha - 1) / ha * ha;
      h->linePitch[0] = static_cast<MLong>(yp);
      sizes[0] = yp * rows;
      // Id 29 uses the Y plane only.
      if (h->compFmt != 29) {
        h->linePitch[1] = h->linePitch[2] = static_cast<MLong>(cp);
        sizes[1] = sizes[2] = cp * (rows / ch);
      }
    } else {
      const int64_t pitch = ((static_cast<int64_t>(h->workW) * MdUtilsGetColorDepth(h->compFmt) + 31) >> 5) * 4;
      if (pitch <= 0 || pitch > 0x7FFFFFF0) return MDUTILS_ERR_NO_MEMORY;
      h->linePitch[0] = static_cast<MLong>(pitch), sizes[0] = pitch;
    }
  }
  const int64_t total = sizes[0] + sizes[1] + sizes[2];
  if (total <= 0 || total > 0x7FFFFFF0) return MDUTILS_ERR_NO_MEMORY;
  // The buffer only grows: a smaller need reuses it without clearing, a larger one is allocated
  // again and zeroed.
  if (total > h->lineSize) {
    if (h->line) MMgrFree(h->mem, h->line);
    h->line = static_cast<MByte *>(s_Alloc(h, total));
    h->lineSize = h->line ? total : 0;
    if (!h->line) return MDUTILS_ERR_NO_MEMORY;
    std::memset(h->line, 0, static_cast<size_t>(total));
  }
  if (h->fileType == MD_FILE_ICO) {
    // One bit per pixel, 4-byte aligned: width 40 gives 8 bytes.
    const MLong bytes = ((h->workW + 31) >> 5) * 4;
    if (bytes > h->maskSize) {
      if (h->maskRow) MMgrFree(h->mem, h->maskRow);
      h->maskRow = static_cast<MByte *>(s_Alloc(h, bytes));
      h->maskSize = h->maskRow ? bytes : 0;
      if (!h->maskRow) return MDUTILS_ERR_NO_MEMORY;
    }
  }
  h->linePlane[0] = h->line;
  // The planes lie back to back in the one buffer; a plane with no bytes is null.
  h->linePlane[1] = sizes[1] ? h->line + sizes[0] : nullptr;
  h->linePlane[2] = sizes[2] ? h->line + sizes[0] + sizes[1] : nullptr;
  h->lineReady = 1;
  return 0;
}

// U and V rows plus the table values indexed by the co-sited Y samples (three-plane 4:4:4,
// chroma half height, 4:2:2 and 4:2:0 ids only).
MRESULT s_AdjustChroma(MCodecHandleRec *h, MDWord id, MByte *planes[3], const MLong pitches[3], MLong width,
                       MLong lines) {
  MLong hf, vf;
  // Bit 12 is masked off, so both values of that bit select the same factors; any other id is left
  // as it is and returns 0.
  switch (id & ~0x1000u) {
    case 0x50000800: hf = 1, vf = 1; break;
    case 0x50000801: hf = 1, vf = 2; break;
    case 0x50000810: hf = 2, vf = 1; break;
    case 0x50000811: hf = 2, vf = 2; break;
    default: return 0;
  }
  // Checked after the id, so an id without factors returns 0 even with null planes.
  if (!planes || !pitches || !planes[0] || !planes[1] || !planes[2]) return MDUTILS_ERR_INVALID_PARAM;
  // One chroma row per vf luma rows: with vf 2 and 5 lines, k runs 0 to 2 and reads luma rows 0, 2
  // and 4.
  for (MLong k = 0; k * vf < lines; ++k) {
    const MByte *y = planes[0] + static_cast<int64_t>(k) * vf * pitches[0];
    MByte *uv[2] = {planes[1] + static_cast<int64_t>(k) * pitches[1], planes[2] + static_cast<int64_t>(k) * pitches[2]};
    const MLong *tab[2] = {h->uTable, h->vTable};
    for (int c = 0; c < 2; ++c) {
      if (!tab[c]) continue;
      for (MLong i = 0; i < width / hf; ++i) {
        // The table is indexed by every hf-th Y sample and the sum is clamped to 0..255: U 250
        // plus a table value of 10 gives 255.
        const MLong v = uv[c][i] + tab[c][y[i * hf]];
        uv[c][i] = static_cast<MByte>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return 0;
}

MRESULT s_MaybeAdjust(MCodecHandleRec *h, MByte *planes[3], const MLong pitches[3], MLong lines) {
  // Only component formats 15, 19 and 20 are adjusted, and only when at least one table was set.
  if ((h->compFmt != 15 && h->compFmt != 19 && h->compFmt != 20) || (!h->uTable && !h->vTable)) return 0;
  MLong rc[4] = {0, 0, 0, 0};
  // The width to adjust comes from the component's region.
  const MRESULT r = s_CompGet(h, 0x1006, rc, 16);
  if (r) return r;
  MDWord id;
  s_Describe(h->compFmt, &id, nullptr, nullptr, nullptr, nullptr);
  return s_AdjustChroma(h, id, planes, pitches, rc[2] - rc[0], lines);
}

// The legacy setter of the output (decode) format: a convert context between the component's
// format and the caller's when they differ.
MRESULT s_SetOutputFormat(MCodecHandleRec *h, MDWord value) {
  // Only decoders have an output format.
  if (!h->decoder) return MDUTILS_ERR_UNSUPPORTED;
  // Asking for the current format again keeps the existing context.
  if (value == h->callerFmt) return 0;
  h->callerFmt = value;
  h->formatRefused = 0;
  MLong v = static_cast<MLong>(value);
  // The component is asked first; if it takes the format itself, caller and component agree and no
  // context is needed.
  if (s_CompSet(h, 3, &v, 4) == 0) h->compFmt = value;
  // Any old context is dropped and the line buffer marked for rebuilding, since formats may now
  // differ.
  s_ReleaseCC(h);
  h->lineReady = 0;
  // The JPEG decoder asked for 29 still gets a context even when the component took 29 itself.
  if (h->callerFmt == h->compFmt && !(value == 29 && h->typeId == MCODEC_ID_JPEG_DECODER)) return 0;
  std::memset(h->ccParam, 0, sizeof(h->ccParam));
  // If either id has no pixel description, both descriptors still carry their ids so MCC_Init can
  // choose by id.
  if (MUtilsFormat2MPixel(h->compFmt, &h->srcDesc) || MUtilsFormat2MPixel(h->callerFmt, &h->dstDesc)) {
    h->srcDesc.dwOldId = h->compFmt, h->dstDesc.dwOldId = h->callerFmt;
  }
  h->ccParam[10] = static_cast<MDWord>(h->alphaSet ? h->alpha : 255);
  // The sizes given are nominal; each MCC_Process call passes the real width in its rectangle.
  const MRECT nominal = {0, 0, 25600, 25600};
  // The alpha check is on only for single-pass images.
  h->cc = MCC_Init(h->mgr, h->ccParam, &nominal, &h->dstDesc, &nominal, &h->srcDesc, 0, 0, !h->multiPass);
  if (!h->cc) {
    // formatRefused makes MCodec_LegacyDecode write nothing rather than rows in the component's
    // format.
    h->formatRefused = 1;
    return MDUTILS_ERR_UNSUPPORTED;
  }
  // Transparency stays on only when the caller asked for 36 or 37.
  if (h->callerFmt != 36 && h->callerFmt != 37) h->transSupport = 0;
  // BMP turns transparency off and ICO uses its transparent colour; other files get the frame and
  // PNG flags and the low byte of the transparent index.
  if (h->fileType == MD_FILE_BMP) {
    MCC_SetbSupportTransparency(h->cc, 0);
  } else if (h->fileType == MD_FILE_ICO) {
    MCC_SetbTransColorICO(h->cc, 1);
  } else {
    MCC_SetbTransColorGif(h->cc, h->frameTrans);
    MCC_SetbTransColorPng(h->cc, h->transColourFlag);
    MCC_SetTransColor(h->cc, h->transIndex & 0xFF);
    MCC_SetbSupportTransparency(h->cc, h->transSupport);
  }
  if (h->callerFmt == 36 || h->callerFmt == 37) MCC_SetAlpha(h->cc, h->alphaSet, h->alpha);
  return 0;
}

// The legacy setter of the input (encode) format: the component says what it takes.
MRESULT s_SetInputFormat(MCodecHandleRec *h, MDWord value) {
  h->callerFmt = value;
  MLong v = static_cast<MLong>(value);
  // The component may rewrite the format to one it takes (the BMP encoder turns anything but 2 and
  // 29 into 2), and that becomes compFmt.
  if (s_CompSet(h, 0x2002, &v, 4) == 0) h->compFmt = static_cast<MDWord>(v);
  s_ReleaseCC(h);
  h->lineReady = 0;
  if (h->callerFmt == h->compFmt) return 0;
  std::memset(h->ccParam, 0, sizeof(h->ccParam));
  // The direction is reversed from decoding: the caller's format is the source and the component's
  // the destination.
  if (MUtilsFormat2MPixel(h->callerFmt, &h->srcDesc) || MUtilsFormat2MPixel(h->compFmt, &h->dstDesc)) {
    h->srcDesc.dwOldId = h->callerFmt, h->dstDesc.dwOldId = h->compFmt;
  }
  h->ccParam[10] = static_cast<MDWord>(h->alphaSet ? h->alpha : 255);
  const MRECT nominal = {0, 0, 25600, 25600};
  // No alpha check when encoding.
  h->cc = MCC_Init(h->mgr, h->ccParam, &nominal, &h->dstDesc, &nominal, &h->srcDesc, 0, 0, MFalse);
  return h->cc ? 0 : MDUTILS_ERR_UNSUPPORTED;
}

// Rows encoded as the component takes them, through the convert context when there is one.
MRESULT s_LegacyEncode(MCodecHandleRec *h, MByte *planes[3], MLong pitches[3], MLong *lines) {
  if (!h->comp) return MDUTILS_ERR_BAD_STATE;
  MLong first = 0;
  // Without a context the caller's rows go straight to the component.
  if (!h->cc) return h->comp->ops->Scanlines(h->comp, planes, pitches, &first, lines);
  const MLong want = *lines;
  *lines = 0;
  if (!h->lineReady) {
    // Built for the whole request, since strip mode converts all of it at once.
    const MRESULT r = s_BuildLine(h, want);
    if (r) return r;
  }
  if (h->stripMode) {
    const MRECT rect = {0, 0, h->workW, want};
    MRESULT r = MCC_Process(h->cc, h->linePlane, &rect, h->linePitch, nullptr, planes, pitches);
    MLong n = want;
    if (!r) r = h->comp->ops->Scanlines(h->comp, h->linePlane, h->linePitch, &first, &n);
    if (!r) *lines = n;
    // A buffer above 32768 bytes is freed after each strip, and lineReady is cleared either way so
    // the next strip is sized for its own row count.
    if (h->lineSize > 32768) s_FreeLine(h);
    h->lineReady = 0;
    return r;
  }
  MByte *src[3] = {planes[0], planes[1], planes[2]};
  // Row mode converts each row into the one-row buffer and encodes it before the next; on failure
  // lines counts the rows already encoded.
  for (MLong i = 0; i < want; ++i) {
    const MRECT rect = {0, 0, h->workW, 1};
    MRESULT r = MCC_Process(h->cc, h->linePlane, &rect, h->linePitch, nullptr, src, pitches);
    MLong n = 1;
    if (!r) r = h->comp->ops->Scanlines(h->comp, h->linePlane, h->linePitch, &first, &n);
    if (r) return r;
    // Each plane that is given advances by its own pitch.
    for (int p = 0; p < 3; ++p)
      if (src[p]) src[p] += pitches[p];
    ++*lines;
  }
  return 0;
}

bool s_Excluded(MDWord id, const MDWord *list, MLong n) {
  // A null list excludes nothing.
  for (MLong i = 0; list && i < n; ++i)
    if (list[i] == id) return true;
  return false;
}

MCodecHandleRec *s_NewHandle(MHandle mgr) {
  // Allocated through the component manager and zeroed, so every field starts at 0 or null.
  MCodecHandleRec *h = static_cast<MCodecHandleRec *>(MdCompAlloc(mgr, sizeof(MCodecHandleRec)));
  if (!h) return nullptr;
  std::memset(h, 0, sizeof(*h));
  h->mgr = mgr;
  MHandle memCtx = nullptr;
  AMCM_GetGlobalData(mgr, AMCM_GD_MEM_CONTEXT, &memCtx, sizeof(memCtx));
  // The handle's memory manager is built on the global memory context; if that fails the handle is
  // freed.
  if (MMgrInit(memCtx, &h->mem) != 0) {
    MdCompFree(mgr, h);
    return nullptr;
  }
  MHandle iram = nullptr;
  // Set only when the manager reports IRAM global data.
  if (AMCM_GetGlobalData(mgr, AMCM_GD_IRAM_MGR, &iram, sizeof(iram)) == 0) MMgrSetIramMgr(h->mem);
  // The default variant is 0x1000, one of the values property 5 accepts.
  h->variant = 0x1000;
  return h;
}

// Decoder creation: the file type given (0 detects it; -1, or a WBMP whose name does not end in
// .wbmp, tries any decoder), the candidates without the excluded ids, or the one id given.
MRESULT s_DecodeCreate(MHandle mgr, HMSTREAM stream, const MChar *name, MDWord fileType, MPVoid ext,
                       const MDWord *exclude, MLong nExclude, MDWord compId, bool extended, MCodecHandle *out) {
  if (!out) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  if (!mgr || !stream) return MDUTILS_ERR_INVALID_PARAM;
  MCodecHandleRec *h = s_NewHandle(mgr);
  if (!h) return MDUTILS_ERR_NO_MEMORY;
  h->decoder = 1;
  h->transIndex = 255;
  h->transSupport = 1;
  h->resizeAlg = 2;
  // Starts at -1 so the first pass start raises it to 0 and the second to 1, where fill mode is
  // switched on.
  h->passCounter = -1;
  MDWord type = fileType;
  MRESULT r = 0;
  if (type == 0) {
    r = MdUtilsGetImgInfo(stream, &type, nullptr, nullptr);
    // A failed detection leaves the type at 0.
    if (r) type = 0;
    if (type == MD_FILE_WBMP && name && MdUtilsGetFileType(name) != MD_FILE_WBMP) type = 0xFFFFFFFFu;
  }
  // Trying any decoder is allowed only for the extended creators.
  const bool any = extended && (type == 0xFFFFFFFFu || type == 0);
  // An unknown or undetected type fails unless any decoder may be tried; so does a type with no
  // codec subtype.
  if (!any && (type == 0 || GetCodecSubType(type) == 0)) {
    MCodec_Destroy(h);
    return MDUTILS_ERR_UNSUPPORTED;
  }
  h->fileType = any ? 0 : type;
  MDWord ids[11] = {0};
  MLong count = 1;
  if (compId) {
    ids[0] = compId;
  } else {
    // Up to 10 ids are found into an 11-slot array, so the list always ends with a 0; excluded ids
    // are then squeezed out in place.
    r = MdUtilsFindCodecComponents(mgr, (any ? 0xFFFF : GetCodecSubType(type)) | MCODEC_CLASS_DECODER, ids, 10);
    if (r) {
      MCodec_Destroy(h);
      return r;
    }
    MLong kept = 0;
    for (MLong i = 0; i < 10 && ids[i]; ++i)
      if (!s_Excluded(ids[i], exclude, nExclude)) ids[kept++] = ids[i];
    count = kept;
  }
  if (count == 0) {
    MCodec_Destroy(h);
    return MDUTILS_ERR_UNSUPPORTED;
  }
  // Each candidate starts reading at the same stream position, since a failed Init may have moved
  // it.
  const MLong pos = MStreamTell(stream);
  r = MDUTILS_ERR_INVALID_PARAM;
  for (MLong i = 0; i < count; ++i) {
    MPVoid c = nullptr;
    const MRESULT cr = AMCM_CreateComponent(mgr, ids[i], &c);
    // A failing component creation ends the whole search, while a null component only moves on to
    // the next id.
    if (cr) {
      MCodec_Destroy(h);
      return cr;
    }
    if (!c) {
      r = MDUTILS_ERR_INVALID_PARAM;
      continue;
    }
    MCodecComponent *comp = static_cast<MCodecComponent *>(c);
    // For id 0x81001FFF the extension pointer goes in as property 1 before Init.
    if (ids[i] == 0x81001FFFu && ext) comp->ops->SetProp(comp, 1, &ext, sizeof(ext));
    if (pos >= 0) MStreamSeek(stream, MSTREAM_SEEK_BEGIN, pos);
    r = comp->ops->Init(comp, stream);
    if (r == 0) {
      h->comp = comp;
      break;
    }
    // A failed candidate is destroyed and r keeps its Init result, which is returned if no
    // candidate succeeds.
    comp->ops->Destroy(comp);
  }
  if (!h->comp) {
    MCodec_Destroy(h);
    return r;
  }
  h->comp->ops->GetTypeID(h->comp, &h->typeId);
  // Multi-pass is probed only for the plain creator or a PNG file; property 0x1401 answering 0
  // marks it.
  if (!extended || fileType == MD_FILE_PNG) {
    MLong v = 0;
    if (s_CompGet(h, 0x1401, &v, 4) == 0) h->multiPass = 1;
    s_CompGet(h, 0x1402, &h->transColourFlag, 4);
  }
  MLong fmt = 0;
  if ((r = s_CompGet(h, 0x1008, &fmt, 4)) != 0) {
    MCodec_Destroy(h);
    return r;
  }
  // The caller's format starts equal to the component's, so no context exists until a format is
  // set.
  h->compFmt = h->callerFmt = static_cast<MDWord>(fmt);
  s_SetDst(h, h->compFmt);
  s_SetSrc(h, h->compFmt);
  MLong wh[2] = {0, 0};
  if ((r = s_CompGet(h, 2, wh, 8)) != 0) {
    MCodec_Destroy(h);
    return r;
  }
  h->imgW = wh[0], h->imgH = wh[1];
  MLong n = 0;
  // The image palette is read only when a colour count is reported; the buffer is always 1024
  // bytes and zeroed, so entries the component does not fill are 0.
  if (s_CompGet(h, 0x1000, &n, 4) == 0 && n > 0) {
    if (n > 256) n = 256;  // the palette holds 256 entries
    h->imagePalette = static_cast<MByte *>(s_Alloc(h, 1024));
    if (!h->imagePalette) {
      MCodec_Destroy(h);
      return MDUTILS_ERR_NO_MEMORY;
    }
    std::memset(h->imagePalette, 0, 1024);
    s_CompGet(h, 0x1001, h->imagePalette, n * 4);
  }
  *out = h;
  return 0;
}

}  // namespace

MRESULT MCodec_LegacySet(MCodecHandleRec *h, MDWord id, MPVoid buf, MLong size) {
  // size must be positive for every property, including those passed on.
  if (!h || size <= 0) return MDUTILS_ERR_INVALID_PARAM;
  if (!h->comp) return MDUTILS_ERR_BAD_STATE;
  switch (id) {
    case 3:
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      return s_SetOutputFormat(h, *static_cast<MDWord *>(buf));
    case 0x2002:
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      return s_SetInputFormat(h, *static_cast<MDWord *>(buf));
    case 4:
      if (size != 1) return MDUTILS_ERR_INVALID_PARAM;
      // The index is a single byte and reaches an existing context at once.
      h->transIndex = *static_cast<MByte *>(buf);
      if (h->cc) MCC_SetTransColor(h->cc, h->transIndex);
      return 0;
    case 6:
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      // The background colour reaches only an existing context; without one it is accepted and
      // dropped.
      if (h->cc) MCC_SetBackGroundColor(h->cc, *static_cast<MDWord *>(buf));
      return 0;
    default:
      return s_CompSet(h, id, buf, size);
  }
}

MRESULT MCodec_DamageResult(MCodecComponent *comp) {
  MLong damage = 0;
  // A successful call still fails with MDUTILS_ERR_READ when the component reports damaged data.
  if (comp && comp->ops->GetProp(comp, MCODEC_PROP_DATA_DAMAGE, &damage, 4) == 0 && damage) return MDUTILS_ERR_READ;
  return 0;
}

// Sets up the row buffer, and with it the size of the rows the next decode delivers, before the
// first decode of a pass. Rows that go straight from the component to the caller (no conversion,
// so no row buffer) take the pass's height from the component: its region's for strip
// components, else its output's.
MRESULT MCodec_PrepareRows(MCodecHandleRec *h, MLong *height) {
  if (!h || !h->comp) return MDUTILS_ERR_BAD_STATE;
  // With a context the row buffer, and with it the working size, is set up first.
  if (h->cc && !h->lineReady) {
    const MRESULT r = s_BuildLine(h, 1);
    if (r) return r;
  }
  *height = h->workH;
  if (!h->cc && h->decoder && *height <= 0) {
    MLong cap = 0;
    s_CompGet(h, 1, &cap, 4);
    if (cap == 4) {
      MLong rc[4] = {0, 0, 0, 0};
      if (s_CompGet(h, 0x1006, rc, 16) == 0) *height = rc[3] - rc[1];
    } else {
      MLong wh[2] = {0, 0};
      if (s_CompGet(h, 0x1007, wh, 8) == 0) *height = wh[1];
    }
  }
  return 0;
}

// Rows decoded without scaling, converted into the caller's planes when the formats differ.
MRESULT MCodec_LegacyDecode(MCodecHandleRec *h, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!h || !h->comp) return MDUTILS_ERR_BAD_STATE;
  if (!h->cc) {
    // A format asked for that no convert context could serve: rows in the component's own format
    // would not fit the caller's planes, so none are written.
    if (h->formatRefused) {
      *lines = 0;
      return MDUTILS_ERR_UNSUPPORTED;
    }
    MRESULT r = h->comp->ops->Scanlines(h->comp, planes, pitches, first, lines);
    if (r) return r;
    // Direct rows get their chroma adjustment in place in the caller's planes.
    return s_MaybeAdjust(h, planes, pitches, *lines);
  }
  // The palette goes into each context once: the frame palette wins over the image palette, and
  // the GIF transparency settings go in before it.
  if (!h->paletteApplied) {
    if (h->framePalette) {
      MCC_SetbTransColorGif(h->cc, h->frameTrans);
      if (h->frameTrans) MCC_SetdwTransColorGif(h->cc, h->transColour);
      MCC_SetPalette(h->cc, h->framePalette, nullptr);
    } else if (h->imagePalette) {
      if (h->fileType == MD_FILE_GIF) {
        MCC_SetbTransColorGif(h->cc, h->frameTrans);
        if (h->frameTrans) MCC_SetdwTransColorGif(h->cc, h->transColour);
      }
      MCC_SetPalette(h->cc, h->imagePalette, nullptr);
    }
    h->paletteApplied = 1;
  }
  const MLong want = *lines;
  *lines = 0;
  if (!h->lineReady) {
    // Built for one row; strip components get their size from their own report.
    const MRESULT r = s_BuildLine(h, 1);
    if (r) return r;
  }
  if (h->stripMode) {
    // Strip mode: the component fills the buffer, chroma is adjusted, and all n rows are converted
    // in one call.
    MLong n = want;
    MRESULT r = h->comp->ops->Scanlines(h->comp, h->linePlane, h->linePitch, first, &n);
    if (!r) r = s_MaybeAdjust(h, h->linePlane, h->linePitch, n);
    if (!r) {
      const MRECT rect = {0, 0, h->workW, n};
      r = MCC_Process(h->cc, planes, &rect, pitches, nullptr, h->linePlane, h->linePitch);
    }
    if (!r) *lines = n;
    if (h->lineSize > 32768) s_FreeLine(h);
    h->lineReady = 0;
    return r;
  }
  MByte *dst[3] = {planes[0], planes[1], planes[2]};
  for (MLong i = 0; i < want; ++i) {
    // The row is cleared before each decode so bytes the component does not write are 0.
    std::memset(h->line, 0, static_cast<size_t>(h->linePitch[0]));
    MLong n = 1, index = 0;
    MRESULT r = h->comp->ops->Scanlines(h->comp, h->linePlane, h->linePitch, &index, &n);
    if (r) return r;
    if (first) *first = index;
    // Row index 0 marks the start of a pass.
    if (h->multiPass && index == 0) {
      // From the second pass on, pixels a pass leaves empty keep what earlier passes wrote.
      if (++h->passCounter == 1) {
        r = MCC_SetFillMode(h->cc, 1);
        if (r) return r;
      }
    }
    const MRECT rect = {0, 0, h->workW, 1};
    // An ICO decoded to 37 fetches the mask row through property 0x1602 and converts with it.
    if (h->fileType == MD_FILE_ICO && h->callerFmt == 37 && h->maskRow) {
      s_CompGet(h, 0x1602, h->maskRow, h->maskSize);
      MByte *mk[3] = {h->maskRow, nullptr, nullptr};
      MLong mp[3] = {h->maskSize, 0, 0};
      r = MCC_Process_ICO(h->cc, dst, &rect, pitches, nullptr, h->linePlane, h->linePitch, mk, mp);
    } else {
      r = MCC_Process(h->cc, dst, &rect, pitches, nullptr, h->linePlane, h->linePitch);
    }
    if (r) return r;
    // Only plane 0 advances, since row mode writes one-plane output.
    dst[0] += pitches[0];
    ++*lines;
  }
  return 0;
}

extern "C" {

MRESULT MCodec_Destroy(MCodecHandle h) {
  // A null handle is accepted and returns 0.
  if (!h) return 0;
  // The component goes first and the handle's memory manager last, since the palettes and line
  // buffers came from it.
  if (h->comp) h->comp->ops->Destroy(h->comp);
  s_ReleaseCC(h);
  s_FreeLine(h);
  if (h->imagePalette) MMgrFree(h->mem, h->imagePalette);
  if (h->framePalette) MMgrFree(h->mem, h->framePalette);
  if (h->uTable) MMemFree(nullptr, h->uTable);
  if (h->vTable) MMemFree(nullptr, h->vTable);
  MCodec_FreeKept(h);
  MMgrUninit(h->mem);
  MdCompFree(h->mgr, h);
  return 0;
}

MRESULT MCodec_DecodeCreate(MHandle mgr, HMSTREAM stream, MDWord compId, MCodecHandle *out) {
  // The plain creator: type detected from the stream and no extension, exclusions or any-decoder
  // search.
  return s_DecodeCreate(mgr, stream, nullptr, 0, nullptr, nullptr, 0, compId, false, out);
}

MRESULT MCodec_CreateDecoderEx(MHandle mgr, HMSTREAM stream, MDWord fileType, MPVoid ext, const MDWord *exclude,
                               MLong nExclude, MCodecHandle *out) {
  return s_DecodeCreate(mgr, stream, nullptr, fileType, ext, exclude, nExclude, 0, true, out);
}

MRESULT MCodec_CreateDecoderExWithFileName(MHandle mgr, HMSTREAM stream, const MChar *name, MDWord fileType,
                                           MPVoid ext, const MDWord *exclude, MLong nExclude, MCodecHandle *out) {
  return s_DecodeCreate(mgr, stream, name, fileType, ext, exclude, nExclude, 0, true, out);
}

MRESULT MCodec_EncodeCreate(MHandle mgr, MCodecEncodeParam *prm, MDWord fileType, MDWord compId, MCodecHandle *out) {
  if (!out) return MDUTILS_ERR_INVALID_PARAM;
  *out = nullptr;
  // Zero width or height is refused here; other sizes are left for the component's Init to judge.
  if (!mgr || !prm || prm->lWidth == 0 || prm->lHeight == 0) return MDUTILS_ERR_INVALID_PARAM;
  MCodecHandleRec *h = s_NewHandle(mgr);
  if (!h) return MDUTILS_ERR_NO_MEMORY;
  MDWord id = compId;
  // Without a component id the first encoder found for the file type's subtype is used.
  if (!id && GetCodecSubType(fileType)) {
    MDWord ids[11] = {0};
    const MRESULT r = MdUtilsFindCodecComponents(mgr, GetCodecSubType(fileType) | MCODEC_CLASS_ENCODER, ids, 10);
    if (r) {
      MCodec_Destroy(h);
      return r;
    }
    id = ids[0];
    if (!id) {
      MCodec_Destroy(h);
      return MDUTILS_ERR_UNSUPPORTED;
    }
  }
  // With neither an id nor a known type no component is made, and the format call below answers
  // bad state while the handle is still handed out.
  if (id) {
    MPVoid c = nullptr;
    const MRESULT r = AMCM_CreateComponent(mgr, id, &c);
    if (r || !c) {
      MCodec_Destroy(h);
      return r ? r : MDUTILS_ERR_UNSUPPORTED;
    }
    h->comp = static_cast<MCodecComponent *>(c);
    h->comp->ops->GetTypeID(h->comp, &h->typeId);
    h->callerFmt = h->compFmt = prm->dwColor;
    MLong f = static_cast<MLong>(prm->dwColor);
    // The component may rewrite the format; it is written back into prm so Init sees the one it
    // takes.
    s_CompSet(h, 0x2002, &f, 4);
    h->compFmt = static_cast<MDWord>(f);
    prm->dwColor = h->compFmt;
    h->workW = prm->lWidth, h->workH = prm->lHeight;
    const MRESULT ir = h->comp->ops->Init(h->comp, prm);
    if (ir) {
      MCodec_Destroy(h);
      return ir;
    }
  }
  *out = h;
  // The destination descriptor follows the component's format and the source the caller's, which
  // MCodec_EncodeScanlines compares.
  s_SetDst(h, h->compFmt);
  s_SetSrc(h, h->callerFmt);
  MDWord f = h->compFmt;
  // Passing the component's own format leaves caller and component equal, so no context is made
  // here.
  const MRESULT r = MCodec_LegacySet(h, 0x2002, &f, 4);
  h->callerFmt = h->compFmt;
  return r;
}

MRESULT MCodec_SetProp(MCodecHandle h, MDWord id, MPVoid buf, MLong size) {
  if (!h || !buf) return MDUTILS_ERR_INVALID_PARAM;
  MLong *w = static_cast<MLong *>(buf);
  switch (id) {
    case 0x100A:
      // For the JPEG decoder a region switches on scaled mode, and the handle keeps the region
      // itself.
      if (h->typeId == MCODEC_ID_JPEG_DECODER) h->scaled = 1;
      if (!h->scaled) return MCodec_LegacySet(h, id, buf, size);
      if (size != 16) return MDUTILS_ERR_INVALID_PARAM;
      // Rows kept from an earlier region are dropped when its left or right edge changes.
      if (h->kept.valid && (w[0] != h->prevRegion.left || w[2] != h->prevRegion.right)) MCodec_FreeKept(h);
      h->region = {w[0], w[1], w[2], w[3]};
      h->prevRegion = h->region;
      return 0;
    case 0x1006:
      // Setting the region through 0x1006 switches the JPEG decoder back to unscaled mode.
      if (h->typeId == MCODEC_ID_JPEG_DECODER) h->scaled = 0;
      return MCodec_LegacySet(h, id, buf, size);
    case 0x1007: {
      if (!h->scaled) return MCodec_LegacySet(h, id, buf, size);
      if (size != 8) return MDUTILS_ERR_INVALID_PARAM;
      // The requested size is kept, and the source size comes from the component's property 2.
      h->reqW = w[0], h->reqH = w[1];
      MLong wh[2] = {0, 0};
      const MRESULT r = MCodec_GetProp(h, 2, wh, 8);
      h->srcW = wh[0], h->srcH = wh[1];
      return r;
    }
    // Stored without a size check.
    case 0x100B: h->resizeAlg = *w; return 0;
    case 0x1803:
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      h->alphaSet = 1, h->alpha = *w;
      return 0;
    case 5: {
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      const MDWord v = static_cast<MDWord>(*w);
      h->variant = v;  // recorded before it is checked
      if (v != 0 && v != 0x1000 && v != 0x2000 && v != 0x3000) return MDUTILS_ERR_INVALID_PARAM;
      h->variantSet = 1;
      // The variant goes to the YUV side, the source for decoders and the destination for
      // encoders, and only when its top four bits are 5.
      MDWord &yuv = h->decoder ? h->srcId : h->dstId;
      if ((yuv >> 28) == 5) yuv = (yuv & ~0x3000u) | v;
      return 0;
    }
    case 3: {
      if (!h->scaled) return MCodec_LegacySet(h, id, buf, size);
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      // In scaled mode the caller's format is kept in the destination descriptor and the component
      // keeps its own, so the scaled path converts.
      s_SetDst(h, static_cast<MDWord>(*w));
      s_SetSrc(h, h->compFmt);
      if (h->variantSet && (h->srcId >> 28) == 5) h->srcId = (h->srcId & ~0x3000u) | h->variant;
      MDWord f = h->compFmt;
      const MRESULT r = MCodec_LegacySet(h, 3, &f, 4);
      h->callerFmt = h->compFmt;
      return r;
    }
    case 0x2002: {
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      // The source descriptor takes the caller's format, the destination the component's; caller
      // and component formats stay equal, so MCodec_EncodeScanlines converts by descriptor ids.
      s_SetDst(h, h->compFmt);
      s_SetSrc(h, static_cast<MDWord>(*w));
      MDWord f = h->compFmt;
      const MRESULT r = MCodec_LegacySet(h, 0x2002, &f, 4);
      h->callerFmt = h->compFmt;
      if (!h->decoder && h->variantSet && (h->dstId >> 28) == 5) h->dstId = (h->dstId & ~0x3000u) | h->variant;
      return r;
    }
    case 0x1509: case 0x1510: {
      // Each table is 256 MLong values, one per Y value; allocated once and overwritten by later
      // calls.
      if (size != 1024) return MDUTILS_ERR_INVALID_PARAM;
      MLong *&t = id == 0x1509 ? h->uTable : h->vTable;
      if (!t) t = static_cast<MLong *>(MMemAlloc(nullptr, 1024));
      if (!t) return MDUTILS_ERR_NO_MEMORY;
      std::memcpy(t, buf, 1024);
      return 0;
    }
    case 0x1511:
      if (size != 4) return MDUTILS_ERR_INVALID_PARAM;
      // Only stored.
      h->special = *w;
      return 0;
    default:
      return MCodec_LegacySet(h, id, buf, size);
  }
}

MRESULT MCodec_GetProp(MCodecHandle h, MDWord id, MPVoid buf, MLong size) {
  if (!h || !buf) return MDUTILS_ERR_INVALID_PARAM;
  switch (id) {
    case 3:
      if (size < 4) return MDUTILS_ERR_INVALID_PARAM;
      *static_cast<MDWord *>(buf) = h->callerFmt;
      return 0;
    case 0x1001: {
      // The frame palette wins over the image palette; at most 1024 bytes are copied, and a size
      // of 0 or less copies nothing but still returns 0.
      const MByte *pal = h->framePalette ? h->framePalette : h->imagePalette;
      if (h->decoder && pal) {
        std::memcpy(buf, pal, static_cast<size_t>(size < 1024 ? (size > 0 ? size : 0) : 1024));
        return 0;
      }
      return s_CompGet(h, id, buf, size);
    }
    case 0x1302: {
      MRESULT r = s_CompGet(h, id, buf, size);
      // When the third word of the answer is nonzero the image palette is read again from the
      // component.
      if (!r && size >= 12 && static_cast<MLong *>(buf)[2] != 0) {
        if (!h->imagePalette) h->imagePalette = static_cast<MByte *>(s_Alloc(h, 1024));
        if (!h->imagePalette) return MDUTILS_ERR_NO_MEMORY;
        std::memset(h->imagePalette, 0, 1024);
        r = s_CompGet(h, 0x1001, h->imagePalette, 1024);
      }
      return r;
    }
    case 0x1305: {
      // Frame record: bytes 4 to 7 hold 16-bit little-endian width and height, bytes 16 and 24
      // start the palette and transparency words, byte 28 is the transparent index; bytes 0x40,
      // 0x01 at 4 give width 320.
      const MRESULT first = h->comp ? s_CompGet(h, id, buf, size) : MDUTILS_ERR_INVALID_PARAM;
      if (size < 32) return first ? first : MDUTILS_ERR_INVALID_PARAM;
      const MByte *rec = static_cast<const MByte *>(buf);
      h->workW = rec[4] | rec[5] << 8, h->workH = rec[6] | rec[7] << 8;
      // A new frame size drops the line buffer and makes the palette go in again before the next
      // row.
      s_FreeLine(h);
      h->paletteApplied = 0;
      MDWord transWord, palWord;
      std::memcpy(&transWord, rec + 24, 4);
      std::memcpy(&palWord, rec + 16, 4);
      if (transWord) h->transSupport = 1, h->frameTrans = static_cast<MLong>(transWord), h->transColour = rec[28];
      else h->frameTrans = 0, h->transColour = 0;
      if (palWord) {
        if (!h->framePalette) h->framePalette = static_cast<MByte *>(s_Alloc(h, 1024));
        if (!h->framePalette) return MDUTILS_ERR_NO_MEMORY;
        std::memset(h->framePalette, 0, 1024);
        return s_CompGet(h, 0x1001, h->framePalette, 1024);
      }
      // Without a frame palette the image palette is used again.
      if (h->framePalette) MMgrFree(h->mem, h->framePalette);
      h->framePalette = nullptr;
      return first;
    }
    default:
      return s_CompGet(h, id, buf, size);
  }
}

MRESULT MCodec_DecodeScanlines(MCodecHandle h, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines) {
  if (!h || !h->comp) return MDUTILS_ERR_BAD_STATE;
  if (!planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  // Only the JPEG decoder in scaled mode takes the scaled path; everything else decodes row by
  // row.
  const MRESULT r = h->scaled && h->typeId == MCODEC_ID_JPEG_DECODER ? MCodec_ScaledDecode(h, planes, pitches, lines)
                                                                       : MCodec_LegacyDecode(h, planes, pitches, first, lines);
  return r ? r : MCodec_DamageResult(h->comp);
}

MRESULT MCodec_EncodeScanlines(MCodecHandle h, MByte *planes[3], MLong pitches[3], MLong *lines) {
  if (!h || !h->comp) return MDUTILS_ERR_BAD_STATE;
  if (!planes || !pitches || !lines || !planes[0]) return MDUTILS_ERR_INVALID_PARAM;
  // Equal descriptor ids, or a destination whose new id is that of 25, go straight through
  // s_LegacyEncode.
  if (h->srcId == h->dstId || h->dstId == MdUtilsOldColorID2New(25)) return s_LegacyEncode(h, planes, pitches, lines);
  const MLong total = *lines, width = h->workW;
  *lines = 0;
  if (width < 1) return MDUTILS_ERR_BAD_STATE;
  MRESULT r = 0;
  if (h->dstBits == 1 && h->srcBits == 24) {
    // One bit per pixel from 24-bit rows: a set bit where 77 b0 + 151 b1 + 29 b2 >= 32768.
    const int64_t bandPitch = ((static_cast<int64_t>(width) + 31) >> 5) * 4, srcStep = ((static_cast<int64_t>(width) * 24 + 31) >> 5) * 4;
    MByte *band = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(bandPitch * 32)));
    if (!band) return MDUTILS_ERR_NO_MEMORY;
    for (MLong row = 0; row < total && !r; row += 32) {
      const MLong n = total - row < 32 ? total - row : 32;
      std::memset(band, 0, static_cast<size_t>(bandPitch * 32));
      for (MLong y = 0; y < n; ++y) {
        const MByte *s = planes[0] + (row + y) * srcStep;
        MByte *d = band + y * bandPitch;
        // Bits are packed most significant first; a grey pixel of 128 gives 257 * 128 = 32896 and
        // sets its bit, 127 gives 32639 and does not.
        for (MLong x = 0; x < width; ++x, s += 3)
          if (77 * s[0] + 151 * s[1] + 29 * s[2] >= 32768) d[x >> 3] |= static_cast<MByte>(0x80 >> (x & 7));
      }
      MByte *bp[3] = {band, nullptr, nullptr};
      MLong bpitch[3] = {static_cast<MLong>(bandPitch), 0, 0}, done = n;
      r = s_LegacyEncode(h, bp, bpitch, &done);
      if (!r) *lines += done;
    }
    MMemFree(nullptr, band);
    return r;
  }
  // Bands of at most 32 rows converted into the component's format; each band is its own small
  // image, so no plane pointer ever moves before its buffer.
  MLong dhf = h->dstHf, dvf = h->dstVf;
  // Destination row size rounded up to 16 bytes: 8 bits at width 100 gives 112; chroma planes hold
  // 32 / dvf rows.
  const int64_t pitch0 = ((((static_cast<int64_t>(h->dstBits) * width + 7) >> 3) + 15) & ~int64_t(15));
  const int64_t chromaPitch = h->dstPlanes == 3 ? pitch0 / dhf : 0, chromaRows = h->dstPlanes == 3 ? 32 / dvf : 0;
  const int64_t bytes = pitch0 * 32 + 2 * chromaPitch * chromaRows;
  if (pitch0 > 0x7FFFFFF0 || bytes > 0x7FFFFFF0) return MDUTILS_ERR_NO_MEMORY;
  MByte *band = static_cast<MByte *>(MMemAlloc(nullptr, static_cast<MLong>(bytes)));
  if (!band) return MDUTILS_ERR_NO_MEMORY;
  MByte *dp[3] = {band, chromaPitch ? band + pitch0 * 32 : nullptr,
                  chromaPitch ? band + pitch0 * 32 + chromaPitch * chromaRows : nullptr};
  MLong dpitch[3] = {static_cast<MLong>(pitch0), static_cast<MLong>(chromaPitch), static_cast<MLong>(chromaPitch)};
  for (MLong row = 0; row < total && !r; row += 32) {
    const MLong n = total - row < 32 ? total - row : 32;
    // A post-processor handle is made for each band at its own row count and destroyed after it.
    MPPImageDesc dd = {h->dstId, width, n, nullptr}, sd = {h->srcId, width, n, nullptr};
    MPPParams prm;
    std::memset(&prm, 0, sizeof(prm));
    prm.lWord[MPP_PARAM_ALPHA] = h->alphaSet ? h->alpha : 255;
    MdPPWrapper *w = nullptr;
    MPPHandle pp = nullptr;
    r = MdPPWrapperCreateEx(h->mgr, &w, &dd, &sd, &prm, &pp);
    MByte *sp[3] = {planes[0] + static_cast<int64_t>(row) * pitches[0], nullptr, nullptr};
    // Source chroma planes advance by row / srcVf rows.
    for (int i = 1; i < 3 && h->srcPlanes == 3; ++i)
      if (planes[i]) sp[i] = planes[i] + static_cast<int64_t>(row / h->srcVf) * pitches[i];
    // For source new ids whose top four bits are 7 both chroma pointers lie in plane 1, one byte
    // apart, advancing by row / 2.
    if (h->srcPlanes == 3 && h->srcId >> 28 == 7 && planes[1])
      sp[1] = planes[1] + static_cast<int64_t>(row / 2) * pitches[1], sp[2] = sp[1] + 1;
    if (!r) r = MPProcess(pp, dp, nullptr, dpitch, sp, pitches);
    MdPPWrapperDestroy(w);
    MLong done = n;
    // Encoding goes through s_LegacyEncode, so a context set by the encode format still applies.
    if (!r) r = s_LegacyEncode(h, dp, dpitch, &done);
    if (!r) *lines += done;
  }
  MMemFree(nullptr, band);
  return r;
}

MRESULT MCodec_EncodeData(MCodecHandle h, MByte *plane, MLong pitch) {
  if (!h || !plane) return MDUTILS_ERR_INVALID_PARAM;
  MByte *planes[3] = {plane, nullptr, nullptr};
  // The whole working height is encoded in one call from a single plane.
  MLong pitches[3] = {pitch, 0, 0}, lines = h->workH;
  return s_LegacyEncode(h, planes, pitches, &lines);
}

// A region of the image scaled by a zoom of at most 1.0 into the caller's bitmap, through the JPEG
// decoder's scaled region decoding. Other components are not driven by this call (3).
MRESULT MCodec_DecodeData(MCodecHandle h, double zoom, const MRECT *rect, MBITMAP *out) {
  // A zoom above 1.0 is refused before the other arguments are checked.
  if (!h || !h->comp || zoom > 1.0) return MDUTILS_ERR_BAD_STATE;
  if (!out || !out->pPlane[0] || zoom <= 0) return MDUTILS_ERR_INVALID_PARAM;
  MRECT r = rect ? *rect : MRECT{0, 0, h->imgW, h->imgH};
  MdUtilsCalcZoomRegion(&r, zoom);
  // The zoomed region is kept at least one pixel wide and high.
  if (r.right <= r.left) r.right = r.left + 1;
  if (r.bottom <= r.top) r.bottom = r.top + 1;
  if (h->typeId != MCODEC_ID_JPEG_DECODER) return MDUTILS_ERR_UNSUPPORTED;
  MLong size[2] = {h->imgW, h->imgH};
  MdUtilsCalcZoomSize(&size[0], &size[1], zoom);
  // The region must lie in the zoomed image and fit the caller's bitmap.
  if (r.left < 0 || r.top < 0 || r.right > size[0] || r.bottom > size[1] || out->lWidth < r.right - r.left ||
      out->lHeight < r.bottom - r.top)
    return MDUTILS_ERR_INVALID_PARAM;
  MDWord old = MdUtilsNewColorID2Old(out->dwPixelArrayFormat);
  // The region goes first because it switches the JPEG decoder into scaled mode, so the size and
  // format that follow take the scaled path.
  MRESULT res = MCodec_SetProp(h, 0x100A, &r, 16);
  if (!res) res = MCodec_SetProp(h, 0x1007, size, 8);
  if (!res) res = MCodec_SetProp(h, 3, &old, 4);
  MLong first = 0, lines = r.bottom - r.top;
  if (!res) res = MCodec_DecodeScanlines(h, out->pPlane, out->lPitch, &first, &lines);
  return res;
}

void MdUtilsRegisterCodecs(MHandle mgr) {
  AMCM_RegisterEx(mgr, MCODEC_ID_PNG_DECODER, MCODEC_CLASS_DECODER, 4, 3, MDecoder_PNGCreate2);
  AMCM_RegisterEx(mgr, MCODEC_ID_BMP_DECODER, MCODEC_CLASS_DECODER, 1, 3, MDecoder_BMPCreate);
  AMCM_RegisterEx(mgr, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_AJL2Create);
  AMCM_RegisterEx(mgr, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_AJL2Create);
  AMCM_RegisterEx(mgr, MCODEC_ID_BMP_ENCODER, MCODEC_CLASS_ENCODER, 1, 3, MEncoder_BMPCreate);
}

}  // extern "C"
