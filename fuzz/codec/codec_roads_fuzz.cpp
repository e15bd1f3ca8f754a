// Fuzz target: the codec framework's further roads over arbitrary bytes. The image decoder in
// every output colour the framework names (turned, mirrored, reduced, a region, bands of rows),
// the rectangle load, the step-wise load (reductions, modes, chroma tables), the JPEG band
// decoder, the load with a callback, the JPEG cut to a stream and the resize to a byte budget.
// The last three bytes steer the road; the rest is the file.
#include <stdint.h>

#include <cstring>
#include <vector>

#include "codec_manager.h"

namespace {

// Output colours: every legacy colour number the framework converts (1 to 43), then the
// two-plane ids, which have no legacy number.
MDWord OutputColour(uint8_t pick) {
  const MLong n = 43 + 2;
  const MLong i = pick % n;
  if (i < 43) return MdUtilsOldColorID2New(static_cast<MDWord>(i + 1));
  return i == 43 ? 0x70000003u : 0x70000002u;
}

struct Bitmap {
  MBITMAP b{};
  Bitmap(MDWord id, MLong w, MLong h) {
    b.dwPixelArrayFormat = id, b.lWidth = w, b.lHeight = h;
    if (MdBitmapAlloc(&b) != 0) b.pPlane[0] = nullptr;
  }
  ~Bitmap() {
    if (b.pPlane[0]) MdBitmapFree(&b);
  }
  bool ok() const { return b.pPlane[0] != nullptr; }
};

void ImageDecoder(HMSTREAM s, MLong w, MLong h, uint8_t c1, uint8_t c2) {
  MIDecRec *d = nullptr;
  if (MIDec_Create(CodecManager(), s, 0, &d) != 0) return;
  MDWord id = OutputColour(c1);
  MLong angle = 90 * ((c2 >> 2) & 3), mirror = (c2 & 3) % 3, alg = (c2 & 0x10) ? 1 : 2;
  MIDec_SetProp(d, 3, &id, 4);
  MIDec_SetProp(d, 0x100D, &mirror, 4);
  MIDec_SetProp(d, 0x100C, &angle, 4);
  MIDec_SetProp(d, 0x100B, &alg, 4);
  MLong size[2] = {w, h};
  if (c2 & 0x20) size[0] = w / 3 + 1, size[1] = h / 2 + 1;
  if (angle == 90 || angle == 270) {
    const MLong t = size[0];
    size[0] = size[1], size[1] = t;
  }
  MIDec_SetProp(d, 0x1007, size, 8);
  MIDec_GetProp(d, 0x1007, size, 8);
  MLong region[4] = {0, 0, size[0], size[1]};
  if ((c1 & 0x80) && size[0] > 2 && size[1] > 2) {
    region[0] = size[0] / 4, region[1] = size[1] / 3, region[2] = size[0] - 1, region[3] = size[1] - size[1] / 5;
    if (MIDec_SetProp(d, 0x100A, region, 16) != 0) region[0] = region[1] = 0, region[2] = size[0], region[3] = size[1];
  }
  const MLong rw = region[2] - region[0], rh = region[3] - region[1];
  MLong hf = 1, vf = 1, bits = 0, planes = 1;
  if (rw > 0 && rh > 0 && int64_t(rw) * rh <= (1 << 22) && MdUtilsFormatColorID(id, &hf, &vf, &bits, &planes) == 0) {
    Bitmap out(id, rw, rh);
    if (out.ok()) {
      // Bands of an even number of rows, each call's planes at its first row.
      const MLong band = 2 * (1 + (c2 >> 6));
      for (MLong row = 0; row < rh;) {
        MByte *p[3];
        for (int i = 0; i < 3; ++i)
          p[i] = out.b.pPlane[i] ? out.b.pPlane[i] + (i == 0 ? row : row / (vf > 0 ? vf : 1)) * out.b.lPitch[i] : nullptr;
        MLong first = row, lines = band;
        if (MIDec_Scanlines(d, p, out.b.lPitch, &first, &lines) != 0 || lines <= 0) break;
        row += lines;
      }
    }
  }
  MIDec_Destroy(d);
}

void RectangleLoad(HMSTREAM s, MLong w, MLong h, uint8_t c1, uint8_t c2) {
  const MLong iw = (c2 & 1) ? w : w / 2 + 1, ih = (c2 & 2) ? h : h / 2 + 1;
  const MRECT r = {(c1 & 7) * iw / 16, ((c1 >> 3) & 7) * ih / 16, iw - (c2 >> 5) * iw / 16, ih - ((c2 >> 2) & 7) * ih / 16};
  MBITMAP bm{};
  bm.dwPixelArrayFormat = (c1 & 0x40) ? MCOLOR_BGR888 : MCOLOR_RGB565;
  if (MdBitmapLoadFilewithCropEx(CodecManager(), s, iw, ih, &r, &bm) == 0) MdBitmapFree(&bm);
}

void StepWise(HMSTREAM s, MLong w, MLong h, uint8_t c1, uint8_t c2) {
  static const MDWord kColours[4] = {MCOLOR_BGR888, MCOLOR_RGB565, MCOLOR_YUYV, MCOLOR_RGBA8888};
  Bitmap b(kColours[c1 & 3], (c2 & 1) ? w / 4 + 1 : w, (c2 & 1) ? h / 3 + 1 : h);
  if (!b.ok()) return;
  MLong u[256], v[256];
  for (int i = 0; i < 256; ++i) u[i] = (i - 128) / 3, v[i] = 40 - i / 4;
  const bool tables = (c2 & 2) != 0;
  MdLoadStepRec *h2 = nullptr;
  MLong steps = 0;
  MRESULT r = MdBitmapLoadStartExWithUVOffsetTable(CodecManager(), s, 0, &b.b, 1 << ((c1 >> 2) & 3), (c1 >> 4) % 3,
                                                   tables ? reinterpret_cast<const MByte *>(u) : nullptr,
                                                   tables ? reinterpret_cast<const MByte *>(v) : nullptr, &h2, &steps);
  for (MLong i = 0; !r && i < steps && i < 4096; ++i) r = MdBitmapLoadDoStep(h2);
  if (!r) MdBitmapLoadEnd(h2);
}

void BandDecoder(HMSTREAM s, MLong w, MLong h, uint8_t c1, uint8_t c2) {
  static const MDWord kColours[4] = {MCOLOR_BGR888, MCOLOR_RGB565, MCOLOR_YUYV, MCOLOR_GREY8};
  const MSIZE target = {(c2 & 1) ? w / 2 + 1 : w, (c2 & 2) ? h / 3 + 1 : h};
  MdDecoderRec *d = nullptr;
  if (MdDecoder_Create(CodecManager(), s, 0, (c2 & 3) ? &target : nullptr, kColours[c1 & 3], &d) != 0) return;
  Bitmap band(kColours[c1 & 3], (c2 & 3) ? target.cx : w, 16);
  for (int i = 0; band.ok() && i < 4096 && MdDecoder_Scanlines(d, &band.b) == 0; ++i) {
  }
  MdDecoder_Destroy(d);
}

MLong StopAt(MLong done, MLong, MBITMAP *, MPVoid ctx) { return done >= *static_cast<MLong *>(ctx); }

void WithCallback(HMSTREAM s, MLong w, MLong h, uint8_t c1, uint8_t) {
  Bitmap b(MCOLOR_BGR888, w, h);
  MLong stop = (c1 & 0x7F) * 8;
  if (b.ok()) MdUtilsLoadWithCallBack(CodecManager(), s, 0, &b.b, StopAt, &stop);
}

void ToStream(HMSTREAM s, MLong w, MLong h, uint8_t c1, uint8_t c2) {
  HMSTREAM out = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (!out) return;
  MStreamSetSize(out, 0);
  if (c1 & 1) {
    MRECT r = {(c2 & 15) * w / 32, (c2 >> 4) * h / 32, w - (c1 >> 4) * w / 32, h - ((c1 >> 1) & 7) * h / 16};
    MdBitmapJpgFileCrop(CodecManager(), s, w, h, &r, (c1 & 2) ? MD_FILE_BMP : MD_FILE_JPEG, out);
  } else {
    // A byte budget from nothing to about the file's own size; sizes around the image's.
    MdFileResizeStream(CodecManager(), s, (c2 & 0x0F) ? w * (c2 & 0x0F) / 8 + 1 : w, (c2 & 0xF0) ? h * (c2 >> 4) / 8 + 1 : h,
                       (c1 >> 1) * 97, out);
  }
  MStreamClose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint8_t road = data[size - 3], c1 = data[size - 2], c2 = data[size - 1];
  std::vector<uint8_t> file(data, data + size - 3);
  HMSTREAM s = MStreamOpenFromMemoryBlock(file.data(), static_cast<MLong>(file.size()));
  if (!s) return 0;
  MDWord type = 0;
  MSIZE sz = {0, 0};
  // Pictures above a megapixel by their header are left alone: the roads are the same for
  // smaller ones, and the fuzzer's time goes further.
  if (MdUtilsGetImgInfo(s, &type, &sz, nullptr) == 0 && sz.cx > 0 && sz.cy > 0 && int64_t(sz.cx) * sz.cy <= (1 << 20)) {
    switch (road % 7) {
      case 0: ImageDecoder(s, sz.cx, sz.cy, c1, c2); break;
      case 1: RectangleLoad(s, sz.cx, sz.cy, c1, c2); break;
      case 2: StepWise(s, sz.cx, sz.cy, c1, c2); break;
      case 3: BandDecoder(s, sz.cx, sz.cy, c1, c2); break;
      case 4: WithCallback(s, sz.cx, sz.cy, c1, c2); break;
      default: ToStream(s, sz.cx, sz.cy, c1, c2); break;
    }
  }
  MStreamClose(s);
  return 0;
}
