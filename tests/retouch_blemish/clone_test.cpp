// The smart clone through its public calls: seams, exact reproduction, components, formats and
// errors; and the channel transfers and coarse-to-fine geometry beneath it.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

#include "clone_test_util.h"

using clonetest::GreyPublic;
using clonetest::Plane;
using clonetest::Pool;
using clonetest::Yuyv;

namespace {

// A smooth picture with a little texture.
Yuyv SmoothPicture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Yuyv p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      p.Y(x, y) = (uint8_t)std::clamp((int)(90 + 40 * sin(x * 0.07) + 30 * cos(y * 0.05) + rng() % 5), 0, 255);
      p.U(x, y) = (uint8_t)(110 + (x / 2) % 7 + y / 9);
      p.V(x, y) = (uint8_t)(150 - x / 11 + (y % 5));
    }
  return p;
}

// Disc of value 128 in a plane of zeros.
Plane Disc(int w, int h, int cx, int cy, int r) {
  Plane m(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) m.at(x, y) = 128;
  return m;
}

// Runs Create(parameter), the two setters and Clone with the target as its own backup.
MLong Clone(Pool &pool, MLong parameter, ASMCImage templ, ASMCImage mask, ASMCImage *target, MLong x = 0,
            MLong y = 0) {
  ASMCHandle h = nullptr;
  MLong r = ASMC_Create(pool.h(), parameter, &h);
  if (r != 0) return r;
  EXPECT_EQ(ASMC_SetImgTemplate(h, &templ), 0);
  EXPECT_EQ(ASMC_SetMskTemplate(h, &mask), 0);
  r = ASMC_Clone(h, target, x, y, target, 0, 0);
  ASMC_Release(h);
  return r;
}

// The template: the target's own picture shifted in level (luma +35, chroma +12 and -9).
Yuyv Shifted(Yuyv p) {
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      p.Y(x, y) = (uint8_t)(p.Y(x, y) + 35);
      if (x % 2 == 0) {
        p.U(x, y) = (uint8_t)(p.U(x, y) + 12);
        p.V(x, y) = (uint8_t)(p.V(x, y) - 9);
      }
    }
  return p;
}

}  // namespace

// A smooth field: a raised bump inside a disc, flat where it meets the mask's edge (beyond that,
// texture for the full-resolution solve; flat for coarse to fine, whose coarse grid samples its
// boundary values up to a cell away from the mask). A template that differs from it only by a level shift carries the field's own
// differences, so the full-resolution solve gives the field back bit for bit; coarse to fine comes
// within one level (the interpolated correction is rounded). (Across the mask's edge the solve
// takes the template's difference as zero: a field sloping there comes back flattened by up to
// about its slope.)
TEST(RetouchClone, ReproducesASmoothFieldFromAShiftedTemplate) {
  Pool pool(4 << 20);
  MLong free0 = pool.Largest();
  for (MLong parameter : {0, 1}) {
    const int W = 180, H = 130, cx = 88, cy = 64, R = parameter == 0 ? 20 : 58;
    Yuyv target = SmoothPicture(W, H, 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double r = hypot(x - cx, y - cy);
        if (r > R + 3 && parameter == 0) continue;
        double bump = r < R - 4 ? cos(M_PI / 2 * r / (R - 4)) : 0.0;
        target.Y(x, y) = (uint8_t)lround(100 + 40 * bump * bump);
        target.U(x, y) = (uint8_t)lround(120 + 10 * bump);
        target.V(x, y) = (uint8_t)lround(140 - 8 * bump);
      }
    Yuyv original = target, templ = Shifted(target);
    Plane mask = Disc(W, H, cx, cy, R);
    ASMCImage t = target.Public();
    ASSERT_EQ(Clone(pool, parameter, templ.Public(), GreyPublic(mask), &t), 0);
    int worst = 0;
    for (size_t i = 0; i < target.buf.size(); ++i) worst = std::max(worst, abs(target.buf[i] - original.buf[i]));
    EXPECT_EQ(worst, parameter == 0 ? 0 : 1);
  }
  EXPECT_EQ(pool.Largest(), free0);
}

