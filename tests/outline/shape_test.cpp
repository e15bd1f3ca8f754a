// Shape library of the outline search: the similarity fit, the eigen shape model update and its
// limits, against shapes worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "gvs_outline.h"
#include "mpbase.h"
#include "outline/outline_pool.h"

namespace {


Shape2D *MakeShape(MHandle mem, std::initializer_list<GvsPoint> pts) {
  Shape2D *s = makeShape2D(mem, static_cast<MLong>(pts.size()));
  MLong i = 0;
  for (const GvsPoint &p : pts) s->pts[i++] = p;
  return s;
}

// A square of four points whose one mode stretches it across: x of the left points minus, of
// the right points plus (unit vector), eigenvalue 4, bound factor q.
ShapeModel *SquareModel(MHandle mem, float q) {
  ShapeModel *m = makeShapeModel(mem, 4, 1, 0.95f);
  const GvsPoint sq[4] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  for (int i = 0; i < 4; ++i) m->mean->pts[i] = sq[i];
  m->eigenValues[0] = 4;
  m->upper[0] = q * FastSqrt(4);
  m->lower[0] = -m->upper[0];
  const float e[8] = {-0.5f, 0.5f, 0.5f, -0.5f, 0, 0, 0, 0};
  for (int r = 0; r < 8; ++r) m->rows[r][0] = e[r];
  return m;
}

TEST(OutlineShape, SimilarityFitOfAMovedShape) {
  Pool pool(1 << 20);
  Shape2D *ref = MakeShape(pool.h, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  // The reference turned by 90 degrees, doubled and moved by (100, 50).
  Shape2D *shape = MakeShape(pool.h, {{100, 50}, {100, 70}, {80, 70}, {80, 50}});
  Shape2D *out = makeShape2D(pool.h, 4);
  float p[4];
  ShapeAffine(shape, ref, nullptr, nullptr, out, p);
  EXPECT_NEAR(p[0], 0.0f, 1e-5f);
  EXPECT_NEAR(p[1], 2.0f, 1e-5f);
  EXPECT_NEAR(p[2], 100.0f, 1e-4f);
  EXPECT_NEAR(p[3], 50.0f, 1e-4f);
  for (int i = 0; i < 4; ++i) {  // mapped back into the reference's frame
    EXPECT_NEAR(out->pts[i].x, ref->pts[i].x, 1e-4f);
    EXPECT_NEAR(out->pts[i].y, ref->pts[i].y, 1e-4f);
  }
  Shape2D *back = makeShape2D(pool.h, 4);
  ShapeAffineBack(out, back, p);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back->pts[i].x, shape->pts[i].x, 1e-3f);
  // Without weights the fit sees whole coordinates: fractions below one change nothing.
  Shape2D *frac = MakeShape(pool.h, {{100.9f, 50.7f}, {100.2f, 70.9f}, {80.5f, 70.1f}, {80.99f, 50.3f}});
  float pf[4];
  ShapeAffine(frac, ref, nullptr, nullptr, nullptr, pf);
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(pf[i], p[i]);
}

TEST(OutlineShape, UpdateClampsALargeModeToItsBound) {
  Pool pool(1 << 20);
  ShapeModel *m = SquareModel(pool.h, 1.2f);
  // Stretched across by b = 10 (x of each point 5 further out), far beyond the bound 1.2 * 2.
  Shape2D *s = MakeShape(pool.h, {{5, 10}, {35, 10}, {35, 30}, {5, 30}});
  ASMUpdate(m, s, nullptr, nullptr, -1, 1.0f);
  const float b = 1.2f * FastSqrt(4);
  // The similarity fit keeps the centre (20, 20) and takes the scale from the stretched square.
  const float half = (s->pts[1].x - s->pts[0].x) / 2, tall = (s->pts[2].y - s->pts[1].y) / 2;
  EXPECT_NEAR(half / tall, (10 + 0.5f * b) / 10, 0.02f);  // width stretched by exactly the bound
  EXPECT_NEAR(m->b[0], b, 1e-4f);
  EXPECT_NEAR((s->pts[0].x + s->pts[1].x) / 2, 20, 1e-3f);
  // At most all modes: a count of 0 rebuilds the mean, a count above the model's uses all.
  Shape2D *t = MakeShape(pool.h, {{5, 10}, {35, 10}, {35, 30}, {5, 30}});
  ASMUpdate(m, t, nullptr, nullptr, 0, 1.0f);
  EXPECT_NEAR(t->pts[1].x - t->pts[0].x, t->pts[2].y - t->pts[1].y, 1e-3f);
  Shape2D *u = MakeShape(pool.h, {{9, 10}, {31, 10}, {31, 30}, {9, 30}});  // b = 2, inside the bound
  ASMUpdate(m, u, nullptr, nullptr, 5, 1.0f);
  EXPECT_NEAR(m->b[0], 4 * 0.5f * (10 - 20 / 1.05f / 2), 0.01f);  // in the model frame, not clamped
}

TEST(OutlineShape, DegenerateFitKeepsTheShape) {
  Pool pool(1 << 20);
  ShapeModel *m = SquareModel(pool.h, 1.0f);
  Shape2D *s = MakeShape(pool.h, {{3, 4}, {50, 4}, {50, 60}, {3, 60}});
  const MLong none[4] = {0, 0, 0, 0};  // no point counts: nothing to fit
  ASMUpdate(m, s, nullptr, none, -1, 1.0f);
  EXPECT_FLOAT_EQ(s->pts[0].x, 3);
  EXPECT_FLOAT_EQ(s->pts[2].y, 60);
  float p[4];
  Shape2D *out = makeShape2D(pool.h, 4);
  ShapeAffine(s, m->mean, nullptr, none, out, p);
  EXPECT_FLOAT_EQ(p[0], 1.0f);
  EXPECT_FLOAT_EQ(out->pts[1].x, 50);
}

TEST(OutlineShape, ParameterAtTheLimitIsKept) {
  Pool pool(1 << 20);
  ShapeModel *m = SquareModel(pool.h, 1.0f);
  m->upper[0] = 2.0f, m->lower[0] = -2.0f;
  Shape2D *s = makeShape2D(pool.h, 4);
  const float bs[3] = {2.0f, 3.0f, -3.0f}, want[3] = {2.0f, 2.0f, -2.0f};
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < 4; ++i) {
      s->pts[i] = m->mean->pts[i];
      s->pts[i].x += m->rows[i][0] * bs[k];
    }
    ASMRefeshShape(s, m, nullptr, -1, 1.0f);
    EXPECT_FLOAT_EQ(m->b[0], want[k]);
  }
}

TEST(OutlineShape, LookAheadOnALineReadsNothingAway) {
  const struct {
    const char *text;
    MLong more;
  } cases[] = {{" \t x\n", 1}, {"  \r\n", 0}, {"\t\t", 0}, {"y", 1}};
  for (const auto &c : cases) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs(c.text, f);
    std::rewind(f);
    EXPECT_EQ(MoreNonWhiteSpaceOnLine(f), c.more) << c.text;
    char back[16] = {};
    ASSERT_NE(std::fgets(back, sizeof back, f), nullptr);
    EXPECT_STREQ(back, c.text);
    std::fclose(f);
  }
}

}  // namespace
