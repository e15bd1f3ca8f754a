// Points and rectangles, fitting, version text and path utilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adk.h"
#include "mpbase.h"

namespace {

// Compares all four edges, so a whole expected rectangle can be checked in one EXPECT_TRUE.
bool Same(const MRECT &a, const MRECT &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Formats a rectangle as "(left,top)-(right,bottom)" for SCOPED_TRACE labels and failure messages.
std::string Str(const MRECT &r) {
  char buf[64];
  snprintf(buf, sizeof(buf), "(%d,%d)-(%d,%d)", r.left, r.top, r.right, r.bottom);
  return buf;
}

// Width is right minus left with no clamping, so the inverted {8,2,3,6} reports -5. A rectangle
// counts as empty when either side is zero or negative, and as null only when all four edges are
// zero.
TEST(Rect, Predicates) {
  struct Case {
    MRECT r;
    MBool empty, null;
    MLong w, h;
  } cases[] = {
      {{0, 0, 0, 0}, 1, 1, 0, 0},     {{0, 0, 1, 1}, 0, 0, 1, 1},     {{5, 5, 5, 9}, 1, 0, 0, 4},
      {{5, 9, 8, 9}, 1, 0, 3, 0},     {{8, 2, 3, 6}, 1, 0, -5, 4},    {{-4, -4, 4, 4}, 0, 0, 8, 8},
  };
  for (const Case &c : cases) {
    // Tags every failure in this iteration with the rectangle under test.
    SCOPED_TRACE(Str(c.r));
    EXPECT_EQ(ADK_IsRectEmpty(&c.r), c.empty);
    EXPECT_EQ(ADK_IsRectNull(&c.r), c.null);
    EXPECT_EQ(ADK_GetRectWidth(&c.r), c.w);
    EXPECT_EQ(ADK_GetRectHeight(&c.r), c.h);
    const MSIZE sz = ADK_GetRectSize(&c.r);
    EXPECT_EQ(sz.cx, c.w);
    EXPECT_EQ(sz.cy, c.h);
  }
  // With a null rectangle, IsRectEmpty answers 1 but IsRectNull answers 0, and width and size come
  // back as zero.
  EXPECT_EQ(ADK_IsRectEmpty(nullptr), 1);
  EXPECT_EQ(ADK_IsRectNull(nullptr), 0);
  EXPECT_EQ(ADK_GetRectWidth(nullptr), 0);
  const MSIZE none = ADK_GetRectSize(nullptr);
  EXPECT_EQ(none.cx, 0);
  EXPECT_EQ(none.cy, 0);
}

// Containment is half-open: left and top are inside, right and bottom are not. For {10,20,30,40},
// (29,39) is inside while (30,39) and (29,40) are outside.
TEST(Rect, PointsInsideExcludeRightAndBottom) {
  const MRECT r{10, 20, 30, 40};
  struct Case {
    MLong x, y;
    MBool in;
  } cases[] = {{10, 20, 1}, {29, 39, 1}, {30, 39, 0}, {29, 40, 0}, {9, 25, 0}, {15, 19, 0}};
  for (const Case &c : cases) EXPECT_EQ(ADK_PtInRect(&r, c.x, c.y), c.in) << c.x << "," << c.y;
  EXPECT_EQ(ADK_PtInRect(nullptr, 0, 0), 0);

  // The centre of {10,20,30,40} is ((10+30)/2, (20+40)/2) = (20,30).
  const MPOINT tl = ADK_RectTopLeft(&r), br = ADK_RectBottomRight(&r), ctr = ADK_RectCenterPoint(&r);
  EXPECT_EQ(tl.x, 10);
  EXPECT_EQ(tl.y, 20);
  EXPECT_EQ(br.x, 30);
  EXPECT_EQ(br.y, 40);
  EXPECT_EQ(ctr.x, 20);
  EXPECT_EQ(ctr.y, 30);
  // Here the sums are negative. x: -5+0 = -5 halves to -3, not -2. y: -5+2 = -3 halves to -2.
  const MRECT neg{-5, -5, 0, 2};
  const MPOINT c2 = ADK_RectCenterPoint(&neg);
  EXPECT_EQ(c2.x, -3) << "arithmetic shift rounds toward minus infinity";
  EXPECT_EQ(c2.y, -2);
  // Every point getter returns (-1,-1) for a null rectangle, unlike the zero that the width
  // getters return.
  for (MPOINT p : {ADK_RectTopLeft(nullptr), ADK_RectBottomRight(nullptr), ADK_RectCenterPoint(nullptr)}) {
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, -1);
  }

  // (3,4) offset by (-1,10) becomes (2,14); a different y must then compare unequal.
  MPOINT pt;
  ADK_PointSet(&pt, 3, 4);
  ADK_PointOffset(&pt, -1, 10);
  EXPECT_EQ(ADK_PointIsEqual(&pt, 2, 14), 1);
  EXPECT_EQ(ADK_PointIsEqual(&pt, 2, 15), 0);
  EXPECT_EQ(ADK_PointIsEqual(nullptr, 0, 0), 0);
  // Null points are accepted; the test only requires that these calls return without crashing.
  ADK_PointSet(nullptr, 1, 1);
  ADK_PointOffset(nullptr, 1, 1);
}

TEST(Rect, Mutators) {
  MRECT r;
  ADK_SetRect(&r, 1, 2, 3, 4);
  EXPECT_TRUE(Same(r, {1, 2, 3, 4}));
  // The offset adds dx to both x edges and dy to both y edges: {1,2,3,4} + (10,-2) = {11,0,13,2}.
  ADK_OffsetRect(&r, 10, -2);
  EXPECT_TRUE(Same(r, {11, 0, 13, 2}));
  // The four amounts move each edge outward: left 11-1=10, top 0-2=-2, right 13+3=16, bottom
  // 2+4=6.
  ADK_InflateRect(&r, 1, 2, 3, 4);
  EXPECT_TRUE(Same(r, {10, -2, 16, 6}));
  // Normalising swaps each inverted pair on its own, both when both axes are inverted and when
  // only the vertical one is.
  ADK_SetRect(&r, 9, 8, 1, 2);
  ADK_NormalizeRect(&r);
  EXPECT_TRUE(Same(r, {1, 2, 9, 8}));
  ADK_SetRect(&r, 1, 8, 9, 2);
  ADK_NormalizeRect(&r);
  EXPECT_TRUE(Same(r, {1, 2, 9, 8}));
  ADK_SetRectEmpty(&r);
  EXPECT_TRUE(Same(r, {0, 0, 0, 0}));
  // Each mutator accepts a null rectangle and does nothing visible.
  ADK_SetRect(nullptr, 1, 2, 3, 4);
  ADK_SetRectEmpty(nullptr);
  ADK_OffsetRect(nullptr, 1, 1);
  ADK_InflateRect(nullptr, 1, 1, 1, 1);
  ADK_NormalizeRect(nullptr);
}

// Intersection uses half-open edges, so rectangles that only touch share nothing and report 0 with
// a zeroed result. Union returns the bounding box even for disjoint inputs, and fails only when
// both inputs are empty.
TEST(Rect, IntersectUnionAndEqual) {
  struct Case {
    MRECT a, b;
    MBool inter_ok;
    MRECT inter;
    MBool union_ok;
    MRECT uni;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 15, 15}, 1, {5, 5, 10, 10}, 1, {0, 0, 15, 15}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, 0, {0, 0, 0, 0}, 1, {0, 0, 20, 10}},  // touching edges
      {{0, 0, 10, 10}, {2, 3, 4, 5}, 1, {2, 3, 4, 5}, 1, {0, 0, 10, 10}},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, 0, {0, 0, 0, 0}, 1, {0, 0, 30, 30}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 0, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Str(c.a) + " " + Str(c.b));
    // The output is pre-filled with 7s so the test can see that a zero rectangle is written even
    // when the call returns 0.
    MRECT out{7, 7, 7, 7};
    EXPECT_EQ(ADK_IntersectRect(&out, &c.a, &c.b), c.inter_ok);
    EXPECT_TRUE(Same(out, c.inter)) << Str(out);
    out = MRECT{7, 7, 7, 7};
    EXPECT_EQ(ADK_UnionRect(&out, &c.a, &c.b), c.union_ok);
    EXPECT_TRUE(Same(out, c.uni)) << Str(out);
  }
  // A null input or a null output makes both calls return 0.
  MRECT out;
  const MRECT a{0, 0, 1, 1};
  EXPECT_EQ(ADK_IntersectRect(&out, &a, nullptr), 0);
  EXPECT_EQ(ADK_UnionRect(nullptr, &a, &a), 0);

  // Each unequal row changes exactly one edge, so each of the four comparisons is exercised on its
  // own.
  struct Eq {
    MRECT a, b;
    MBool eq;
  } eqs[] = {{{1, 2, 3, 4}, {1, 2, 3, 4}, 1}, {{1, 2, 3, 4}, {0, 2, 3, 4}, 0}, {{1, 2, 3, 4}, {1, 0, 3, 4}, 0},
             {{1, 2, 3, 4}, {1, 2, 0, 4}, 0}, {{1, 2, 3, 4}, {1, 2, 3, 0}, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}, 1}};
  for (const Eq &e : eqs) EXPECT_EQ(ADK_EqualRect(&e.a, &e.b), e.eq) << Str(e.a) << " " << Str(e.b);
  EXPECT_EQ(ADK_EqualRect(&a, nullptr), 0);
  // Two null pointers compare unequal rather than equal.
  EXPECT_EQ(ADK_EqualRect(nullptr, nullptr), 0);
}

