// The codec factory's handle, shared by the factory's files: creation, properties and the plain
// row decode and encode (codecfactory.cpp), and the scaled and region decoding of the JPEG decoder
// (codecfactory_scaled.cpp).
#ifndef SP_MCODEC_HANDLE_H
#define SP_MCODEC_HANDLE_H

#include <cstdint>

#include "mcodec_internal.h"
#include "mmgr.h"

// A planar or packed band of rows in a legacy colour format, in one process-heap block.
struct MCodecBand {
  MByte *block;
  int64_t bytes;
  MLong width, rows, fmt;
  MLong pitch[3];
  MByte *plane[3];
  MLong chromaShift;  // chroma rows are rows >> chromaShift
};

// Rows kept between scaled decoding calls: their rectangle in reduced-source coordinates.
struct MCodecKeptBand {
  MLong valid;
  MLong shift;
  MRECT rect;
  MCodecBand band;
};

struct MCodecHandleRec {
  MHandle mgr;
  MCodecComponent *comp;
  MDWord typeId;
  MLong decoder;                  // 1 decoder handle, 0 encoder handle
  MDWord callerFmt, compFmt;      // MOldColorID on the caller's and on the component's side
  MDWord ccParam[11];             // convert parameter block, its last word the alpha
  MPixelDesc dstDesc, srcDesc;
  MCCContext *cc;
  HMMGR mem;
  MByte *line;                    // line or strip buffer of the component format
  MByte *linePlane[3];
  MLong linePitch[3];
  int64_t lineSize;
  MByte *maskRow;                 // icon sources: the 1-bit mask row
  MLong maskSize;
  MLong compPlanes, callerPlanes;
  MLong imgW, imgH;
  MLong workW, workH;
  MLong stripMode;
  MByte *imagePalette, *framePalette;
  MLong transIndex, transColour, alpha, frameTrans, paletteApplied, passCounter, multiPass, lineReady;
  MLong formatRefused;  // the last decode format asked for had no convert context: no rows go out
  MLong transColourFlag, alphaSet;
  MDWord dstId, srcId;
  MRECT region, prevRegion, regionSrc, compRect;
  MLong shift, reqH, reqW, srcH, srcW;
  MLong scaled;
  MLong srcHf, srcVf, dstHf, dstVf, srcPlanes, dstPlanes, srcBits, dstBits;
  MLong resizeAlg, variant, variantSet;
  MCodecKeptBand kept;
  MDWord fileType;
  MLong transSupport;
  MLong *uTable, *vTable;         // chroma adjustment tables, 256 offsets each
  MLong special;
};

MRESULT MCodec_LegacySet(MCodecHandleRec *h, MDWord id, MPVoid buf, MLong size);
MRESULT MCodec_PrepareRows(MCodecHandleRec *h, MLong *height);
MRESULT MCodec_LegacyDecode(MCodecHandleRec *h, MByte *planes[3], MLong pitches[3], MLong *first, MLong *lines);
// MDUTILS_ERR_READ when the component saw damage in the data decoded so far, else 0.
MRESULT MCodec_DamageResult(MCodecComponent *comp);
MRESULT MCodec_ScaledDecode(MCodecHandleRec *h, MByte *planes[3], MLong pitches[3], MLong *lines);
void MCodec_FreeKept(MCodecHandleRec *h);

// Band buffer of a legacy format, filled with 0xFF; 3 for a format without a band layout.
MRESULT AllocBlockBuffer(MLong width, MLong rows, MDWord fmt, MCodecBand *band);
void FreeBlockBuffer(MCodecBand *band);

// A plane pointer moved by a signed byte count without pointer arithmetic outside the block
// (the post-processor and the decoder address pixels by their image coordinates).
inline MByte *MCodecMovePtr(MByte *p, int64_t bytes) {
  return p ? reinterpret_cast<MByte *>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes)) : nullptr;
}

// Plane pointers moved so that pixel (x, y) of an image of the id lands on the given ones.
// (Two-plane ids keep two chroma bytes per sample pair.)
void MCodecPlanesAt(MByte *const in[3], const MLong pitches[3], MLong x, MLong y, MDWord id, MByte *out[3]);

// Whether (x, y) starts a sample of every channel of the id. Chroma is placed on the image's own
// grid, so planes sized for a rectangle that starts between two chroma samples are one chroma
// sample short across or down: a caller's rectangle must start on the grid.
bool MCodecOnSamplingGrid(MDWord id, MLong x, MLong y);

#endif
