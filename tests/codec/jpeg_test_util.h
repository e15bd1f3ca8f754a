// Helpers of the JPEG decoder tests: a memory stream for the decoder's stream function and a
// whole-image decode into planes.
#ifndef SP_TESTS_JPEG_TEST_UTIL_H
#define SP_TESTS_JPEG_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ajljpeg.h"

namespace jt {

// A read-only source over a caller's buffer that it does not own: data must outlive every read,
// size is its length in bytes, and pos is the next byte to read, kept between 0 and size by
// MemStreamIO.
struct MemStream {
  const MByte *data = nullptr;
  MLong size = 0;
  MLong pos = 0;
};

// Serves the decoder's stream requests against the MemStream passed as the handle. A read copies
// at most lCount bytes from pos, advances pos and returns the count, 0 at the end; e.g. with size
// 100, pos 90 and lCount 32 it copies 10 and leaves pos at 100. Tell returns pos, and any other
// request returns 0.
inline MLong MemStreamIO(MLong op, MHandle h, MPVoid arg) {
  MemStream *s = static_cast<MemStream *>(h);
  switch (op) {
    case AJL_STREAM_READ: {
      AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
      MLong n = s->size - s->pos;
      if (n > a->lCount) n = a->lCount;
      // Keeps a negative remainder or request from reaching memcpy or moving pos backwards.
      if (n < 0) n = 0;
      if (n) std::memcpy(a->pBuffer, s->data + s->pos, static_cast<size_t>(n));
      s->pos += n;
      return n;
    }
    case AJL_STREAM_SEEK: {
      AjlJpgStreamSeekArg *a = static_cast<AjlJpgStreamSeekArg *>(arg);
      // Origin 0 counts from the start, 1 from the end (size), and any other value from pos. The
      // sum is formed in 64 bits, and a target outside 0..size returns -1 with pos unchanged.
      int64_t base = a->lOrigin == 0 ? 0 : (a->lOrigin == 1 ? s->size : s->pos);
      int64_t p = base + a->lOffset;
      if (p < 0 || p > s->size) return -1;
      s->pos = static_cast<MLong>(p);
      return 0;
    }
    case AJL_STREAM_TELL:
      return s->pos;
    default:
      return 0;
  }
}

// Output stream over a vector for the encoder's stream function, with seek and tell; `accept`
// limits the bytes taken (-1: all), to make short writes.
struct VecStream {
  std::vector<MByte> data;
  MLong pos = 0;
  long accept = -1;
};

// Serves the encoder's write, seek and tell requests against the VecStream passed as the handle. A
// write grows data to cover pos + lCount, overwrites bytes already there after a backward seek,
// and returns the count it took.
inline MLong VecStreamIO(MLong op, MHandle h, MPVoid arg) {
  VecStream *s = static_cast<VecStream *>(h);
  switch (op) {
    case AJL_STREAM_WRITE: {
      AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
      // With accept set, the request's own lCount is lowered to what is left of the allowance, and
      // that amount is spent; e.g. accept 10 and a 16-byte write takes and returns 10, and every
      // later write takes and returns 0.
      if (s->accept >= 0 && a->lCount > s->accept) a->lCount = static_cast<MLong>(s->accept);
      if (s->accept >= 0) s->accept -= a->lCount;
      if (a->lCount <= 0) return 0;
      size_t end = static_cast<size_t>(s->pos) + static_cast<size_t>(a->lCount);
      if (end > s->data.size()) s->data.resize(end);
      std::memcpy(s->data.data() + s->pos, a->pBuffer, static_cast<size_t>(a->lCount));
      s->pos += a->lCount;
      return a->lCount;
    }
    case AJL_STREAM_SEEK: {
      AjlJpgStreamSeekArg *a = static_cast<AjlJpgStreamSeekArg *>(arg);
      // Same origins as MemStreamIO, with the end at the vector's current size; after a seek past
      // the end, the next write's resize fills the gap with zeros.
      MLong base = a->lOrigin == 0 ? 0 : a->lOrigin == 1 ? static_cast<MLong>(s->data.size()) : s->pos;
      s->pos = base + a->lOffset;
      return 0;
    }
    case AJL_STREAM_TELL:
      return s->pos;
    default:
      return 0;
  }
}

// Reads the file whole as raw bytes; a file that cannot be opened gives an empty vector.
inline std::vector<MByte> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<MByte>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Plane {
  long w = 0, h = 0;
  std::vector<MByte> px;  // w * h, tightly packed
  // Row-major lookup, valid once DecodeAll has packed px to exactly w * h bytes.
  MByte at(long x, long y) const { return px[static_cast<size_t>(y * w + x)]; }
};

struct Decoded {
  MRESULT create = -1;  // result of creation
  MRESULT decode = -1;  // first failing row call, or 0
  MLong damage = -1;    // AJL_DEC_PROP_DAMAGE after the last row call
  long width = 0, height = 0;
  MLong sampling = 0, scanMode = 0, ncomp = 0;
  std::vector<Plane> planes;
};

// A decoder over a byte buffer; the stream lives as long as the object.
struct Decoder {
  // ms points into the vector given to the constructor, so that vector must outlive the Decoder.
  MemStream ms;
  MHandle h = nullptr;
  MRESULT res = 0;
  // A nonzero res marks a failed creation; callers check it before they use h.
  explicit Decoder(const std::vector<MByte> &bytes, MLong readBuf = 0, MLong indexInterval = 0) {
    ms.data = bytes.data();
    ms.size = static_cast<MLong>(bytes.size());
    AjlJpgDecParam p = {};
    p.hStream = &ms;
    p.lReadBufSize = readBuf;
    p.lIndexInterval = indexInterval;
    p.pfnStreamIO = MemStreamIO;
    res = ajlJpgDecoderCreate(&h, &p);
  }
  // Destroys the handle only if creation set one.
  ~Decoder() {
    if (h) ajlJpgDecoderDestroy(h);
  }
};

// Decodes the whole image at 1/scale in bands of `bandMcuRows` MCU rows.
inline Decoded DecodeAll(const std::vector<MByte> &bytes, int scale = 1, MLong readBuf = 0, int bandMcuRows = 1) {
  Decoded out;
  Decoder dec(bytes, readBuf);
  out.create = dec.res;
  if (dec.res) return out;
  MLong v = scale;
  if (ajlJpgDecoderSetProp(dec.h, AJL_DEC_PROP_SCALE, &v, 4)) return out;
  MLong size[2], mcu[2], ratio[2];
  ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_SIZE, size, 8);
  ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_MCU_SIZE, mcu, 8);
  ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_CHROMA_RATIO, ratio, 8);
  ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_SAMPLING, &out.sampling, 4);
  ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_SCAN_MODE, &out.scanMode, 4);
  ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_COMPONENTS, &out.ncomp, 4);
  out.width = size[0];
  out.height = size[1];
  // Grey images get a single plane whatever the component count; otherwise one plane per
  // component, and the per-call arrays below hold at most 3.
  int n = out.sampling == AJL_SAMPLING_GREY ? 1 : static_cast<int>(out.ncomp);
  long div = scale;
  out.planes.resize(static_cast<size_t>(n));
  std::vector<long> pitch(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    long hx = c ? ratio[0] : 1, vx = c ? ratio[1] : 1;
    Plane &p = out.planes[static_cast<size_t>(c)];
    // Chroma planes (c > 0) divide the image size by the chroma ratio, then by the scale, rounding
    // up each time; e.g. width 101, ratio 2 and scale 2 give 51, then 26.
    p.w = ((size[0] + hx - 1) / hx + div - 1) / div;
    p.h = ((size[1] + vx - 1) / vx + div - 1) / div;
    // A guard row and guard columns catch writes past the plane.
    pitch[static_cast<size_t>(c)] = p.w + 7;
    // Each row has 7 guard columns and one extra guard row below the plane, all preset to 0xA5.
    p.px.assign(static_cast<size_t>(pitch[static_cast<size_t>(c)] * (p.h + 1)), 0xA5);
  }
  long row = 0;
  while (row < size[1]) {
    MByte *planes[3] = {};
    MLong pitches[3] = {};
    for (int c = 0; c < n; ++c) {
      long vx = c ? ratio[1] : 1;
      // Maps the rows delivered so far onto each plane through its vertical ratio and the scale,
      // so each band lands below the one before.
      long y0 = (row / vx) / div;
      planes[c] = out.planes[static_cast<size_t>(c)].px.data() + y0 * pitch[static_cast<size_t>(c)];
      pitches[c] = pitch[static_cast<size_t>(c)];
    }
    // Requests bandMcuRows MCU rows; the decoder replaces lines with the count it delivered, and a
    // count of 0 ends the loop.
    MLong lines = mcu[1] * bandMcuRows;
    MRESULT r = ajlJpgDecoderScanlines(dec.h, planes, pitches, 0, &lines);
    if (r) {
      out.decode = r;
      // On a failing call the planes are returned unpacked, still at pitch width with their
      // guards.
      ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_DAMAGE, &out.damage, 4);
      return out;
    }
    if (lines <= 0) break;
    row += lines;
  }
  out.decode = 0;
  ajlJpgDecoderGetProp(dec.h, AJL_DEC_PROP_DAMAGE, &out.damage, 4);
  // Check the guards, then pack the planes.
  for (int c = 0; c < n; ++c) {
    Plane &p = out.planes[static_cast<size_t>(c)];
    long pt = pitch[static_cast<size_t>(c)];
    // Rows above p.h are checked from column w to the pitch, and the guard row p.h across its full
    // width. A changed byte sets decode to 0x7777 even when every row call succeeded.
    for (long y = 0; y <= p.h; ++y)
      for (long x = (y == p.h ? 0 : p.w); x < pt; ++x)
        if (p.px[static_cast<size_t>(y * pt + x)] != 0xA5) out.decode = 0x7777;  // written outside the plane
    // Drops the guard columns and row, so px becomes the w * h layout that Plane::at expects.
    std::vector<MByte> packed(static_cast<size_t>(p.w * p.h));
    for (long y = 0; y < p.h; ++y)
      std::memcpy(&packed[static_cast<size_t>(y * p.w)], &p.px[static_cast<size_t>(y * pt)], static_cast<size_t>(p.w));
    p.px.swap(packed);
  }
  return out;
}

}  // namespace jt

#endif