// A brighter, differently textured patch pasted into the picture: plainly pasted its edge steps by
// about 40 levels; cloned, the pixels on the mask's edge meet their outside neighbours.
TEST(RetouchClone, MeetsTheTargetAtTheMasksEdge) {
  Pool pool(4 << 20);
  for (MLong parameter : {0, 1}) {
    Yuyv target = SmoothPicture(160, 120, 5), templ = SmoothPicture(160, 120, 9);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160; ++x) templ.Y(x, y) = (uint8_t)std::min(255, templ.Y((x + 37) % 160, y) + 40);
    Plane mask = parameter == 0 ? Disc(160, 120, 80, 60, 14) : Disc(160, 120, 80, 60, 52);
    Yuyv pasted = target;
    ASMCImage p = pasted.Public();
    ASSERT_EQ(Clone(pool, 2, templ.Public(), GreyPublic(mask), &p), 0);
    ASMCImage t = target.Public();
    ASSERT_EQ(Clone(pool, parameter, templ.Public(), GreyPublic(mask), &t), 0);
    double stepPasted = 0, stepCloned = 0;
    int n = 0;
    for (int y = 1; y < 119; ++y)
      for (int x = 1; x < 159; ++x) {
        if (mask.at(x, y) == 0 || mask.at(x + 1, y) != 0) continue;  // inside, right neighbour outside
        stepPasted += abs(pasted.Y(x, y) - pasted.Y(x + 1, y));
        stepCloned += abs(target.Y(x, y) - target.Y(x + 1, y));
        ++n;
      }
    ASSERT_GT(n, 10);
    EXPECT_GT(stepPasted / n, 30.0) << parameter;
    EXPECT_LT(stepCloned / n, 4.0) << parameter;
  }
}

// Parts of the mask one after the other; the status is the worst part's, not the last one's.
TEST(RetouchClone, PartsAreClonedOneByOneAndTheWorstStatusIsReported) {
  Pool pool(1 << 20);
  MLong free0 = pool.Largest();
  Yuyv target = SmoothPicture(64, 40, 1), original = target, templ = Shifted(SmoothPicture(64, 40, 2));
  Plane zeros(64, 40);
  ASMCImage t = target.Public();
  EXPECT_EQ(Clone(pool, 1, templ.Public(), GreyPublic(zeros), &t), 0);
  EXPECT_EQ(target.buf, original.buf);

  // Two spots, both cloned; the pixel pairs of neither change.
  Plane two(64, 40);
  for (int y = 8; y < 14; ++y)
    for (int x = 8; x < 14; ++x) two.at(x, y) = two.at(x + 36, y + 20) = 128;
  EXPECT_EQ(Clone(pool, 1, templ.Public(), GreyPublic(two), &t), 0);
  int changedA = 0, changedB = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      bool inA = x >= 8 && x < 14 && y >= 8 && y < 14, inB = x >= 44 && x < 50 && y >= 28 && y < 34;
      if (inA) changedA += target.Y(x, y) != original.Y(x, y);
      else if (inB) changedB += target.Y(x, y) != original.Y(x, y);
      else EXPECT_EQ(target.Y(x, y), original.Y(x, y)) << x << "," << y;
      if (!inA && !inB && !(x / 2 == 3 || x / 2 == 6 || x / 2 == 22 || x / 2 == 24)) {
        EXPECT_EQ(target.U(x, y), original.U(x, y));
        EXPECT_EQ(target.V(x, y), original.V(x, y));
      }
    }
  EXPECT_GT(changedA, 10);
  EXPECT_GT(changedB, 10);

  // A part whose values all lie in 1..64 has no inside pixel: it is left alone and reported even
  // when a sound part follows it.
  target = original;
  Plane weak(64, 40);
  for (int y = 4; y < 9; ++y)
    for (int x = 4; x < 9; ++x) weak.at(x, y) = 40;
  for (int y = 20; y < 26; ++y)
    for (int x = 30; x < 36; ++x) weak.at(x, y) = 128;
  EXPECT_EQ(Clone(pool, 1, templ.Public(), GreyPublic(weak), &t), -1201);
  EXPECT_EQ(target.Y(6, 6), original.Y(6, 6));
  EXPECT_NE(target.Y(32, 22), original.Y(32, 22));
  EXPECT_EQ(pool.Largest(), free0);
}