// Scale is in thousandths. The inner size is shrunk by the tighter of the two axis ratios and then
// centred in the container. Offset row: 100x50 against 300x300 gives 50000/300 = 166 (truncated),
// a width of 300*166/1000 = 49, and a left edge of 36, which matches the centre 60 less 49/2
// truncated to 24. A smaller inner rectangle keeps its size at scale 1000. The last row holds
// coordinates in the millions, where 6000000*1000 exceeds 32 bits.
TEST(Rect, FitIn) {
  struct Case {
    MRECT container, in;
    MRECT out;
    MLong scale;
  } cases[] = {
      {{0, 0, 200, 200}, {0, 0, 400, 300}, {0, 25, 200, 175}, 500},     // width limits
      {{0, 0, 200, 200}, {0, 0, 100, 50}, {50, 75, 150, 125}, 1000},    // centred
      {{0, 0, 200, 200}, {7, 7, 107, 57}, {50, 75, 150, 125}, 1000},    // only the size counts
      {{0, 0, 200, 200}, {0, 0, 300, 400}, {25, 0, 175, 200}, 500},     // height limits
      {{10, 20, 110, 70}, {0, 0, 300, 300}, {36, 20, 85, 70}, 166},     // offset container
      {{0, 0, 100, 100}, {0, 0, 200, 200}, {0, 0, 100, 100}, 500},      // tie: width limits
      {{0, 0, 3000000, 3000000}, {0, 0, 6000000, 4000000}, {0, 500000, 3000000, 2500000}, 500},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Str(c.container) + " " + Str(c.in));
    MRECT r = c.in;
    // Starts at -1 so a call that never writes the scale is caught.
    MLong scale = -1;
    EXPECT_EQ(ADK_GetFitinSize(&c.container, &r, &scale), MOK);
    EXPECT_TRUE(Same(r, c.out)) << Str(r);
    EXPECT_EQ(scale, c.scale);
    r = c.in;
    EXPECT_EQ(ADK_GetFitinSize(&c.container, &r, nullptr), MOK) << "the scale is optional";
  }
  // A container or inner rectangle with zero width, or a null container, is refused with
  // MERR_INVALID_PARAM.
  MRECT empty{0, 0, 0, 10}, r{0, 0, 5, 5};
  EXPECT_EQ(ADK_GetFitinSize(&empty, &r, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_GetFitinSize(&r, &empty, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_GetFitinSize(nullptr, &r, nullptr), MERR_INVALID_PARAM);
}

TEST(VersionText, Format) {
  struct Case {
    MDWord major, minor, build;
    const char *text;
    MLong len;
    MRESULT r;
    const char *out;  // nullptr: content not checked
  } cases[] = {
      {1, 2, 0, "", 8, MOK, "1.2.0"},
      {1, 2, 0, "", 7, MOK, "1.2.0"},
      {1, 2, 0, "", 6, MERR_BUFFER_OVERFLOW, nullptr},  // fits, but each number wants a spare byte
      {1, 2, 0, "01302007", 16, MOK, "1.2.0.01302007"},
      {1, 2, 0, "01302007", 12, MOK, "1.2.0.01302"},
      {1, 2, 0, "01302007", 8, MOK, "1.2.0.0"},
      {4294967295u, 0, 10, "x", 32, MOK, "4294967295.0.10.x"},
      {123, 4, 5, "", 4, MERR_BUFFER_OVERFLOW, nullptr},
      {1, 2, 0, "", 0, MERR_INVALID_PARAM, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " len " + std::to_string(c.len));
    // The buffer has 8 guard bytes of '#' past the length, so any write at or beyond the length
    // shows up in the loop below.
    std::vector<char> buf(c.len + 8, '#');
    EXPECT_EQ(ADK_FormatVersionInfo(c.major, c.minor, c.build, c.text, buf.data(), c.len), c.r);
    if (c.out) {
      EXPECT_STREQ(buf.data(), c.out);
    }
    for (size_t i = c.len; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the length at " << i;
  }
  // A null text or a null buffer is refused with MERR_INVALID_PARAM; an empty text is valid.
  char b[8];
  EXPECT_EQ(ADK_FormatVersionInfo(1, 2, 0, nullptr, b, 8), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_FormatVersionInfo(1, 2, 0, "", nullptr, 8), MERR_INVALID_PARAM);
}

// The return value is the number of digits written. The leading digits are kept and the string is
// always terminated, so 12345 with length 5 gives "1234" and 4, and length 1 gives "" and 0. The
// largest 32-bit value needs 11 bytes.
TEST(VersionText, U2StrAndGetters) {
  struct Case {
    MDWord v;
    MLong len;
    MLong r;
    const char *out;
  } cases[] = {{0, 5, 1, "0"}, {12345, 6, 5, "12345"}, {12345, 5, 4, "1234"}, {12345, 1, 0, ""},
               {4294967295u, 11, 10, "4294967295"}};
  for (const Case &c : cases) {
    char buf[16];
    // The '#' fill makes EXPECT_STREQ fail if no terminator is written.
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(ADK_U2Str(c.v, buf, c.len), c.r);
    EXPECT_STREQ(buf, c.out);
  }
  // The outputs start at 9 so the test proves all three are overwritten.
  MDWord ma = 9, mi = 9, bu = 9;
  char text[16];
  EXPECT_EQ(ADKUTILS_GetVersionInfo(&ma, &mi, &bu, text, sizeof(text)), MOK);
  EXPECT_EQ(ma, 1u);
  EXPECT_EQ(mi, 2u);
  EXPECT_EQ(bu, 0u);
  EXPECT_STREQ(text, "1.2.0.01302007");
  // Null number pointers are allowed. A 6-byte buffer still returns MOK here, unlike the overflow
  // from ADK_FormatVersionInfo with the same length.
  EXPECT_EQ(ADKUTILS_GetVersionInfo(nullptr, nullptr, nullptr, text, 6), MOK);
}

// Both '/' and '\\' act as separators, and the directory part keeps its trailing separator. The
// extension starts at the last '.' after the last separator and keeps the dot, so "a.b/c" has no
// extension, ".hidden" is all extension, and "end." has the extension ".".
TEST(Path, Split) {
  struct Case {
    const char *path;
    const char *dir, *name, *ext;
  } cases[] = {
      {"dir/sub/file.tar.gz", "dir/sub/", "file.tar", ".gz"},
      {"file", "", "file", ""},
      {"a.b/c", "a.b/", "c", ""},
      {"photo.jpg", "", "photo", ".jpg"},
      {"C:\\pics\\x.png", "C:\\pics\\", "x", ".png"},
      {"/abs/", "/abs/", "", ""},
      {"/", "/", "", ""},
      {"dir/.hidden", "dir/", "", ".hidden"},
      {"end.", "", "end", "."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    char dir[ADK_MAX_PATH], name[ADK_MAX_PATH], ext[ADK_MAX_PATH];
    // Outputs start as "junk" so the test proves that empty parts are written as empty strings.
    strcpy(dir, "junk");
    strcpy(name, "junk");
    strcpy(ext, "junk");
    // The pool handle may be null here.
    EXPECT_EQ(ADK_SplitFullPath(nullptr, c.path, dir, name, ext), MOK);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
    // Each output is optional.
    char only[ADK_MAX_PATH];
    EXPECT_EQ(ADK_SplitFullPath(nullptr, c.path, nullptr, only, nullptr), MOK);
    EXPECT_STREQ(only, c.name);
  }
}

// Paths of up to 255 characters are split; 256 or more are refused.
TEST(Path, SplitRefusesWhatDoesNotFit) {
  // A 4096-byte pool supplies the work copy of the path.
  std::vector<MByte> mem(4096);
  MHandle pool = MMemMgrCreate(mem.data(), static_cast<MLong>(mem.size()));
  char dir[ADK_MAX_PATH], name[ADK_MAX_PATH], ext[ADK_MAX_PATH];
  std::string fits = "d/";
  fits.append(250, 'n').append(".e");  // 254 characters
  EXPECT_EQ(ADK_SplitFullPath(pool, fits.c_str(), dir, name, ext), MOK);
  EXPECT_EQ(strlen(name), 250u);
  for (size_t len : {256u, 257u, 1000u}) {
    std::string longer = "d/";
    // len-4 letters plus "d/" and ".e" make a path of exactly len characters.
    longer.append(len - 4, 'n').append(".e");
    strcpy(name, "junk");
    EXPECT_EQ(ADK_SplitFullPath(pool, longer.c_str(), dir, name, ext), MERR_INVALID_PARAM) << len;
    // A refused path also clears the outputs, overwriting the "junk" in name.
    EXPECT_STREQ(name, "") << "outputs are left empty";
    EXPECT_STREQ(dir, "");
  }
  // With no separator and no dot, all 255 characters go to the name.
  const std::string edge = std::string(255, 'x');
  EXPECT_EQ(ADK_SplitFullPath(pool, edge.c_str(), dir, name, ext), MOK);
  EXPECT_EQ(strlen(name), 255u);
  // An empty or null path is refused with MERR_INVALID_PARAM.
  EXPECT_EQ(ADK_SplitFullPath(pool, "", dir, name, ext), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_SplitFullPath(pool, nullptr, dir, name, ext), MERR_INVALID_PARAM);
  // The work copy comes from the given pool; a pool without room gives 4.
  MByte tiny[64];
  // A 64-byte pool cannot hold the work copy even of the five-character path.
  MHandle small = MMemMgrCreate(tiny, sizeof(tiny));
  EXPECT_EQ(ADK_SplitFullPath(small, "a/b.c", dir, name, ext), MERR_NO_MEMORY);
  // and it goes back: the whole pool is free again.
  EXPECT_NE(MMemAlloc(pool, 4096 - 64), nullptr);
}

// The result points into the given string at its last '.' after the last separator, or is null
// when there is none. "x.y.z" points at offset 3, and "a.b\\c" is null because its dot comes
// before the separator.
TEST(Path, FileExt) {
  struct Case {
    const char *path;
    long offset;  // -1: null
  } cases[] = {{"photo.jpg", 5}, {"dir.d/file", -1}, {"end.", 3},  {"", -1},   {"dir/", -1},
               {"noext", -1},   {".rc", 0},         {"a\\b.c", 3}, {"a.b\\c", -1}, {"x.y.z", 3}};
  for (const Case &c : cases) {
    const MChar *r = ADK_GetFileExt(c.path);
    // An offset of -1 in the table means the result must be null.
    if (c.offset < 0)
      EXPECT_EQ(r, nullptr) << c.path;
    else
      EXPECT_EQ(r, c.path + c.offset) << c.path;
  }
  EXPECT_EQ(ADK_GetFileExt(nullptr), nullptr);
}

// Types 5 and 6 give 16 bits in 2 bytes; each other tested type, including 0 and 0xFFFFFFFF, gives
// 24 bits in 3 bytes.
TEST(PixelType, DepthAndBytes) {
  struct Case {
    MDWord type;
    MLong depth, bytes;
  } cases[] = {{5, 16, 2}, {6, 16, 2}, {0, 24, 3}, {4, 24, 3}, {7, 24, 3}, {0xFFFFFFFFu, 24, 3}};
  for (const Case &c : cases) {
    EXPECT_EQ(ADK_GetColorDepth(c.type), c.depth);
    EXPECT_EQ(ADK_GetPixelBytes(c.type), c.bytes);
  }
}

}  // namespace
