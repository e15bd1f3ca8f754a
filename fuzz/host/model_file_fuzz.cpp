// Fuzz target: the template model files a host ships beside its templates (LoadModelFromFile). The
// model text comes from the input through the host's file layer, and the host's decoder gives each
// named picture a size the input chooses. Whatever the text and the sizes, everything the loader
// places (key points, grey planes, the colour picture) lies inside the caller's buffer, the bytes
// behind the buffer stay untouched, and every stream opened is closed and every bitmap released.
//
// Input: byte 0 the buffer's size (in 64-byte steps) and whether colours are asked for (bit 7);
// bytes 1 and 2 the width and height of the pictures the host decodes (0: it decodes none);
// the rest is the text of the model file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aff_context.h"
#include "host_file.h"

namespace {

struct Host {
  std::string text;
  MLong w = 0, h = 0;
  int opened = 0, decoded = 0;
  std::vector<MByte> pixels;
};
Host g_host;

struct Stream {
  std::string data;
  size_t pos = 0;
};

bool EndsWith(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

void *Open(void *, const MChar *path) {
  const std::string p = path;
  Stream *s = new Stream;
  // The model text, and a few bytes for each picture (so that the loader's cache of pictures it
  // has read before is walked too).
  s->data = EndsWith(p, ".ini") ? g_host.text : p;
  ++g_host.opened;
  return s;
}
MLong Length(void *, void *stream) { return static_cast<MLong>(static_cast<Stream *>(stream)->data.size()); }
MLong Seek(void *, void *stream, MLong offset) {
  Stream *s = static_cast<Stream *>(stream);
  if (offset < 0 || static_cast<size_t>(offset) > s->data.size()) return -1;
  s->pos = static_cast<size_t>(offset);
  return 0;
}
MLong Read(void *, void *stream, MByte *dst, MLong count) {
  Stream *s = static_cast<Stream *>(stream);
  const size_t left = s->data.size() - s->pos;
  const size_t n = count < 0 ? 0 : static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
  std::memcpy(dst, s->data.data() + s->pos, n);
  s->pos += n;
  return static_cast<MLong>(n);
}
void Close(void *, void *stream) {
  delete static_cast<Stream *>(stream);
  --g_host.opened;
}
MLong Decode(void *, const MChar *, SpHostImage *img) {
  if (g_host.w < 1 || g_host.h < 1) return -1;
  g_host.pixels.assign(static_cast<size_t>(g_host.w) * static_cast<size_t>(g_host.h) * 4, 0x77);
  img->lWidth = g_host.w;
  img->lHeight = g_host.h;
  img->lStride = 4 * g_host.w;
  img->lFormat = SP_HOST_FORMAT_RGBA_8888;
  img->pPixels = g_host.pixels.data();
  img->pHandle = &g_host;
  ++g_host.decoded;
  return 0;
}
void Release(void *, SpHostImage *img) {
  img->pHandle = nullptr;
  --g_host.decoded;
}

// [p, p + n) inside [lo, hi).
bool Inside(const void *p, int64_t n, const MByte *lo, const MByte *hi) {
  const MByte *b = static_cast<const MByte *>(p);
  return n >= 0 && b >= lo && b <= hi && n <= hi - b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool installed = [] {
    SpHostFileBackend b = {Open, Length, Seek, Read, Close, Decode, Release, nullptr};
    sp_host_set_file_backend(&b);
    return true;
  }();
  (void)installed;
  if (size < 3 || size > 8192) return 0;
  const MLong bufSize = 64 * (data[0] & 0x7F);
  g_host.w = data[1], g_host.h = data[2];
  g_host.text.assign(reinterpret_cast<const char *>(data + 3), size - 3);
  constexpr size_t kGuard = 64;
  std::vector<MByte> buf(static_cast<size_t>(bufSize) + kGuard, 0xCD);
  AfmModel m;
  AfmModelColors colours;
  const MLong r =
      LoadModelFromFile(buf.data(), bufSize, "tpl/blush1.bmp", &m, (data[0] & 0x80) ? &colours : nullptr);
  const MByte *lo = buf.data(), *hi = buf.data() + bufSize;
  for (size_t i = static_cast<size_t>(bufSize); i < buf.size(); ++i)
    if (buf[i] != 0xCD) std::abort();  // written behind the buffer
  if (g_host.opened != 0 || g_host.decoded != 0) std::abort();
  if (r == 0) {
    if (m.lKeyPointNum < 0 || (m.lKeyPointNum > 0 && !Inside(m.pKeyPoints, int64_t(m.lKeyPointNum) * sizeof(MPOINT), lo, hi)))
      std::abort();
    const ASVLOFFSCREEN &img = m.image;
    // The planes the format names: 0x11 to 0x14 one to four grey planes, 0x33 one colour plane.
    const int planes = img.u32PixelArrayFormat == 0x33 ? 1 : static_cast<int>(img.u32PixelArrayFormat) - 0x10;
    if (planes < 1 || planes > 4) std::abort();
    for (int k = 0; k < planes; ++k) {
      if (img.ppu8Plane[k] == nullptr) std::abort();
      const int64_t bytes = int64_t(img.pi32Pitch[k]) * img.i32Height;
      if (img.i32Width < 1 || img.pi32Pitch[k] < img.i32Width || !Inside(img.ppu8Plane[k], bytes, lo, hi)) std::abort();
    }
    if ((data[0] & 0x80) && (colours.lCount < 0 || colours.lCount > 4)) std::abort();
  }
  return 0;
}