// Creation parameter 2 pastes without solving, which shows where the template lands: a YUYV
// target moves an odd x to the next even column, and a pair's chroma follows its left pixel.
TEST(RetouchClone, PasteAndPlacementOnYuyv) {
  Pool pool(1 << 20);
  Yuyv target(32, 16), templ(32, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      target.Y(x, y) = 50;
      target.U(x, y) = 60;
      target.V(x, y) = 70;
      templ.Y(x, y) = (uint8_t)(100 + x);
      templ.U(x, y) = (uint8_t)(150 + x / 2);
      templ.V(x, y) = (uint8_t)(200 + x / 2);
    }
  Yuyv original = target;
  Plane mask(8, 8);
  mask.at(2, 2) = 128;  // left pixel of its pair
  mask.at(5, 4) = 128;  // right pixel of its pair
  ASMCImage t = target.Public();
  ASSERT_EQ(Clone(pool, 2, templ.Public(), GreyPublic(mask), &t, 5, 3), 0);
  // Mask (2, 2) lands at (5 + 1 + 2, 3 + 2): the odd x moved to 6.
  EXPECT_EQ(target.Y(8, 5), templ.Y(2, 2));
  EXPECT_EQ(target.Y(7, 5), 50);
  EXPECT_EQ(target.U(8, 5), templ.U(2, 2));
  EXPECT_EQ(target.V(8, 5), templ.V(2, 2));
  // Mask (5, 4) lands at (11, 7): its luma changes, its pair keeps the left pixel's chroma.
  EXPECT_EQ(target.Y(11, 7), templ.Y(5, 4));
  EXPECT_EQ(target.U(11, 7), 60);
  EXPECT_EQ(target.V(11, 7), 70);
  int changed = 0;
  for (size_t i = 0; i < target.buf.size(); ++i) changed += target.buf[i] != original.buf[i];
  EXPECT_EQ(changed, 4);
}

// A part that runs past the target's left edge: only the part inside is loaded, solved and
// written, and it comes out as the flat picture around it.
TEST(RetouchClone, PartsAtThePicturesEdge) {
  Pool pool(1 << 20);
  Yuyv target(40, 30), templ(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      target.Y(x, y) = 120;
      target.U(x, y) = 110;
      target.V(x, y) = 150;
      templ.Y(x, y) = 170;
      templ.U(x, y) = 90;
      templ.V(x, y) = 160;
    }
  Yuyv original = target;
  // The mask lies 4 pixels left of the target: mask column x covers target column x - 4.
  Plane mask(40, 30);
  for (int y = 10; y < 20; ++y)
    for (int x = 0; x < 8; ++x) mask.at(x, y) = 128;
  for (MLong parameter : {0, 2}) {
    target = original;
    ASMCImage t = target.Public();
    ASSERT_EQ(Clone(pool, parameter, templ.Public(), GreyPublic(mask), &t, -4, 0), 0);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        bool pasted = parameter == 2 && x < 4 && y >= 10 && y < 20;
        EXPECT_EQ(target.Y(x, y), pasted ? 170 : 120) << x << "," << y;
        EXPECT_EQ(target.U(x, y), pasted ? 90 : 110) << x << "," << y;
      }
  }
}

