// The stages' classifiers compiled once for the process: every slot's shared
// records against the slot compiled afresh for its level, the contexts that share them, and the
// points of searches with and without them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gvs_model.h"
#include "gvs_outline.h"
#include "gvs_score.h"
#include "gvs_stage.h"
#include "mpbase.h"
#include "outline/outline_pool.h"

namespace {

struct Kind {
  const char *name;
  MPVoid (*create)(MHandle, const MByte *);
  void (*release)(MPVoid *, MHandle);
  MLong (*search)(MPVoid, MHandle, const GvsImage *, MLong, MLong, MLong, MLong, MLong *, const GvsSearchParam *,
                  MLong, MLong);
  MLong first, points;  // the stage's first point in the point array and its count
};

// The eye stages (the whole-face stage's search needs the feature base; its slots are checked
// record by record all the same).
const Kind kKinds[] = {{"global", gvs_create_global, gvs_release_global, nullptr, 0, 95},
                       {"eye", gvs_create_eye, gvs_release_eye, gvs_search_eye, 39, 24},
                       {"left eye", gvs_create_lefteye, gvs_release_lefteye, gvs_search_lefteye, 39, 12},
                       {"right eye", gvs_create_righteye, gvs_release_righteye, gvs_search_righteye, 51, 12}};

bool SameRecords(const GvsWeakPoints &a, const GvsWeakPoints &b) {
  if (a.n != b.n || a.min != b.min || a.max != b.max || a.scale != b.scale || a.form != b.form) return false;
  for (int32_t p = 0; p < a.n; ++p)
    if (a.off[p] != b.off[p] || a.wt[p] != b.wt[p]) return false;
  return std::memcmp(a.table, b.table, sizeof a.table) == 0;
}

// Slot i of context c, read for integral image sum at level L: its shared records are the slot's
// list compiled afresh for sum, and the ones a search of c reads. Adds its records to *records.
void ExpectSlotShared(const GvsStageContext *c, MLong i, MLong L, const ImageInt *sum, MLong *records) {
  const GvsSharedSlots *s = c->shared;
  GvsWeakPoints fresh[GVS_SCORE_MAX_WEAKS], own[GVS_SCORE_MAX_WEAKS];
  const MLong n = gvs_compile_for(c->slots[i], sum, fresh);
  ASSERT_GT(n, 0) << "slot " << i;
  ASSERT_EQ(s->count[i], n) << "slot " << i;
  for (MLong j = 0; j < n; ++j) ASSERT_TRUE(SameRecords(s->weaks[i][j], fresh[j])) << "slot " << i << " weak " << j;
  const GvsWeakPoints *got = nullptr;
  EXPECT_EQ(GvsSlotRecords(c, i, L, sum, own, &got), n);
  EXPECT_EQ(got, s->weaks[i]) << "slot " << i;
  *records += n;
}

// Two contexts of a kind from the compiled-in model: the shared records of the first, which the
// second reads too (they were made once); null when either create failed.
const GvsSharedSlots *SharedOfTwo(MPVoid h1, MPVoid h2) {
  if (h1 == nullptr || h2 == nullptr) return nullptr;
  const GvsSharedSlots *s = static_cast<const GvsStageContext *>(h1)->shared;
  EXPECT_EQ(static_cast<const GvsStageContext *>(h2)->shared, s);
  return s;
}

TEST(OutlineSharedSlots, EverySlotHoldsItsListCompiledForItsLevel) {
  Pool pool;
  for (const Kind &k : kKinds) {
    SCOPED_TRACE(k.name);
    MPVoid h1 = k.create(pool.h, g_faceoutline_data), h2 = k.create(pool.h, g_faceoutline_data);
    const GvsSharedSlots *s = SharedOfTwo(h1, h2);
    ASSERT_NE(s, nullptr);
    const auto *c = static_cast<const GvsStageContext *>(h1);
    MLong slots = 0, records = 0;
    for (int L = 0; L < 3; ++L) {
      ASSERT_EQ(s->pitch[L], c->levels[L].sum->width) << "level " << L;
      for (MLong i = L * c->nPts; i < (L + 1) * c->nPts; ++i) {
        if (c->slots[i] == nullptr) {
          EXPECT_EQ(s->count[i], -1) << "slot " << i;
          continue;
        }
        ExpectSlotShared(c, i, L, c->levels[L].sum, &records);
        ++slots;
      }
    }
    EXPECT_EQ(records, s->records);
    EXPECT_GT(slots, 0);
    std::printf("%s: %ld slots, %ld records, %zu bytes\n", k.name, static_cast<long>(slots), static_cast<long>(records),
                static_cast<size_t>(records) * sizeof(GvsWeakPoints));
    k.release(&h2, pool.h);
    k.release(&h1, pool.h);
  }
}

TEST(OutlineSharedSlots, TheMouthsClosedAndOpenListsAsCompiledForTheirImages) {
  Pool pool;
  MPVoid h1 = gvs_create_mouth(pool.h, g_faceoutline_data), h2 = gvs_create_mouth(pool.h, g_faceoutline_data);
  const GvsSharedSlots *s = SharedOfTwo(h1, h2);
  ASSERT_NE(s, nullptr);
  const auto *c = static_cast<const GvsStageContext *>(h1);
  // The closed mouth's slots: its 200 x 200 image.
  MLong records = 0, closed = 0;
  for (MLong i = 0; i < 3 * 95; ++i) {
    if (i >= 20 || c->slots[i] == nullptr) {
      EXPECT_EQ(s->count[i], -1) << "slot " << i;
      continue;
    }
    ExpectSlotShared(c, i, 0, c->big.sum, &records);
    ++closed;
  }
  EXPECT_GT(closed, 0);
  // The open mouth's slots searched by either round, at their levels.
  MLong open = 0;
  for (int slot = 0; slot < 60; ++slot) {
    const ImageInt *sum = c->levels[slot / 20].sum;
    MLong counts[3][3];
    const GvsWeakPoints *weaks[3][3];
    const bool used = GVS_PYR_PICKS_OpenMouth_Iter0[slot] != 0 || GVS_PYR_PICKS_OpenMouth_Iter1[slot] != 0;
    ASSERT_EQ(GvsSharedOpen(c, slot, sum, counts, weaks), used) << "slot " << slot;
    if (!used) continue;
    static GvsOpenCompiled fresh;
    GvsCompileOpen(c, slot, sum, &fresh);
    const int p = slot % 20;
    const bool paired = p == 12 || p == 13 || p == 14 || p == 16 || p == 17 || p == 18;
    MLong at = 0;
    for (int v = 0; v < 3; ++v)
      for (int k = 0; k < 3; ++k) {
        const MLong n = fresh.count[v][k];
        if (v == 0 || paired) {
          ASSERT_EQ(counts[v][k], n) << "slot " << slot << " list " << v << "," << k;
          for (MLong j = 0; j < n; ++j)
            ASSERT_TRUE(SameRecords(weaks[v][k][j], fresh.weaks[at + j])) << "slot " << slot << " weak " << j;
          records += n;
        } else {
          EXPECT_EQ(counts[v][k], -1) << "slot " << slot << ": an unpaired point's side lists are never read";
        }
        if (n > 0) at += n;
      }
    // Another level's pitch: not these records.
    EXPECT_FALSE(GvsSharedOpen(c, slot, c->levels[(slot / 20 + 1) % 3].sum, counts, weaks)) << "slot " << slot;
    ++open;
  }
  EXPECT_GT(open, 0);
  EXPECT_EQ(records, s->records);
  std::printf("mouth: %ld closed and %ld open slots, %ld records, %zu bytes\n", static_cast<long>(closed),
              static_cast<long>(open), static_cast<long>(records), static_cast<size_t>(records) * sizeof(GvsWeakPoints));
  // A list replaced after the create: the slot is compiled at its window again.
  auto *m = static_cast<GvsStageContext *>(h2);
  for (int slot = 0; slot < 60; ++slot)
    if (GVS_PYR_PICKS_OpenMouth_Iter0[slot] != 0) {
      MLong counts[3][3];
      const GvsWeakPoints *weaks[3][3];
      ASSERT_TRUE(GvsSharedOpen(m, slot, m->levels[slot / 20].sum, counts, weaks));
      std::swap(m->open[0][slot][1], m->open[0][slot][2]);
      EXPECT_FALSE(GvsSharedOpen(m, slot, m->levels[slot / 20].sum, counts, weaks));
      std::swap(m->open[0][slot][1], m->open[0][slot][2]);
      break;
    }
  gvs_release_mouth(&h2, pool.h);
  gvs_release_mouth(&h1, pool.h);
}

// Two lists hold the same classifier: patch, weak count, bins, and per weak its feature, response
// range and vote table.
void ExpectSameList(const LutListRT *a, const LutListRT *b, const std::string &what) {
  ASSERT_EQ(a == nullptr, b == nullptr) << what;
  if (a == nullptr) return;
  ASSERT_EQ(a->patchWidth, b->patchWidth) << what;
  ASSERT_EQ(a->patchHeight, b->patchHeight) << what;
  ASSERT_EQ(a->count, b->count) << what;
  ASSERT_EQ(a->bins, b->bins) << what;
  for (MLong j = 0; j < a->count; ++j) {
    const WeakLUTRT &x = *a->weaks[j], &y = *b->weaks[j];
    ASSERT_EQ(x.feature, &x.haar) << what;
    ASSERT_EQ(0, std::memcmp(&x.haar, &y.haar, sizeof x.haar)) << what << " weak " << j;
    ASSERT_EQ(x.min, y.min) << what << " weak " << j;
    ASSERT_EQ(x.max, y.max) << what << " weak " << j;
    ASSERT_EQ(x.scale, y.scale) << what << " weak " << j;
    ASSERT_EQ(0, std::memcmp(x.table, y.table, 2 * static_cast<size_t>(a->bins))) << what << " weak " << j;
  }
}

// The compiled-in model's lists are built once for the process: two contexts of a kind read the
// same lists and take no pool bytes for them, and they hold what a context of a copy of the model
// builds in its own pool (slots, the mouth's open lists of the three variants and its state cascade).
TEST(OutlineSharedSlots, TheModelsListsAreBuiltOnceAsAPoolWouldBuildThem) {
  Pool pool;
  std::vector<uint64_t> copy((kGvsModelBytes + 7) / 8);
  std::memcpy(copy.data(), g_faceoutline_data, kGvsModelBytes);
  const auto *other = reinterpret_cast<const MByte *>(copy.data());
  struct Any {
    const char *name;
    MPVoid (*create)(MHandle, const MByte *);
    void (*release)(MPVoid *, MHandle);
  };
  const Any kinds[] = {{"global", gvs_create_global, gvs_release_global},
                       {"eye", gvs_create_eye, gvs_release_eye},
                       {"left eye", gvs_create_lefteye, gvs_release_lefteye},
                       {"right eye", gvs_create_righteye, gvs_release_righteye},
                       {"mouth", gvs_create_mouth, gvs_release_mouth}};
  for (const Any &k : kinds) {
    SCOPED_TRACE(k.name);
    MPVoid h1 = k.create(pool.h, g_faceoutline_data), h2 = k.create(pool.h, g_faceoutline_data);
    MPVoid ho = k.create(pool.h, other);
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    ASSERT_NE(ho, nullptr);
    const auto *c1 = static_cast<const GvsStageContext *>(h1), *c2 = static_cast<const GvsStageContext *>(h2);
    const auto *co = static_cast<const GvsStageContext *>(ho);
    EXPECT_EQ(c1->buffer, nullptr);
    EXPECT_EQ(c1->buffer2, nullptr);
    EXPECT_NE(co->buffer, nullptr);
    MLong lists = 0;
    for (int i = 0; i < 3 * 95; ++i) {
      EXPECT_EQ(c1->slots[i], c2->slots[i]) << "slot " << i;
      if (c1->slots[i] != nullptr) {
        EXPECT_NE(c1->slots[i], co->slots[i]) << "slot " << i;
      }
      ExpectSameList(c1->slots[i], co->slots[i], "slot " + std::to_string(i));
      lists += c1->slots[i] != nullptr;
    }
    for (int v = 0; v < 3; ++v)
      for (int slot = 0; slot < 60; ++slot)
        for (int j = 0; j < 3; ++j) {
          EXPECT_EQ(c1->open[v][slot][j], c2->open[v][slot][j]);
          ExpectSameList(c1->open[v][slot][j], co->open[v][slot][j],
                         "open " + std::to_string(v) + "," + std::to_string(slot) + "," + std::to_string(j));
          lists += c1->open[v][slot][j] != nullptr;
        }
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(c1->state[j], c2->state[j]);
      ExpectSameList(c1->state[j], co->state[j], "state " + std::to_string(j));
      lists += c1->state[j] != nullptr;
    }
    EXPECT_GT(lists, 0);
    k.release(&ho, pool.h);
    k.release(&h2, pool.h);
    k.release(&h1, pool.h);
  }
}

