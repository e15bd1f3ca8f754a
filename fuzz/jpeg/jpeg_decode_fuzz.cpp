// Fuzz target of the JPEG decoder: creation, properties, whole-image decoding at a scale chosen
// by the input, and a random MCU request.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ajljpeg.h"

namespace {

struct MemStream {
  const uint8_t *data;
  MLong size, pos;
};

// The read op copies at most lCount bytes from pos and returns the count, or 0 at the end; for
// example size 100, pos 90 and lCount 64 give 10. The seek op refuses any position outside [0,
// size] with -1, leaving pos unchanged.
MLong StreamIO(MLong op, MHandle h, MPVoid arg) {
  MemStream *s = static_cast<MemStream *>(h);
  if (op == AJL_STREAM_READ) {
    AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
    MLong n = s->size - s->pos;
    if (n > a->lCount) n = a->lCount;
    if (n <= 0) return 0;
    std::memcpy(a->pBuffer, s->data + s->pos, static_cast<size_t>(n));
    s->pos += n;
    return n;
  }
  if (op == AJL_STREAM_SEEK) {
    AjlJpgStreamSeekArg *a = static_cast<AjlJpgStreamSeekArg *>(arg);
    // Origin 0 counts from the start, 1 from the end, and any other value from pos; for example
    // size 100, origin 1 and offset -20 give 80.
    int64_t p = (a->lOrigin == 0 ? 0 : a->lOrigin == 1 ? s->size : s->pos) + static_cast<int64_t>(a->lOffset);
    if (p < 0 || p > s->size) return -1;
    s->pos = static_cast<MLong>(p);
    return 0;
  }
  // Tell returns pos, and any other op returns 0.
  if (op == AJL_STREAM_TELL) return s->pos;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  MemStream ms = {data, static_cast<MLong>(size), 0};
  AjlJpgDecParam p = {};
  p.hStream = &ms;
  p.pfnStreamIO = StreamIO;
  // The last input byte sets a read window of 64 to 319 bytes.
  p.lReadBufSize = size > 0 ? 64 + data[size - 1] : 0;  // small windows exercise refills
  p.lIndexInterval = size > 1 ? data[size - 2] % 5 : 0;
  MHandle h = nullptr;
  if (ajlJpgDecoderCreate(&h, &p) != 0) return 0;
  MLong sz[2] = {0, 0}, mcu[2] = {0, 0}, ratio[2] = {1, 1}, samp = 0, ncomp = 0;
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SIZE, sz, 8);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_SIZE, mcu, 8);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_CHROMA_RATIO, ratio, 8);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SAMPLING, &samp, 4);
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_COMPONENTS, &ncomp, 4);
  // The third-last byte picks a scale of 1, 2, 4 or 8.
  MLong scale = 1L << (size > 2 ? data[size - 3] % 4 : 0);
  ajlJpgDecoderSetProp(h, AJL_DEC_PROP_SCALE, &scale, 4);
  // Keep the work bounded: at most 4 million output samples per plane.
  if (static_cast<int64_t>(sz[0] / scale + 1) * (sz[1] / scale + 1) > (4 << 20)) {
    ajlJpgDecoderDestroy(h);
    return 0;
  }
  // A grey image gets one plane; otherwise it gets the component count, and the loop below caps
  // that at 3.
  int n = samp == AJL_SAMPLING_GREY ? 1 : static_cast<int>(ncomp);
  std::vector<uint8_t> planes[3];
  MByte *pp[3] = {};
  MLong pitch[3] = {};
  for (int c = 0; c < n && c < 3; ++c) {
    long hx = c ? ratio[0] : 1, vx = c ? ratio[1] : 1;
    if (hx < 1) hx = 1;
    if (vx < 1) vx = 1;
    // Chroma width is rounded up by the ratio, then by the scale; for example width 100, ratio 2
    // and scale 4 give (50 + 3) / 4 = 13.
    pitch[c] = static_cast<MLong>(((sz[0] + hx - 1) / hx + scale - 1) / scale);
    // Each buffer holds one MCU row of this plane, plus one spare row.
    long rows = ((mcu[1] / vx) / scale) + 1;
    planes[c].resize(static_cast<size_t>(pitch[c] * rows));
    pp[c] = planes[c].data();
  }
  // Decoding stops on an error, on a band of zero lines, or after 100000 bands.
  for (int guard = 0; guard < 100000; ++guard) {
    MLong lines = mcu[1];
    if (ajlJpgDecoderScanlines(h, pp, pitch, 0, &lines) != 0 || lines == 0) break;
  }
  if (size > 4) {
    MLong grid[2] = {1, 1};
    ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_GRID, grid, 8);
    AjlJpgMCUOutput out = {{pp[0], pp[1], pp[2]},
                           {pitch[0], pitch[1], pitch[2]},
                           {static_cast<MLong>(planes[0].size()), static_cast<MLong>(planes[1].size()),
                            static_cast<MLong>(planes[2].size())}};
    // Mode 2 asks for one MCU in row 0, at a column taken from the fourth-last byte modulo the
    // grid width; out carries each plane's size alongside its pointer and pitch.
    AjlJpgMCURequest q = {2, 1, grid[0] > 0 ? data[size - 4] % grid[0] : 0, 0, &out};
    ajlJpgDecoderReadMCUs(h, &q);
  }
  ajlJpgDecoderDestroy(h);
  return 0;
}