// Errors: a null handle, a backup that cannot hold the target, formats that differ (the backup
// still receives the target), a pool too small for the part's fill stack.
TEST(RetouchClone, Errors) {
  Pool pool(1 << 20);
  Yuyv target = SmoothPicture(32, 16, 8), templ = Shifted(target);
  Plane mask = Disc(32, 16, 16, 8, 4);
  ASMCImage t = target.Public(), tm = templ.Public(), m = GreyPublic(mask);
  EXPECT_EQ(ASMC_SetImgTemplate(nullptr, &tm), -200);
  EXPECT_EQ(ASMC_SetMskTemplate(nullptr, &m), -200);
  EXPECT_EQ(ASMC_SetBoundary(nullptr, 2), -200);
  EXPECT_EQ(ASMC_Clone(nullptr, &t, 0, 0, &t, 0, 0), -200);

  ASMCHandle h = nullptr;
  ASSERT_EQ(ASMC_Create(pool.h(), 1, &h), 0);
  ASSERT_EQ(ASMC_SetImgTemplate(h, &tm), 0);
  ASSERT_EQ(ASMC_SetMskTemplate(h, &m), 0);
  Yuyv small(16, 16);
  ASMCImage s = small.Public();
  EXPECT_EQ(ASMC_Clone(h, &s, 0, 0, &t, 0, 0), -102);
  // A grey template against a YUYV target.
  Plane greyTempl(32, 16, 9);
  ASMCImage g = GreyPublic(greyTempl);
  ASSERT_EQ(ASMC_SetImgTemplate(h, &g), 0);
  Yuyv backup(32, 16);
  ASMCImage b = backup.Public();
  EXPECT_EQ(ASMC_Clone(h, &b, 0, 0, &t, 0, 0), -101);
  EXPECT_EQ(backup.buf, target.buf);
  ASMC_Release(h);

  // Room for the context and the two masks, not for the fill stack (4 bytes a mask pixel).
  Plane big(64, 64, 128);
  Yuyv bigTarget = SmoothPicture(64, 64, 2), bigTempl = Shifted(bigTarget), bigOriginal = bigTarget;
  std::vector<uint8_t> buf(sizeof(ASMCContext) + 2 * 64 * 64 + 4096);
  MHandle tight = MMemMgrCreate(buf.data(), (MLong)buf.size());
  ASSERT_EQ(ASMC_Create(tight, 1, &h), 0);
  ASMCImage bt = bigTarget.Public(), btm = bigTempl.Public(), bm = GreyPublic(big);
  ASMC_SetImgTemplate(h, &btm);
  ASMC_SetMskTemplate(h, &bm);
  EXPECT_EQ(ASMC_Clone(h, &bt, 0, 0, &bt, 0, 0), -201);
  EXPECT_EQ(bigTarget.buf, bigOriginal.buf);
  ASMC_Release(h);
}

// Creation parameter 1 picks the smallest factor that brings a side to 50 or less.
TEST(RetouchClone, SamplingFactorsOfParameterOne) {
  Pool pool(4 << 20);
  struct Case {
    int w, h, fx, fy;
  } cases[] = {{120, 40, 3, 1}, {40, 40, 1, 1}, {52, 151, 2, 3}, {200, 8, 4, 1}};
  for (const Case &c : cases) {
    Plane target(c.w + 8, c.h + 8, 90), templ(c.w + 8, c.h + 8, 120), mask(c.w + 8, c.h + 8);
    for (int y = 4; y < 4 + c.h; ++y)
      for (int x = 4; x < 4 + c.w; ++x) mask.at(x, y) = 128;
    ASMCHandle h = nullptr;
    ASSERT_EQ(ASMC_Create(pool.h(), 1, &h), 0);
    ASMCImage t = GreyPublic(target), tm = GreyPublic(templ), m = GreyPublic(mask);
    ASMC_SetImgTemplate(h, &tm);
    ASMC_SetMskTemplate(h, &m);
    EXPECT_EQ(ASMC_Clone(h, &t, 0, 0, &t, 0, 0), 0);
    // The box is aligned to 4 at its top-left: here it starts at (4, 4).
    EXPECT_EQ(h->lFx, c.fx) << c.w << "x" << c.h;
    EXPECT_EQ(h->lFy, c.fy) << c.w << "x" << c.h;
    // The template is flat and the target around it too: the solve gives the target's level.
    EXPECT_NEAR(target.at(4 + c.w / 2, 4 + c.h / 2), 90, 1);
    ASMC_Release(h);
  }
}