TEST(OutlineSharedSlots, OtherModelsAndOtherPitchesCompileTheirOwn) {
  Pool pool;
  // A copy of the model at another address: the same lists, compiled at each window.
  std::vector<uint64_t> copy((kGvsModelBytes + 7) / 8);
  std::memcpy(copy.data(), g_faceoutline_data, kGvsModelBytes);
  const auto *other = reinterpret_cast<const MByte *>(copy.data());
  for (const Kind &k : kKinds) {
    SCOPED_TRACE(k.name);
    MPVoid h = k.create(pool.h, other);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(static_cast<const GvsStageContext *>(h)->shared, nullptr);
    k.release(&h, pool.h);
  }
  // A level of another side than the shared records were made for: the slot compiled for it.
  MPVoid h = gvs_create_lefteye(pool.h, g_faceoutline_data);
  ASSERT_NE(h, nullptr);
  const auto *c = static_cast<const GvsStageContext *>(h);
  GvsLevel wide{};
  ASSERT_TRUE(GvsMakeLevel(pool.h, 120, &wide));
  for (MLong i = 0; i < 3 * c->nPts; ++i)
    if (c->slots[i] != nullptr) {
      GvsWeakPoints own[GVS_SCORE_MAX_WEAKS], fresh[GVS_SCORE_MAX_WEAKS];
      const GvsWeakPoints *got = nullptr;
      const MLong n = GvsSlotRecords(c, i, i / c->nPts, wide.sum, own, &got);
      EXPECT_EQ(got, own);
      ASSERT_EQ(n, gvs_compile_for(c->slots[i], wide.sum, fresh));
      for (MLong j = 0; j < n; ++j) ASSERT_TRUE(SameRecords(own[j], fresh[j])) << "slot " << i << " weak " << j;
    }
  GvsFreeLevel(pool.h, &wide);
  gvs_release_lefteye(&h, pool.h);
}

