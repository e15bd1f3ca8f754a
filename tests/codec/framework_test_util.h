// Helpers of the codec framework's tests: a component manager with the codecs, a photo-like
// JPEG, a whole scaled decode through a decoder handle, row comparison.
#ifndef SP_TESTS_FRAMEWORK_TEST_UTIL_H
#define SP_TESTS_FRAMEWORK_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "amcm.h"
#include "mcodec.h"
#include "photo_like.h"

namespace fw {

using Bytes = std::vector<MByte>;

// Reads the file in 4 KB pieces; a file that cannot be opened gives an empty vector.
inline Bytes ReadBytes(const std::string &path) {
  Bytes out;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    MByte buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
  }
  return out;
}

// SP_SOURCE_DIR is supplied at build time and points at the source tree.
inline std::string Data(const char *name) { return std::string(SP_SOURCE_DIR) + "/tests/codec/data/" + name; }

// Owns a component manager with the codecs registered, destroyed with the object.
struct Mgr {
  MHandle h = nullptr;
  Mgr() {
    AMCM_Create(nullptr, &h);
    MdUtilsRegisterCodecs(h);
  }
  ~Mgr() { AMCM_Destroy(h); }
};

// A photo-like image saved by the framework as a 4:2:0 JPEG.
inline Bytes MakeJpeg(MHandle mgr, MLong w, MLong h, uint32_t seed) {
  MBITMAP b{};
  b.dwPixelArrayFormat = MCOLOR_BGR888, b.lWidth = w, b.lHeight = h;
  EXPECT_EQ(MdBitmapAlloc(&b), 0);
  const std::vector<uint8_t> rgb = pl::PhotoLike(w, h, seed);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) b.pPlane[0][y * b.lPitch[0] + 3 * x + c] = rgb[3 * (y * w + x) + 2 - c];
  // A stream over an empty memory block grows as the saver writes. Afterwards it is read back from
  // the start.
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  MStreamSetSize(s, 0);
  EXPECT_EQ(MdBitmapSave(mgr, s, MD_FILE_JPEG, &b), 0);
  Bytes out(static_cast<size_t>(MStreamGetSize(s)));
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  MStreamRead(s, out.data(), static_cast<MLong>(out.size()));
  MStreamClose(s);
  MdBitmapFree(&b);
  return out;
}

// Loads the whole image at w x h in one call of the scaled decoding.
inline MBITMAP LoadWhole(MHandle mgr, const Bytes &bytes, MDWord id, MLong w, MLong h, MLong alg = 2) {
  MBITMAP b{};
  b.dwPixelArrayFormat = id, b.lWidth = w, b.lHeight = h;
  EXPECT_EQ(MdBitmapAlloc(&b), 0);
  HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<MByte *>(bytes.data()), static_cast<MLong>(bytes.size()));
  MCodecHandle dec = nullptr;
  EXPECT_EQ(MCodec_DecodeCreate(mgr, s, 0, &dec), 0);
  MRECT all = {0, 0, w, h};
  MLong size[2] = {w, h};
  // The colour property takes the old identifier, so the new one is converted first.
  MDWord old = MdUtilsNewColorID2Old(id);
  // Each property call passes the byte size of its payload.
  EXPECT_EQ(MCodec_SetProp(dec, 0x100A, &all, 16), 0);
  EXPECT_EQ(MCodec_SetProp(dec, 0x1007, size, 8), 0);
  EXPECT_EQ(MCodec_SetProp(dec, 0x100B, &alg, 4), 0);
  EXPECT_EQ(MCodec_SetProp(dec, 3, &old, 4), 0);
  MLong first = 0, lines = h;
  // lines goes in as the count wanted and comes back as the count decoded, which must be the full
  // height.
  EXPECT_EQ(MCodec_DecodeScanlines(dec, b.pPlane, b.lPitch, &first, &lines), 0);
  EXPECT_EQ(lines, h);
  MCodec_Destroy(dec);
  // The stream is closed only after the decoder that reads it is destroyed.
  MStreamClose(s);
  return b;
}

// Compares w x bpp bytes of each of h rows of plane 0, taking a from (ax, ay) and b from its
// origin. The two pitches may differ.
inline bool SameRows(const MBITMAP &a, MLong ax, MLong ay, const MBITMAP &b, MLong w, MLong h, MLong bpp) {
  for (MLong y = 0; y < h; ++y)
    if (std::memcmp(a.pPlane[0] + (ay + y) * a.lPitch[0] + ax * bpp, b.pPlane[0] + y * b.lPitch[0],
                    static_cast<size_t>(w * bpp)))
      return false;
  return true;
}

}  // namespace fw

#endif