// A 100 x 100 solid part sampled by 2: 50 x 50 coarse cells, of which those whose 3 x 3 window
// lies inside (all but the last row and column) are interpolated and taken out of the refinement.
TEST(RetouchClone, CoarseToFineGeometry) {
  Pool pool(1 << 20);
  MLong free0 = pool.Largest();
  Plane solid(100, 100, 128);
  GT31Mask m = solid.Mask();
  GT31SampleCloneMsk rec;
  ASSERT_EQ(GT31CreateSampleCloneMsk(pool.h(), &rec, &m, 2, 2), 0);
  EXPECT_EQ(rec.coarse.lWidth, 50);
  EXPECT_EQ(rec.coarse.lHeight, 50);
  int cells = 0, refine = 0;
  for (int j = 0; j < 50; ++j)
    for (int i = 0; i < 50; ++i) {
      uint8_t c = rec.cells.pData[j * rec.cells.lPitch + i];
      EXPECT_EQ(c, i < 49 && j < 49 ? 128 : 0) << i << "," << j;
      cells += c == 128;
    }
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) refine += rec.refine.pData[y * rec.refine.lPitch + x] != 0;
  EXPECT_EQ(cells, 49 * 49);
  EXPECT_EQ(refine, 100 * 100 - 49 * 49 * 4);
  GT31ReleaseSampleCloneMsk(pool.h(), &rec);
  EXPECT_EQ(pool.Largest(), free0);
}

// Feathering: weights 255 deep inside, rising from the edge over the band's width.
TEST(RetouchClone, FeatheringWeightsRiseFromTheEdge) {
  Pool pool(1 << 20);
  Plane square(20, 20, 128);
  GT31Mask m = square.Mask();
  GT31Block weights = {nullptr, 16, 0, 0, 0};
  ASSERT_EQ(GT31SetBoundarySmoothMask(pool.h(), &m, 3, &weights), 0);
  auto w = [&](int x, int y) { return (int)weights.pData[(y + 1) * weights.lPitch + x + 1]; };
  EXPECT_EQ(weights.pData[0], 0);
  EXPECT_LT(w(0, 10), w(1, 10));
  EXPECT_LT(w(1, 10), w(2, 10));
  EXPECT_LT(w(2, 10), 255);
  EXPECT_EQ(w(3, 10), 255);
  EXPECT_EQ(w(10, 10), 255);
  EXPECT_EQ(w(19, 10), w(0, 10));
  GT31B_Release(pool.h(), &weights);
}

