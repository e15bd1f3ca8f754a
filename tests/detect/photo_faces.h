// The faces of an RGBA photo through the library's detection call (LoadImage's road), and the
// photo turned by quarters, for the tests that run a sample photo.
#ifndef SP_TESTS_PHOTO_FACES_H
#define SP_TESTS_PHOTO_FACES_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"
#include "photo_decode.h"

struct PhotoFaces {
  MLong n = 0;
  MLong codes[AFF_MAX_FACES] = {};
  MRECT rects[AFF_MAX_FACES] = {};
};

// One table set on the photo, on the host's detection pool.
inline PhotoFaces DetectPhoto(const FdModelTables &t, const photo::Rgba &im) {
  PhotoFaces f;
  std::vector<MByte> buf(AFF_POOL_SIZE);
  MHandle mem = MMemMgrCreate(buf.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  EXPECT_EQ(aff_init(mem, &ctx), 0);
  ASVLOFFSCREEN in{};
  in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  in.i32Width = im.width;
  in.i32Height = im.height;
  in.ppu8Plane[0] = const_cast<MByte *>(im.px.data());
  in.pi32Pitch[0] = im.width * 4;
  EXPECT_EQ(aff_load_image(ctx, &in), 0);
  EXPECT_EQ(aff_detect_face_with(ctx, &t, AFF_DETECT_POOL_SIZE, &f.n, f.codes, f.rects), 0);
  aff_done(&ctx);
  MMemMgrDestroy(mem);
  return f;
}

// Turned clockwise by a quarter, exactly: pixel (x, y) goes to (height - 1 - y, x).
inline photo::Rgba QuarterTurn(const photo::Rgba &in) {
  photo::Rgba o;
  o.width = in.height;
  o.height = in.width;
  o.px.resize(in.px.size());
  for (int y = 0; y < in.height; y++)
    for (int x = 0; x < in.width; x++)
      std::memcpy(&o.px[(size_t(x) * size_t(o.width) + size_t(in.height - 1 - y)) * 4],
                  &in.px[(size_t(y) * size_t(in.width) + size_t(x)) * 4], 4);
  return o;
}

#endif
