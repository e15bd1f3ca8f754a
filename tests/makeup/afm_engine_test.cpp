// The makeup engine context: defaults, contour input and the geometry it caches, serialised models,
// lip key points, and the bounds of the multi-value setters.
#include <gtest/gtest.h>

#include "../../makeup/effects/afm_engine_internal.h"
#include "afm_face_util.h"

using namespace afmtest;

namespace {

// The engine starts with no contour, picture or model. Each test sets what it needs.
struct EngineFixture : ::testing::Test {
  Pool pool{10u << 20};
  AfmEngine *e = nullptr;
  Face face = SyntheticFace();
  void SetUp() override { ASSERT_EQ(AFM_InitialEngine(pool.handle, &e), 0); }
  void TearDown() override { AFM_UnInitialEngine(e); }
};

TEST_F(EngineFixture, DefaultsAndNullArguments) {
  EXPECT_EQ(e->blushIntensity[0], 50);
  EXPECT_EQ(e->blushIntensity[1], 0);
  EXPECT_EQ(e->blushColor[0], 0x6D80E1u);
  EXPECT_EQ(e->blushColorNum, 1);
  EXPECT_EQ(e->shadowColor[0], 0x45423Eu);
  EXPECT_EQ(e->lipstickColor, 0x7D6EEDu);
  EXPECT_EQ(e->hMem, pool.handle);
  // The pointer is preset to a non-null value, so the test can see that a failed init writes
  // nullptr.
  AfmEngine *none = reinterpret_cast<AfmEngine *>(1);
  // A 64-byte pool is too small for the engine, so init fails with AFM_ERR_NO_MEMORY.
  Pool tiny(64);
  EXPECT_EQ(AFM_InitialEngine(tiny.handle, &none), AFM_ERR_NO_MEMORY);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(AFM_SetInputImage(nullptr, nullptr), AFM_ERR_NULL);
  EXPECT_EQ(AFM_SetInputFaceOutline(e, nullptr, 95), AFM_ERR_NULL);
  EXPECT_EQ(AFM_SetInputFaceOutline(e, face.contour.data(), 68), AFM_ERR_POINT_COUNT);
  std::vector<MLong> wild = face.contour;
  wild[2 * 40] = 0x7FFFFFF0;  // a coordinate no picture has
  EXPECT_EQ(AFM_SetInputFaceOutline(e, wild.data(), 95), AFM_ERR_POINT_COUNT);
  // The refused outlines left no eye state behind, so eye queries still fail with
  // AFM_ERR_NO_POINTS.
  EXPECT_EQ(e->eyeSet, 0);
  AfmCurve c;
  EXPECT_EQ(AFM_GetEyeCurve(e, &c, nullptr), AFM_ERR_NO_POINTS);
  EXPECT_EQ(AFM_GetLipMask(e, nullptr), AFM_ERR_NO_POINTS);
  const LibraryVersion *v = AFM_GetCommonVersion();
  EXPECT_EQ(v->lBuild, 124);
  AFM_UnInitialEngine(nullptr);
}

TEST_F(EngineFixture, SameContourKeepsEveryCachedShape) {
  ASSERT_EQ(AFM_SetInputFaceOutline(e, face.contour.data(), 95), 0);
  AfmAreaMask le, re, lip, mouth;
  AfmCurve lc, rc, cheek, outer, inner;
  ASSERT_EQ(AFM_GetEyeMask(e, &le, &re), 0);
  ASSERT_EQ(AFM_GetEyeCurve(e, &lc, &rc), 0);
  ASSERT_EQ(AFM_GetCheekCurve(e, &cheek), 0);
  ASSERT_EQ(AFM_GetLipMask(e, &lip), 0);
  ASSERT_EQ(AFM_GetMouthMask(e, &mouth), 0);
  ASSERT_EQ(AFM_GetLipCurve(e, &outer, &inner), 0);
  ASSERT_NE(le.pData, nullptr);
  ASSERT_NE(lip.pData, nullptr);
  ASSERT_NE(mouth.pData, nullptr);
  ASSERT_EQ(AFM_SetInputFaceOutline(e, face.contour.data(), 95), 0);
  AfmAreaMask le2, re2, lip2, mouth2;
  AfmCurve lc2, rc2, cheek2;
  ASSERT_EQ(AFM_GetEyeMask(e, &le2, &re2), 0);
  ASSERT_EQ(AFM_GetEyeCurve(e, &lc2, &rc2), 0);
  ASSERT_EQ(AFM_GetCheekCurve(e, &cheek2), 0);
  ASSERT_EQ(AFM_GetLipMask(e, &lip2), 0);
  ASSERT_EQ(AFM_GetMouthMask(e, &mouth2), 0);
  // Setting an identical contour keeps the cached buffers: the very same pointers come back rather
  // than rebuilt ones.
  EXPECT_EQ(le2.pData, le.pData);
  EXPECT_EQ(re2.pData, re.pData);
  EXPECT_EQ(lc2.pPts, lc.pPts);
  EXPECT_EQ(cheek2.pPts, cheek.pPts);
  EXPECT_EQ(lip2.pData, lip.pData);
  EXPECT_EQ(mouth2.pData, mouth.pData);

  // Moving a mouth point drops the lip shapes only.
  std::vector<MLong> moved = face.contour;
  // Point 78 is one of the mouth points. Shifting its y clears the lip and mouth caches but keeps
  // the eye and cheek ones.
  moved[2 * 78 + 1] -= 3;
  ASSERT_EQ(AFM_SetInputFaceOutline(e, moved.data(), 95), 0);
  EXPECT_EQ(e->lipMask.pData, nullptr);
  EXPECT_EQ(e->mouthMask.pData, nullptr);
  EXPECT_EQ(e->outerLipCurve.lNum, 0);
  EXPECT_EQ(e->leftEyeMask.pData, le.pData);
  EXPECT_EQ(e->leftEyeCurve.pPts, lc.pPts);
  EXPECT_EQ(e->cheekCurve.pPts, cheek.pPts);
  // Moving an eye point drops that eye's shapes only.
  moved[2 * 42 + 1] -= 2;
  ASSERT_EQ(AFM_SetInputFaceOutline(e, moved.data(), 95), 0);
  EXPECT_EQ(e->leftEyeMask.pData, nullptr);
  EXPECT_EQ(e->leftEyeCurve.lNum, 0);
  EXPECT_EQ(e->rightEyeMask.pData, re.pData);
}

TEST_F(EngineFixture, KeyPointsFromTheContour) {
  ASSERT_EQ(AFM_SetInputFaceOutline(e, face.contour.data(), 95), 0);
  // cheekKey is copied from contour points 3, 39 and 81.
  EXPECT_EQ(e->cheekKey[0].x, face.P(3).x);
  EXPECT_EQ(e->cheekKey[1].y, face.P(39).y);
  EXPECT_EQ(e->cheekKey[5].x, face.P(81).x);
  // The brow point is the integer mean of points 21 and 26.
  EXPECT_EQ(e->leftBrow[1].x, (face.P(21).x + face.P(26).x) / 2);
  EXPECT_EQ(e->lip6[4].y, face.P(89).y);
  EXPECT_EQ(e->lip14[13].x, face.P(94).x);
  EXPECT_EQ(e->lipKind, 2);
  EXPECT_EQ(e->leftEyeRect.left, face.P(39).x);
  // The right edge is exclusive: point 45's x plus one.
  EXPECT_EQ(e->leftEyeRect.right, face.P(45).x + 1);
  AfmPointList o, i;
  // Kind 2 gives 4 outer and 2 inner points. Kind 3 is accepted and kind 4 is refused.
  ASSERT_EQ(AFM_GetLipKeyPts(e, &o, &i, 2), 0);
  EXPECT_EQ(o.lNum, 4);
  EXPECT_EQ(i.lNum, 2);
  EXPECT_EQ(i.pPts[1].y, face.P(93).y);
  ASSERT_EQ(AFM_GetLipKeyPts(e, &o, &i, 3), 0);
  EXPECT_EQ(AFM_GetLipKeyPts(e, &o, &i, 4), AFM_ERR_BAD_KIND);
  // Kind 3 through the setter sticks across later contours.
  std::vector<MPOINT> outer(o.pPts, o.pPts + 7), inner(i.pPts, i.pPts + 7);
  AfmPointList po{outer.data(), 7}, pi{inner.data(), 7}, bad{inner.data(), 6};
  // An inner list of 6 points does not fit kind 3 and is refused.
  EXPECT_EQ(AFM_SetLipKeyPts(e, &po, &bad, 3), AFM_ERR_BAD_KIND);
  ASSERT_EQ(AFM_SetLipKeyPts(e, &po, &pi, 3), 0);
  // A later contour does not reset the kind set through the setter.
  ASSERT_EQ(AFM_SetInputFaceOutline(e, face.contour.data(), 95), 0);
  EXPECT_EQ(e->lipKind, 3);
  AfmAreaMask lip;
  ASSERT_EQ(AFM_GetLipMask(e, &lip), 0);
  EXPECT_NE(lip.pData, nullptr);
}

TEST_F(EngineFixture, ShortOutlineSetsOnlyPlacementPoints) {
  std::vector<MLong> p16(32);
  // The points have x = 100, 110, ..., 250 and y = 200 + i % 3.
  for (int i = 0; i < 16; ++i) p16[2 * i] = 100 + 10 * i, p16[2 * i + 1] = 200 + (i % 3);
  ASSERT_EQ(AFM_SetInputFaceOutline(e, p16.data(), 16), 0);
  AfmAreaMask m;
  AfmCurve c;
  EXPECT_EQ(AFM_GetEyeMask(e, &m, nullptr), AFM_ERR_NO_POINTS);
  EXPECT_EQ(AFM_GetEyebrowCurve(e, &c, nullptr), AFM_ERR_NO_POINTS);
  EXPECT_EQ(AFM_GetLipMask(e, &m), AFM_ERR_NO_POINTS);
  EXPECT_EQ(e->cheekKeySet, 1);
  // p16[24] is point 12's x, which is 220.
  EXPECT_EQ(e->cheekKey[0].x, p16[24]);
  EXPECT_EQ(e->leftEyeRect.left, 100);
  // The left eye box runs from point 0's x, 100, to point 3's x plus one, 131. The right box
  // starts at point 4's x, 140.
  EXPECT_EQ(e->leftEyeRect.right, 131);
  EXPECT_EQ(e->rightEyeRect.left, 140);
}

TEST_F(EngineFixture, MultiSettersKeepToFourSlots) {
  const MDWord colours[6] = {1, 2, 3, 4, 5, 6};
  const MLong intens[6] = {10, 20, 30, 40, 50, 60};
  const AfmModel before = e->blushModel;
  // A count of 0 is refused, and the stored count stays at its default of 1.
  EXPECT_EQ(AFM_SetBlushMultiColor(e, colours, 0), AFM_ERR_COLOR_COUNT);
  EXPECT_EQ(e->blushColorNum, 1);
  ASSERT_EQ(AFM_SetBlushMultiColor(e, colours, 6), 0);
  ASSERT_EQ(AFM_SetBlushMultiIntensity(e, intens, 6), 0);
  // Six colours and six intensities are cut to the four slots.
  EXPECT_EQ(e->blushColorNum, 4);
  EXPECT_EQ(e->blushColor[3], 4u);
  EXPECT_EQ(e->blushIntensity[3], 40);
  EXPECT_EQ(0, std::memcmp(&before, &e->blushModel, sizeof before));  // the neighbouring field is intact
  ASSERT_EQ(AFM_SetBlushIntensity(e, 77), 0);
  // The single-value setter writes the same value into every slot.
  for (MLong v : e->blushIntensity) EXPECT_EQ(v, 77);
  EXPECT_EQ(AFM_SetBlushIntensity(nullptr, 1), AFM_ERR_NULL);
}

TEST_F(EngineFixture, IntensitiesAreHeldToPercent) {
  // Values past 0..100 are held there: the strength arithmetic would overflow at the top.
  const struct {
    MLong given, kept;
  } cases[] = {{101, 100}, {2147483647, 100}, {-1, 0}, {-2147483647 - 1, 0}, {0, 0}, {100, 100}, {37, 37}};
  for (const auto &c : cases) {
    ASSERT_EQ(AFM_SetBlushIntensity(e, c.given), 0);
    for (MLong v : e->blushIntensity) EXPECT_EQ(v, c.kept) << c.given;
    const MLong two[2] = {c.given, 5};
    ASSERT_EQ(AFM_SetBlushMultiIntensity(e, two, 2), 0);
    // Only the first of the two given values is checked; the second, 5, is in range.
    EXPECT_EQ(e->blushIntensity[0], c.kept) << c.given;
  }
}

// Builds one model-data record.
void PutWord(std::vector<MByte> &b, MLong v) {
  // The word is written little-endian, lowest byte first.
  for (int k = 0; k < 4; ++k) b.push_back((MByte)((MDWord)v >> (8 * k)));
}

// A record is laid out as type, point count, points (x = 10i + 1, y = 20i + 2), colour count,
// colours 0x010101 * (i + 1), width, height and format. Then, for each plane, comes a pitch
// followed by h * pitch bytes of k * 50 + i. Formats 0x11..0x14 have fmt & 15 planes, 0x33 has
// one, and any other format has none.
std::vector<MByte> Record(MLong type, int nPts, int nColours, MLong w, MLong h, MDWord fmt, MLong pitch) {
  std::vector<MByte> b;
  PutWord(b, type);
  PutWord(b, nPts);
  for (int i = 0; i < nPts; ++i) PutWord(b, 10 * i + 1), PutWord(b, 20 * i + 2);
  PutWord(b, nColours);
  for (int i = 0; i < nColours; ++i) PutWord(b, 0x010101 * (i + 1));
  PutWord(b, w);
  PutWord(b, h);
  PutWord(b, (MLong)fmt);
  const int planes = fmt >= 0x11 && fmt <= 0x14 ? (int)(fmt & 15) : fmt == 0x33 ? 1 : 0;
  for (int k = 0; k < planes; ++k) {
    PutWord(b, pitch);
    for (MLong i = 0; i < h * pitch; ++i) b.push_back((MByte)(k * 50 + i));
  }
  return b;
}

TEST_F(EngineFixture, ModelDataRecordsAreBoundsChecked) {
  EXPECT_EQ(AFM_SetModelData(e, nullptr, 0), 0);
  EXPECT_EQ(AFM_SetModelData(nullptr, nullptr, 5), AFM_ERR_NULL);
  // A blush record, a skipped type-11 record, and an eye-shadow record with six colours. The block
  // starts one byte into its buffer so that nothing in it is aligned.
  std::vector<MByte> block = Record(0, 3, 0, 6, 5, 0x12, 8);
  const std::vector<MByte> skip = Record(11, 1, 0, 2, 2, 0x11, 4);
  const std::vector<MByte> shadow = Record(7, 2, 6, 4, 4, 0x11, 4);
  block.insert(block.end(), skip.begin(), skip.end());
  block.insert(block.end(), shadow.begin(), shadow.end());
  std::vector<MByte> buf(block.size() + 1);
  std::memcpy(buf.data() + 1, block.data(), block.size());
  ASSERT_EQ(AFM_SetModelData(e, buf.data() + 1, (MLong)block.size()), 0);
  EXPECT_EQ(e->blushModel.image.u32PixelArrayFormat, (MDWord)AFM_IFMT_GRAY2);
  EXPECT_EQ(e->blushModel.image.i32Width, 6);
  EXPECT_EQ(e->blushModel.lKeyPointNum, 3);
  // Point 2 is (10 * 2 + 1, 20 * 2 + 2) = (21, 42).
  EXPECT_EQ(e->blushModel.pKeyPoints[2].x, 21);
  EXPECT_EQ(e->blushModel.pKeyPoints[2].y, 42);
  // Plane 1's bytes start at 1 * 50.
  EXPECT_EQ(e->blushModel.image.ppu8Plane[1][0], 50);
  EXPECT_EQ(e->blushModel.image.pi32Pitch[1], 8);
  EXPECT_EQ(e->shadowModel.lKeyPointNum, 2);
  // Six colours were given and only four were kept; colour 3 is 0x010101 * 4.
  EXPECT_EQ(e->shadowColorNum, 4);
  EXPECT_EQ(e->shadowColor[3], 0x040404u);
  // Every truncation of a record is refused without reading past the block (checked under ASan:
  // each cut is copied into a buffer of exactly its length).
  for (size_t cut = 1; cut < block.size(); cut += 3) {
    std::vector<MByte> part(block.begin(), block.begin() + (long)cut);
    const MLong rc = AFM_SetModelData(e, part.data(), (MLong)part.size());
    // Only cuts that end exactly at a record boundary are accepted. The full block is never a cut,
    // since cut < size.
    const bool wholeRecords = cut == Record(0, 3, 0, 6, 5, 0x12, 8).size() ||
                              cut == Record(0, 3, 0, 6, 5, 0x12, 8).size() + skip.size();
    EXPECT_EQ(rc == 0, wholeRecords) << cut;
  }
  // Counts that claim more than the block holds.
  std::vector<MByte> liar;
  PutWord(liar, 0);
  // The record claims 0x10000000 points but holds none.
  PutWord(liar, 0x10000000);
  EXPECT_NE(AFM_SetModelData(e, liar.data(), (MLong)liar.size()), 0);
  // A pitch of 4 is below the width of 6, so the record is refused.
  std::vector<MByte> shortPitch = Record(0, 3, 0, 6, 5, 0x11, 4);  // pitch below the width
  EXPECT_NE(AFM_SetModelData(e, shortPitch.data(), (MLong)shortPitch.size()), 0);
}

TEST_F(EngineFixture, ContourTuning) {
  std::vector<MLong> p = face.contour;
  ASSERT_EQ(AFM_AutoTuneOutlinePts(e, p.data(), 95), 0);
  // Point 39 moves toward point 45 by one sixteenth of their x gap, using integer division. Point
  // 57 moves toward point 51 the same way.
  EXPECT_EQ(p[2 * 39], face.P(39).x + (face.P(45).x - face.P(39).x) / 16);
  EXPECT_EQ(p[2 * 57], face.P(57).x + (face.P(51).x - face.P(57).x) / 16);
  // The lower-lid point is pulled down by |39 - 45|^2 / 4096 across the corner line.
  std::vector<MLong> big = face.contour;
  // Both eye corners are set on one horizontal line, 200 apart, with the lower-lid point 48 at
  // (200, 210).
  big[2 * 39] = 100, big[2 * 39 + 1] = 200, big[2 * 45] = 300, big[2 * 45 + 1] = 200;
  big[2 * 48] = 200, big[2 * 48 + 1] = 210;
  ASSERT_EQ(AFM_AutoTuneOutlinePts(e, big.data(), 95), 0);
  // 100 + 200 / 16 = 112.
  EXPECT_EQ(big[2 * 39], 112);  // moved a sixteenth toward 45 first
  const MLong d = 188;         // |(112, 200) - (300, 200)|
  EXPECT_EQ(big[2 * 48], 200);
  // 188 * 188 / 4096 = 35344 / 4096, which is 8 in integer division, so y becomes 218 while x
  // stays 200.
  EXPECT_EQ(big[2 * 48 + 1], 210 + (300 - 112) * d / 4096);
  std::vector<MLong> q = face.contour;
  // A 16-point input comes back unchanged.
  ASSERT_EQ(AFM_AutoTuneOutlinePts(e, q.data(), 16), 0);
  EXPECT_EQ(q, face.contour);
}

TEST_F(EngineFixture, InputImageDropsIrisStateOnly) {
  ASSERT_EQ(AFM_SetInputFaceOutline(e, face.contour.data(), 95), 0);
  AfmAreaMask le;
  ASSERT_EQ(AFM_GetEyeMask(e, &le, nullptr), 0);
  ASVLOFFSCREEN img = face.Image();
  // An allocation is planted from the pool so the test can observe that AFM_SetInputImage releases
  // the iris state and sets it to null.
  e->pIrisCircles = (AfmIrisCircle *)MMemAlloc(pool.handle, 2 * sizeof(AfmIrisCircle));
  ASSERT_EQ(AFM_SetInputImage(e, &img), 0);
  EXPECT_EQ(e->pInputImg->u32PixelArrayFormat, (MDWord)AFM_IFMT_YUYV);
  EXPECT_EQ(e->pIrisCircles, nullptr);
  // The cached eye mask survives a new picture: its pointer is unchanged.
  EXPECT_EQ(e->leftEyeMask.pData, le.pData);
  AfmAreaMask lip;
  ASSERT_EQ(AFM_EnableAdaptiveLipMask(e, 1), 0);
  ASSERT_EQ(AFM_GetLipMask(e, &lip), 0);
  EXPECT_NE(lip.pData, nullptr);
  ASSERT_EQ(AFM_AutoEyeLineFix(e, &img), 0);
}

}  // namespace