// Channel transfers of every layout the clone addresses, against the byte positions of each
// layout: a chroma sample is read into every pixel of its group and written from the group's first.
TEST(RetouchClone, ChannelTransfersOfEveryLayout) {
  Pool pool(1 << 20);
  struct Layout {
    MDWord fmt;
    // Byte of channel ch of pixel (x, y) as plane index and offset within the plane.
    int (*plane)(int ch);
    int (*offset)(int x, int y, int ch, int pitch);
  } layouts[] = {
      {0x20000013u, [](int) { return 0; },
       [](int x, int y, int ch, int p) { return y * p + (ch == 0 ? 2 * x : 4 * (x / 2) + 2 * ch - 1); }},
      {0x21000013u, [](int) { return 0; },
       [](int x, int y, int ch, int p) { return y * p + (ch == 0 ? 2 * x + 1 : 4 * (x / 2) + 2 * ch - 2); }},
      {0x24000013u, [](int) { return 0; },
       [](int x, int y, int ch, int p) {
         return y * p + (ch == 0 ? 4 * (x / 2) + (x % 2 ? 0 : 2) : 4 * (x / 2) + (ch == 1 ? 3 : 1));
       }},
      {0x500013u, [](int) { return 0; }, [](int x, int y, int ch, int p) { return y * p + 3 * x + ch; }},
      {0x10000013u, [](int ch) { return ch; }, [](int x, int y, int, int p) { return y * p + x; }},
      {0x30000013u, [](int ch) { return ch; },
       [](int x, int y, int ch, int p) { return y * p + (ch ? x / 2 : x); }},
      {0x50000013u, [](int ch) { return ch; },
       [](int x, int y, int ch, int p) { return ch ? (y / 2) * p + x / 2 : y * p + x; }},
      {0x35000013u, [](int ch) { return ch ? 1 : 0; },
       [](int x, int y, int ch, int p) { return y * p + (ch ? 2 * (x / 2) + ch - 1 : x); }},
      {0x51000013u, [](int ch) { return ch ? 1 : 0; },
       [](int x, int y, int ch, int p) { return ch ? (y / 2) * p + 2 * (x / 2) + ch - 1 : y * p + x; }},
  };
  const int W = 10, H = 6;
  std::mt19937 rng(11);
  for (const Layout &L : layouts) {
    GT31Image img;
    ASSERT_EQ(GT31ImgCreate(pool.h(), &img, L.fmt, W, H), 0) << std::hex << L.fmt;
    GT31Image planes = img;
    GT31ImgChunky2Plannar(&planes);
    MByte *base[3];
    int pitch[3];
    for (int ch = 0; ch < 3; ++ch) {
      bool planar = (L.fmt & 0x10000000u) != 0;
      base[ch] = planar ? planes.ppPlane[L.plane(ch)] : img.pBuffer;
      pitch[ch] = !planar ? img.lPitch[0] : (L.plane(ch) == 0 ? planes.lPitch[0] : (L.plane(ch) == 1 ? planes.lPitch[1] : planes.lPitch[2]));
    }
    for (int ch = 0; ch < 3; ++ch)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) base[ch][L.offset(x, y, ch, pitch[ch])] = (uint8_t)rng();
    Plane blk(W, H);
    GT31Block b = blk.Block();
    for (int ch = 0; ch < 3; ++ch) {
      ASSERT_EQ(GT31ImgLoadChannel(&img, &b, ch), 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          ASSERT_EQ(blk.at(x, y), base[ch][L.offset(x, y, ch, pitch[ch])]) << std::hex << L.fmt << " " << ch;
      // Write a pattern back: each sample takes the value of its group's first pixel.
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) blk.at(x, y) = (uint8_t)(x * 16 + y + ch);
      ASSERT_EQ(GT31ImgSaveChannel(&img, &b, ch), 0);
      bool subsampled = ch > 0 && L.fmt != 0x500013u && L.fmt != 0x10000013u;
      bool halfHeight = ch > 0 && (L.fmt == 0x50000013u || L.fmt == 0x51000013u);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          int gx = subsampled ? x / 2 * 2 : x, gy = halfHeight ? y / 2 * 2 : y;
          ASSERT_EQ(base[ch][L.offset(x, y, ch, pitch[ch])], gx * 16 + gy + ch) << std::hex << L.fmt << " " << ch;
        }
    }
    EXPECT_EQ(GT31ImgLoadChannel(&img, &b, 3), -101);
    Plane wrong(W - 1, H);
    GT31Block wb = wrong.Block();
    EXPECT_EQ(GT31ImgLoadChannel(&img, &wb, 0), -102);
    GT31ImgRelease(pool.h(), &img);
  }
}