// A YUYV image of a textured face-sized patch: shading and dark strokes, so that the point
// windows' scores differ from corner to corner.
struct Yuyv {
  int w, h;
  std::vector<uint8_t> px;
  Yuyv(int width, int height, unsigned seed) : w(width), h(height), px(static_cast<size_t>(2 * width * height)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned v = 120 + (x * 37 + y * 11) % 60 + ((x * y + seed) * 2654435761u >> 27);
        if ((x / 9 + y / 7 + seed) % 5 == 0) v -= 70;
        px[static_cast<size_t>(2 * (y * w + x))] = static_cast<uint8_t>(v > 255 ? 255 : v);
        px[static_cast<size_t>(2 * (y * w + x)) + 1] = 128;
      }
  }
  GvsImage Image() { return GvsImage{0x501, px.data(), w, h, 2 * w}; }
};

TEST(OutlineSharedSlots, EyeSearchesGiveTheSamePointsWithAndWithoutThem) {
  Pool pool;
  std::vector<uint64_t> copy((kGvsModelBytes + 7) / 8);
  std::memcpy(copy.data(), g_faceoutline_data, kGvsModelBytes);
  const auto *other = reinterpret_cast<const MByte *>(copy.data());
  struct Face {
    int w, h;
    MLong left, top, width;
    unsigned seed;
  };
  // Faces zoomed up and down, at an edge, in landscape and portrait images.
  const Face faces[] = {{402, 402, 0, 0, 400, 1}, {640, 480, 150, 90, 260, 2}, {480, 640, 20, 200, 430, 3},
                        {300, 300, 120, 100, 170, 4}};
  for (const Face &f : faces) {
    Yuyv img(f.w, f.h, f.seed);
    const GvsImage gi = img.Image();
    for (const Kind &k : kKinds) {
      if (k.search == nullptr) continue;
      SCOPED_TRACE(std::string(k.name) + " seed " + std::to_string(f.seed));
      MLong a[2 * GVS_POINTS] = {}, b[2 * GVS_POINTS] = {};
      // Starting points: an eye-like ring around the face box's upper third.
      for (MLong p = 0; p < k.points; ++p) {
        const MLong q = k.first + p;
        a[2 * q] = f.left + f.width / 4 + (p * 13) % (f.width / 2);
        a[2 * q + 1] = f.top + f.width / 3 + (p * 7) % (f.width / 6);
      }
      std::memcpy(b, a, sizeof a);
      MPVoid hs = k.create(pool.h, g_faceoutline_data), ho = k.create(pool.h, other);
      ASSERT_NE(hs, nullptr);
      ASSERT_NE(ho, nullptr);
      ASSERT_NE(static_cast<const GvsStageContext *>(hs)->shared, nullptr);
      EXPECT_EQ(k.search(hs, pool.h, &gi, f.left, f.top, f.width, f.width, a, nullptr, 0, 1), 0);
      EXPECT_EQ(k.search(ho, pool.h, &gi, f.left, f.top, f.width, f.width, b, nullptr, 0, 1), 0);
      for (MLong p = 0; p < k.points; ++p) {
        const MLong q = k.first + p;
        EXPECT_EQ(a[2 * q], b[2 * q]) << "point " << q;
        EXPECT_EQ(a[2 * q + 1], b[2 * q + 1]) << "point " << q;
      }
      k.release(&ho, pool.h);
      k.release(&hs, pool.h);
    }
  }
}

}  // namespace
