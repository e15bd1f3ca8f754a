// Fuzz target: the host's full-size save (SaveBigImage) over an arbitrary photograph file. The
// file is read from disk, decoded at the size the host names (its own size by its header, or
// another one), turned, worked and encoded again as JPEG or BMP; a JPEG kind the codecs do not
// take goes to the host's decoder, here a stand-in whose bitmap has the size, format and stride
// the input chooses. Whatever the file and the sizes, the save must end with a result, never
// outside its buffers, and a result of 0 must leave a destination file that decodes to the size
// saved.
//
// Input: four control bytes, then the file.
//   byte 0: source type (bits 0-1: 1 JPEG, 2 PNG, 3 BMP, 0 the type the header names),
//           turn (bits 2-3: none, 90, 180, 270), destination .bmp (bit 4), size from the
//           header (bit 5, else bytes 1 and 2), two faces (bit 6)
//   bytes 1, 2: width and height when not taken from the header (1 to 256)
//   byte 3: the host decoder's bitmap (bits 0-1: of the full size, one column short, in 24-bit
//           format, none) and the preview's width as a fraction of the full one (bits 2-3)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_save.h"
#include "host_file.h"
#include "mcodec.h"
#include "mstream.h"
#include "asvloffscreen.h"

namespace {

struct HostDecoder {
  uint8_t mode = 0;
  MLong w = 0, h = 0;
  std::vector<MByte> pixels;
};
HostDecoder g_host;

void *Open(void *, const MChar *) { return nullptr; }
MLong Length(void *, void *) { return 0; }
MLong Seek(void *, void *, MLong) { return -1; }
MLong Read(void *, void *, MByte *, MLong) { return 0; }
void Close(void *, void *) {}
MLong Decode(void *, const MChar *, SpHostImage *img) {
  HostDecoder &d = g_host;
  if ((d.mode & 3) == 3) return -1;
  const MLong w = (d.mode & 3) == 1 ? d.w - 1 : d.w;
  if (w < 1 || d.h < 1) return -1;
  d.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(d.h) * 4, 0x5A);
  img->lWidth = w;
  img->lHeight = d.h;
  img->lStride = 4 * w;
  img->lFormat = (d.mode & 3) == 2 ? SP_HOST_FORMAT_RGBA_8888 + 1 : SP_HOST_FORMAT_RGBA_8888;
  img->pPixels = d.pixels.data();
  img->pHandle = &d;
  return 0;
}
void Release(void *, SpHostImage *img) { img->pHandle = nullptr; }

std::string TempPath(const char *name) {
  const char *dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/sp_save_fuzz_" + std::to_string(getpid()) + "_" + name;
}

bool WriteFile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FaceContext *ctx = [] {
    FaceContext *c = nullptr;
    if (aff_init(nullptr, &c) != 0) std::abort();
    SpHostFileBackend b = {Open, Length, Seek, Read, Close, Decode, Release, nullptr};
    sp_host_set_file_backend(&b);
    return c;
  }();
  static MHandle mgr = createAMCM();
  static const std::string src = TempPath("src.img");
  if (size < 5 || mgr == nullptr) return 0;
  const uint8_t c0 = data[0], c1 = data[1], c2 = data[2], c3 = data[3];
  const uint8_t *file = data + 4;
  const size_t fileSize = size - 4;

  MLong width = 1 + c1, height = 1 + c2;
  MLong type = c0 & 3;
  if ((c0 & 0x20) || type == 0) {
    HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<uint8_t *>(file), static_cast<MLong>(fileSize));
    if (!s) return 0;
    MDWord t = 0;
    MSIZE sz = {0, 0};
    MLong kind = 0, bits = 0;
    const MRESULT r = MdUtilsGetImgInfoEx(s, &t, &sz, &kind, &bits);
    MStreamClose(s);
    if (r != 0) return 0;
    if (type == 0) type = t == MD_FILE_JPEG ? 1 : t == MD_FILE_PNG ? 2 : t == MD_FILE_BMP ? 3 : 0;
    if (c0 & 0x20) width = sz.cx, height = sz.cy;
  }
  // Work stays bounded: a quarter of a megapixel at most.
  if (type == 0 || width < 2 || height < 1 || int64_t(width) * height > (1 << 18)) return 0;
  if (!WriteFile(src, file, fileSize)) return 0;

  g_host.mode = c3;
  g_host.w = width;
  g_host.h = height;
  static const MLong kAngles[4] = {0, 90, 180, 270};
  const MLong angle = kAngles[(c0 >> 2) & 3];
  const MLong previewW = width * (1 + ((c3 >> 2) & 3)) / 4 > 0 ? width * (1 + ((c3 >> 2) & 3)) / 4 : 1;
  const MLong previewH = height * (1 + ((c3 >> 2) & 3)) / 4 > 0 ? height * (1 + ((c3 >> 2) & 3)) / 4 : 1;
  // The faces in the preview as shown: turned across, its sides swap. The save's scale is the
  // full width over the preview's, so the turned preview is named by the same width.
  const bool across = angle == 90 || angle == 270;
  const MLong gw = across ? previewH : previewW, gh = across ? previewW : previewH;
  MLong faceNum = (c0 & 0x40) ? 2 : 1, orients[2] = {1, 1};
  MRECT rects[2] = {{0, 0, gw / 2, gh / 2}, {gw / 4, gh / 4, gw - 1, gh - 1}};
  std::vector<MLong> outline(2 * SP_OUTLINE_POINTS);
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
    outline[2 * i] = (gw - 1) * (i % 7) / 6;
    outline[2 * i + 1] = (gh - 1) * (i % 5) / 4;
  }
  const std::string dst = TempPath((c0 & 0x10) ? "dst.bmp" : "dst.jpg");
  AffSaveBigRequest q{};
  q.srcPath = src.c_str(), q.dstPath = dst.c_str();
  q.width = width, q.height = height;
  q.previewWidth = previewW, q.previewHeight = previewH;
  q.rotatedPreviewWidth = previewW, q.rotatedPreviewHeight = previewH;
  q.faceIdx = 0, q.faceNum = &faceNum;
  q.rects = reinterpret_cast<const MLong *>(rects), q.rectInts = 8;
  q.orients = orients, q.orientInts = 2;
  q.outline = outline.data(), q.outlineInts = 2 * SP_OUTLINE_POINTS;
  q.paramText = "", q.dirConfig = "";
  q.angle = angle, q.rotate = angle != 0;
  q.srcType = type;
  std::remove(dst.c_str());
  const MChar *step = nullptr;
  const MLong r = aff_save_big_file_ex(ctx, mgr, &q, &step);
  if (r == 0) {
    // The destination holds the photograph at its size, turned as asked.
    MBITMAP b{};
    b.dwPixelArrayFormat = MCOLOR_BGR888;
    if (step != nullptr || MdBitmapLoad2(mgr, dst.c_str(), 0, &b) != 0) std::abort();
    if (b.lWidth != (across ? height : width) || b.lHeight != (across ? width : height)) std::abort();
    MdBitmapFree(&b);
  } else if (step == nullptr) {
    std::abort();  // a failed save names the step that failed
  }
  aff_save_big_release();
  std::remove(dst.c_str());
  std::remove(src.c_str());
  return 0;
}
