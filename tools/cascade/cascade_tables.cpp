// Writers, readers and mirror derivation of the cascade model tables.
#include "cascade_tables.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace cascade {

namespace {

// Little-endian, lowest byte first: 0x01020304 is written as 04 03 02 01.
void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// A bounds-checked little-endian cursor. A failed read returns 0 and clears ok, and ok never turns
// back on. Callers can therefore read a whole block and test ok once. The check is written as size
// - pos so that pos + 4 cannot overflow.
struct Reader {
  const uint8_t *p;
  size_t size, pos = 0;
  bool ok = true;
  int32_t i32() {
    if (size - pos < 4 || pos > size) {
      ok = false;
      return 0;
    }
    uint32_t v = uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8 | uint32_t(p[pos + 2]) << 16 | uint32_t(p[pos + 3]) << 24;
    pos += 4;
    return int32_t(v);
  }
  int16_t i16() {
    if (size - pos < 2 || pos > size) {
      ok = false;
      return 0;
    }
    int16_t v = int16_t(uint16_t(p[pos]) | uint16_t(p[pos + 1]) << 8);
    pos += 2;
    return v;
  }
};

// Packs x in bits 0-4, y in bits 5-9 and level in bits 10-15. For example x=3, y=4, level=2 gives
// 3 + 128 + 2048 = 2179. Values beyond their bit widths are cut off.
uint16_t pack_sample(const SparseSample &s) { return uint16_t((s.x & 31) | (s.y & 31) << 5 | (s.level & 63) << 10); }

// Maps sample counts 2, 4, 6 and 8 to groups 0 to 3; for example 6 gives 6/2-1 = 2. Callers pass
// only these four counts, since the result indexes a four-entry array.
size_t group_of(size_t samples) { return samples / 2 - 1; }

}  // namespace

// A stable sort by sample count keeps features of equal count in their given order. The result
// therefore matches what ReadSparse rebuilds from the bytes.
SparseModel CanonicalSparse(const SparseModel &model) {
  SparseModel m = model;
  for (auto &st : m.stages)
    std::stable_sort(st.features.begin(), st.features.end(),
                     [](const SparseFeature &a, const SparseFeature &b) { return a.samples.size() < b.samples.size(); });
  return m;
}

// Writes the header words (word0, stage count, width, height). Each stage then gets n, its
// threshold, four group counts and the packed samples. A parent table also gets param0 and param1
// for every feature, followed by every feature's 48 LUT entries.
std::vector<uint8_t> WriteSparse(const SparseModel &model, bool child) {
  const SparseModel m = CanonicalSparse(model);
  std::vector<uint8_t> out;
  put32(out, m.word0);
  put32(out, uint32_t(m.stages.size()));
  put32(out, uint32_t(m.width));
  put32(out, uint32_t(m.height));
  for (const auto &st : m.stages) {
    // The group counts let the reader know how many sample words each group has without
    // per-feature lengths.
    int counts[4] = {0, 0, 0, 0};
    for (const auto &f : st.features) counts[group_of(f.samples.size())]++;
    put32(out, uint32_t(st.features.size()));
    put32(out, uint32_t(st.threshold));
    for (int c : counts) put32(out, uint32_t(c));
    std::vector<uint16_t> samples;
    for (const auto &f : st.features)
      for (const auto &s : f.samples) samples.push_back(pack_sample(s));
    // Two samples go in each word, the first in the low half. Every feature has an even sample
    // count, so the total is even and samples[i + 1] always exists.
    for (size_t i = 0; i < samples.size(); i += 2) put32(out, uint32_t(samples[i]) | uint32_t(samples[i + 1]) << 16);
    // A child table ends each stage after its samples; ReadSparse fills in parameters and LUTs
    // from the parent.
    if (child) continue;
    for (const auto &f : st.features) {
      put32(out, uint32_t(f.param0));
      put32(out, uint32_t(f.param1));
    }
    for (const auto &f : st.features)
      for (int16_t v : f.lut) put16(out, uint16_t(v));
  }
  return out;
}

// On any failure *out is left untouched and the reason goes to *error when error is non-null.
// Features come back in stored (canonical) order.
bool ReadSparse(const uint8_t *data, size_t size, const SparseModel *parent, SparseModel *out, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  Reader r{data, size};
  SparseModel m;
  m.word0 = uint32_t(r.i32());
  const int32_t stages = r.i32();
  m.width = r.i32();
  m.height = r.i32();
  if (!r.ok) return fail("truncated header");
  if (stages < 1 || stages > 64) return fail("stage count out of range");
  // A child must match its parent's stage count and width; the height is not compared.
  if (parent && (size_t(stages) != parent->stages.size() || m.width != parent->width)) return fail("differs from parent");
  for (int32_t s = 0; s < stages; s++) {
    SparseStage st;
    const int32_t n = r.i32();
    st.threshold = r.i32();
    int32_t counts[4];
    for (auto &c : counts) c = r.i32();
    if (!r.ok) return fail("truncated stage head " + std::to_string(s));
    // The sum is taken in int64_t so four large counts cannot wrap. It must equal n, and n is
    // capped at 4096.
    if (n < 0 || n > 4096 || counts[0] < 0 || counts[1] < 0 || counts[2] < 0 || counts[3] < 0 ||
        int64_t(counts[0]) + counts[1] + counts[2] + counts[3] != n)
      return fail("inconsistent counts in stage " + std::to_string(s));
    if (parent && parent->stages[size_t(s)].features.size() != size_t(n)) return fail("feature count differs from parent");
    std::vector<uint16_t> samples;
    // A group-g feature has 2(g+1) samples, which is g+1 words. For example, counts {3,0,1,0} mean
    // 3*1 + 1*3 = 6 words, or 12 samples.
    for (int g = 0; g < 4; g++)
      for (int i = 0; i < counts[g] * (g + 1); i++) {
        uint32_t w = uint32_t(r.i32());
        samples.push_back(uint16_t(w));
        samples.push_back(uint16_t(w >> 16));
      }
    if (!r.ok) return fail("truncated samples in stage " + std::to_string(s));
    size_t k = 0;
    for (int g = 0; g < 4; g++)
      for (int i = 0; i < counts[g]; i++) {
        SparseFeature f;
        for (int j = 0; j < 2 * (g + 1); j++, k++) {
          const uint16_t v = samples[k];
          // Unpacks the fields as pack_sample laid them out; the level is the top six bits.
          SparseSample smp{v & 31, (v >> 5) & 31, v >> 10};
          // The level must be at most 3, so a block is 1 to 8 pixels wide, and the block must fit
          // in the window. For example, width 20 with x=17 and level 2 gives 17+4 = 21 > 20, which
          // is rejected.
          if (smp.level > 3 || smp.x + (1 << smp.level) > m.width || smp.y + (1 << smp.level) > m.height)
            return fail("sample outside the window in stage " + std::to_string(s));
          f.samples.push_back(smp);
        }
        st.features.push_back(f);
      }
    // Parameters and LUTs are copied by index. This needs the parent in the same stored order,
    // such as a model returned by ReadSparse or CanonicalSparse.
    if (parent) {
      const auto &ps = parent->stages[size_t(s)];
      for (size_t i = 0; i < st.features.size(); i++) {
        if (ps.features[i].samples.size() != st.features[i].samples.size()) return fail("feature kinds differ from parent");
        st.features[i].param0 = ps.features[i].param0;
        st.features[i].param1 = ps.features[i].param1;
        st.features[i].lut = ps.features[i].lut;
      }
    } else {
      for (auto &f : st.features) {
        f.param0 = r.i32();
        f.param1 = r.i32();
      }
      for (auto &f : st.features)
        for (auto &v : f.lut) v = r.i16();
      if (!r.ok) return fail("truncated parameters in stage " + std::to_string(s));
    }
    m.stages.push_back(std::move(st));
  }
  // The table must end exactly where its structure ends; extra bytes fail even when everything
  // before them parsed.
  if (r.pos != size) return fail("trailing bytes: table declares " + std::to_string(r.pos) + " of " + std::to_string(size));
  *out = std::move(m);
  return true;
}

// Canonicalises first so the result is in stored order. Mirroring changes no sample counts, so
// that order still holds. Example: W=20, x=3, level 2 becomes 20-3-4 = 13.
SparseModel MirrorSparse(const SparseModel &parent) {
  SparseModel m = CanonicalSparse(parent);
  for (auto &st : m.stages)
    for (auto &f : st.features)
      for (auto &s : f.samples) s.x = m.width - s.x - (1 << s.level);
  return m;
}

// The byte count comes from actually serialising the model, in child form when child is set.
std::string DescribeSparse(const SparseModel &model, bool child) {
  std::ostringstream o;
  size_t features = 0, counts[4] = {0, 0, 0, 0};
  for (const auto &st : model.stages) {
    features += st.features.size();
    for (const auto &f : st.features) counts[group_of(f.samples.size())]++;
  }
  o << (child ? "sparse mirror table" : "sparse table") << ": window " << model.width << "x" << model.height << ", "
    << model.stages.size() << " stages, " << features << " features (2/4/6/8 samples: " << counts[0] << ", "
    << counts[1] << ", " << counts[2] << ", " << counts[3] << "), " << WriteSparse(model, child).size() << " bytes\n";
  for (size_t s = 0; s < model.stages.size(); s++)
    o << "  stage " << s << ": " << model.stages[s].features.size() << " features, threshold "
      << model.stages[s].threshold << "\n";
  return o.str();
}

// Uses the default window. Each feature gets 2, 4, 6 or 8 samples, and positions are drawn so
// every block lies inside the window.
SparseModel RandomSparse(std::mt19937 &rng, int stages, int maxFeatures) {
  SparseModel m;
  m.word0 = rng();
  // Inclusive draw in [lo, hi] by modulo; hi must be at least lo.
  auto uni = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  for (int s = 0; s < stages; s++) {
    SparseStage st;
    const int n = uni(1, maxFeatures);
    for (int i = 0; i < n; i++) {
      SparseFeature f;
      const int count = 2 * uni(1, 4);
      for (int j = 0; j < count; j++) {
        const int l = uni(0, 3), z = 1 << l;
        f.samples.push_back({uni(0, m.width - z), uni(0, m.height - z), l});
      }
      f.param0 = uni(-200000, 200000);
      f.param1 = uni(1, 400000);
      for (auto &v : f.lut) v = int16_t(uni(-32767, 32767));
      st.features.push_back(f);
    }
    // The threshold bound grows with the feature count; for example n=5 gives a range of -20000 to
    // 20000.
    st.threshold = uni(-40000 * n / 10, 40000 * n / 10);
    m.stages.push_back(st);
  }
  return CanonicalSparse(m);
}

// ---- LUT Haar tables ----

namespace {

// Stores x, y, w and h one byte each, low to high, so each field must lie in 0..255. unpack_box
// reverses this.
uint32_t pack_box(const Box &b) { return uint32_t(b.x) | uint32_t(b.y) << 8 | uint32_t(b.w) << 16 | uint32_t(b.h) << 24; }
Box unpack_box(uint32_t v) { return {int(v & 255), int((v >> 8) & 255), int((v >> 16) & 255), int(v >> 24)}; }
// Kind 4 has three rectangles; every other kind has two.
int rects_of(int kind) { return kind == 4 ? 3 : 2; }
// Kinds 0 and 4 are the features MirrorLut gives new parameters, and their LUTs are stored even in
// child tables.
bool group_a(int kind) { return kind == 0 || kind == 4; }

}  // namespace

LutModel CanonicalLut(const LutModel &model) {
  LutModel m = model;
  for (auto &st : m.stages)
    std::stable_sort(st.features.begin(), st.features.end(),
                     [](const LutFeature &a, const LutFeature &b) { return a.kind < b.kind; });
  return m;
}

// Per stage this writes n, eleven kind counts and the threshold. Each feature then gets its
// rectangles (rects_of many) and two parameters. The LUTs of kinds 0 and 4 follow, and a parent
// table adds the LUTs of all other kinds.
std::vector<uint8_t> WriteLut(const LutModel &model, bool child) {
  const LutModel m = CanonicalLut(model);
  std::vector<uint8_t> out;
  put32(out, m.word0);
  put32(out, uint32_t(m.stages.size()));
  put32(out, uint32_t(m.width));
  put32(out, uint32_t(m.height));
  for (const auto &st : m.stages) {
    int counts[11] = {};
    for (const auto &f : st.features) counts[f.kind]++;
    put32(out, uint32_t(st.features.size()));
    for (int c : counts) put32(out, uint32_t(c));
    put32(out, uint32_t(st.threshold));
    for (const auto &f : st.features) {
      for (int r = 0; r < rects_of(f.kind); r++) put32(out, pack_box(f.rects[size_t(r)]));
      put32(out, uint32_t(f.param0));
      put32(out, uint32_t(f.param1));
    }
    // Because the features are in kind order, this emits the kind 0 LUTs first, then the kind 4
    // ones. It runs for child tables as well.
    for (int kind : {0, 4})
      for (const auto &f : st.features)
        if (f.kind == kind)
          for (int16_t v : f.lut) put16(out, uint16_t(v));
    if (child) continue;
    for (const auto &f : st.features)
      if (!group_a(f.kind))
        for (int16_t v : f.lut) put16(out, uint16_t(v));
  }
  return out;
}

// Mirrors ReadSparse: a parent-less read takes every LUT from the bytes. With a parent, only the
// kind 0 and 4 LUTs come from the bytes and the rest are copied by index.
bool ReadLut(const uint8_t *data, size_t size, const LutModel *parent, LutModel *out, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  Reader r{data, size};
  LutModel m;
  m.word0 = uint32_t(r.i32());
  const int32_t stages = r.i32();
  m.width = r.i32();
  m.height = r.i32();
  if (!r.ok) return fail("truncated header");
  if (stages < 1 || stages > 64) return fail("stage count out of range");
  if (parent && (size_t(stages) != parent->stages.size() || m.width != parent->width)) return fail("differs from parent");
  for (int32_t s = 0; s < stages; s++) {
    LutStage st;
    const int32_t n = r.i32();
    // Counts are summed in int64_t, and each count is also checked non-negative, so a negative
    // count cannot offset a large one.
    int32_t counts[11];
    int64_t sum = 0;
    for (auto &c : counts) {
      c = r.i32();
      sum += c;
    }
    st.threshold = r.i32();
    if (!r.ok) return fail("truncated stage head " + std::to_string(s));
    for (int32_t c : counts)
      if (c < 0) return fail("negative count in stage " + std::to_string(s));
    if (n < 0 || n > 4096 || sum != n) return fail("inconsistent counts in stage " + std::to_string(s));
    // Features are built kind by kind, so the result is already in CanonicalLut order.
    for (int kind = 0; kind < 11; kind++)
      for (int i = 0; i < counts[kind]; i++) {
        LutFeature f;
        f.kind = kind;
        for (int q = 0; q < rects_of(kind); q++) {
          f.rects[size_t(q)] = unpack_box(uint32_t(r.i32()));
          const Box &b = f.rects[size_t(q)];
          // Each rectangle must be non-empty and inside the window; for example x=15, w=6 in a
          // 20-wide window is rejected.
          if (b.w < 1 || b.h < 1 || b.x + b.w > m.width || b.y + b.h > m.height)
            return fail("rectangle outside the window in stage " + std::to_string(s));
        }
        f.param0 = r.i32();
        f.param1 = r.i32();
        st.features.push_back(f);
      }
    if (!r.ok) return fail("truncated features in stage " + std::to_string(s));
    // The parent is compared index by index, so it must be in stored kind order.
    if (parent) {
      const auto &pf = parent->stages[size_t(s)].features;
      if (pf.size() != st.features.size()) return fail("feature count differs from parent");
      for (size_t i = 0; i < pf.size(); i++)
        if (pf[i].kind != st.features[i].kind) return fail("feature kinds differ from parent");
    }
    for (int kind : {0, 4})
      for (auto &f : st.features)
        if (f.kind == kind)
          for (auto &v : f.lut) v = r.i16();
    // In a child, the kind 0 and 4 LUTs just read stay, and the other kinds' LUTs are copied from
    // the parent.
    if (parent) {
      const auto &pf = parent->stages[size_t(s)].features;
      for (size_t i = 0; i < pf.size(); i++)
        if (!group_a(pf[i].kind)) st.features[i].lut = pf[i].lut;
    } else {
      for (auto &f : st.features)
        if (!group_a(f.kind))
          for (auto &v : f.lut) v = r.i16();
    }
    if (!r.ok) return fail("truncated tables in stage " + std::to_string(s));
    m.stages.push_back(std::move(st));
  }
  if (r.pos != size) return fail("trailing bytes: table declares " + std::to_string(r.pos) + " of " + std::to_string(size));
  *out = std::move(m);
  return true;
}

LutModel MirrorLut(const LutModel &parent) {
  LutModel m = CanonicalLut(parent);
  const int W = m.width;
  for (auto &st : m.stages)
    for (auto &f : st.features) {
      Box &A = f.rects[0];
      // The mirrored x of the whole rectangle A; for example W=20, A.x=2, A.w=8 gives 10.
      const int ax = W - A.x - A.w;
      if (f.kind == 0) {
        A.x = ax;
        f.rects[1].x = ax;  // the left half of the mirrored whole
      } else if (f.kind == 4) {
        A.x = ax;
        f.rects[1].x = ax;                  // top-left quarter
        f.rects[2].x = ax + f.rects[1].w;   // bottom-right quarter
      } else {
        // The other kinds mirror every rectangle independently with the same formula.
        for (int q = 0; q < rects_of(f.kind); q++) f.rects[size_t(q)].x = W - f.rects[size_t(q)].x - f.rects[size_t(q)].w;
      }
      if (group_a(f.kind)) {  // the value changes sign: mirror the binning so the bin stays
        // The arithmetic is done in unsigned so extreme values wrap instead of overflowing. For
        // example param0=-5000 becomes 5001 and param1=300 becomes -300.
        f.param0 = int32_t(1u - uint32_t(f.param0));
        f.param1 = int32_t(0u - uint32_t(f.param1));
      }
    }
  return m;
}

// Counts features by kind over all stages; the byte count comes from a real WriteLut.
std::string DescribeLut(const LutModel &model, bool child) {
  std::ostringstream o;
  size_t features = 0, counts[11] = {};
  for (const auto &st : model.stages)
    for (const auto &f : st.features) {
      features++;
      counts[f.kind]++;
    }
  o << (child ? "LUT Haar mirror table" : "LUT Haar table") << ": window " << model.width << "x" << model.height << ", "
    << model.stages.size() << " stages, " << features << " features (by kind:";
  for (size_t k = 0; k < 11; k++) o << " " << counts[k];
  o << "), " << WriteLut(model, child).size() << " bytes\n";
  for (size_t s = 0; s < model.stages.size(); s++)
    o << "  stage " << s << ": " << model.stages[s].features.size() << " features, threshold "
      << model.stages[s].threshold << "\n";
  return o.str();
}

LutFeature RandomLutFeature(std::mt19937 &rng, int kind, int W, int H) {
  // Returns lo when the range is empty (hi < lo), rather than dividing by zero.
  auto uni = [&](int lo, int hi) { return hi < lo ? lo : lo + int(rng() % uint32_t(hi - lo + 1)); };
  LutFeature f;
  f.kind = kind;
  Box &A = f.rects[0], &B = f.rects[1], &C = f.rects[2];
  // second picks the end column or row for kinds 7 to 10, and lower right versus lower left for
  // kind 6.
  const bool second = rng() & 1;
  switch (kind) {
    case 0: case 4: {
      // For kind 0, A is 2w x h and B is its left half. For kind 4, A is 2w x 2h with B the
      // top-left quarter and C the bottom-right quarter.
      const int w = uni(1, W / 2), h = kind == 4 ? uni(1, H / 2) : uni(1, H);
      A = {uni(0, W - 2 * w), uni(0, H - (kind == 4 ? 2 * h : h)), 2 * w, kind == 4 ? 2 * h : h};
      B = {A.x, A.y, w, h};
      if (kind == 4) C = {A.x + w, A.y + h, w, h};
      break;
    }
    // Kind 1: A is w x 2h and B is its top half.
    case 1: {
      const int w = uni(1, W), h = uni(1, H / 2);
      A = {uni(0, W - w), uni(0, H - 2 * h), w, 2 * h};
      B = {A.x, A.y, w, h};
      break;
    }
    // A is split into parts equal columns. For kind 2, B is the middle third; kinds 7 and 9 take
    // the first or last column. For example, W=20 and kind 9 allow w from 1 to 5.
    case 2: case 7: case 9: {
      const int parts = kind == 9 ? 4 : 3, w = uni(1, W / parts), h = uni(1, H);
      A = {uni(0, W - parts * w), uni(0, H - h), parts * w, h};
      const int at = kind == 2 ? 1 : (second ? parts - 1 : 0);
      B = {A.x + at * w, A.y, w, h};
      break;
    }
    // The vertical counterpart of the previous case: A is split into parts equal rows and B is one
    // of them.
    case 3: case 8: case 10: {
      const int parts = kind == 10 ? 4 : 3, w = uni(1, W), h = uni(1, H / parts);
      A = {uni(0, W - w), uni(0, H - parts * h), w, parts * h};
      const int at = kind == 3 ? 1 : (second ? parts - 1 : 0);
      B = {A.x, A.y + at * h, w, h};
      break;
    }
    // Kind 5 has two equal, separate boxes in one of four arrangements drawn by mode.
    case 5: {
      const int w = uni(1, W / 2), h = uni(1, H / 2), mode = uni(0, 3);
      if (mode == 0) {  // same column, B lower
        A = {uni(0, W - w), uni(0, H - 2 * h), w, h};
        B = {A.x, uni(A.y + h, H - h), w, h};
      } else if (mode == 1) {  // same row
        A = {uni(0, W - 2 * w), uni(0, H - h), w, h};
        B = {uni(A.x + w, W - w), A.y, w, h};
      } else if (mode == 2) {  // corner to corner, B to the lower right
        A = {uni(0, W - 2 * w), uni(0, H - 2 * h), w, h};
        B = {A.x + w, A.y + h, w, h};
      } else {  // corner to corner, B to the lower left
        A = {uni(w, W - w), uni(0, H - 2 * h), w, h};
        B = {A.x - w, A.y + h, w, h};
      }
      break;
    }
    default: {  // 6: A w x h (not square), B its transpose below, touching corner to corner
      int w = uni(1, W / 2), h = uni(1, H / 2);
      // Forces a non-square A: w=h=4 becomes w=3, and w=h=1 becomes w=2.
      if (w == h) w = w > 1 ? w - 1 : w + 1;
      if (second) {  // lower right
        A = {uni(0, W - w - h), uni(0, H - h - w), w, h};
        B = {A.x + w, A.y + h, h, w};
      } else {  // lower left
        A = {uni(h, W - w), uni(0, H - h - w), w, h};
        B = {A.x - h, A.y + h, h, w};
      }
      break;
    }
  }
  // param0 is never positive and param1 is at least 1.
  f.param0 = -uni(0, 300000);
  f.param1 = uni(1, 300000);
  for (auto &v : f.lut) v = int16_t(uni(-32767, 32767));
  return f;
}

LutModel RandomLut(std::mt19937 &rng, int stages, int maxFeatures) {
  LutModel m;
  m.word0 = rng();
  for (int s = 0; s < stages; s++) {
    LutStage st;
    // 1 to maxFeatures features per stage, with kinds drawn 0 to 10 by modulo.
    const int n = 1 + int(rng() % uint32_t(maxFeatures));
    for (int i = 0; i < n; i++) st.features.push_back(RandomLutFeature(rng, int(rng() % 11), m.width, m.height));
    // The threshold lies between -20000n and 0.
    st.threshold = -int32_t(rng() % uint32_t(20000 * n + 1));
    m.stages.push_back(st);
  }
  return CanonicalLut(m);
}

// ---- Feature-base stump cascade tables ----

uint32_t StumpWorkingSize(const StumpModel &model) {
  size_t stumps = 0;
  for (const auto &st : model.stages) stumps += st.stumps.size();
  // Example: 2 stages and 5 stumps give 160 + 48 + 720 = 928.
  return uint32_t(160 + 24 * model.stages.size() + 144 * stumps);
}

// There is no word0. The stage count, width and height are one byte each, so they must fit in
// 0..255.
std::vector<uint8_t> WriteStump(const StumpModel &m) {
  std::vector<uint8_t> out;
  put32(out, StumpWorkingSize(m));
  out.push_back(uint8_t(m.stages.size()));
  out.push_back(uint8_t(m.width));
  out.push_back(uint8_t(m.height));
  // A 64-bit value is written as two little-endian words, low word first.
  auto put64 = [&](int64_t v) {
    put32(out, uint32_t(uint64_t(v)));
    put32(out, uint32_t(uint64_t(v) >> 32));
  };
  for (const auto &st : m.stages) {
    put32(out, uint32_t(st.stumps.size()));
    put64(st.threshold);
    for (const auto &c : st.stumps) {
      put64(c.leaf[0]);
      put64(c.leaf[1]);
      out.push_back(uint8_t(c.left));
      out.push_back(uint8_t(c.right));
      put32(out, uint32_t(c.threshold));
      out.push_back(uint8_t(c.tilted));
      out.push_back(uint8_t(c.rects));
      // A one-rectangle stump stores only its x byte, and a zero-rectangle stump stores none. Two
      // or three rectangles take five bytes each.
      if (c.rects == 1) out.push_back(uint8_t(c.rect[0].x));
      if (c.rects >= 2)
        for (int q = 0; q < c.rects; q++) {
          const auto &r = c.rect[size_t(q)];
          for (int v : {r.weight, r.x, r.y, r.w, r.h}) out.push_back(uint8_t(v));
        }
    }
  }
  return out;
}

bool ReadStump(const uint8_t *data, size_t size, StumpModel *out, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  size_t pos = 0;
  // Written as size - pos so that pos + n cannot overflow.
  auto need = [&](size_t n) { return size - pos >= n && pos <= size; };
  auto u8 = [&]() { return int(data[pos++]); };
  auto u32 = [&]() {
    uint32_t v = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 | uint32_t(data[pos + 3]) << 24;
    pos += 4;
    return v;
  };
  auto i64 = [&]() {
    uint64_t lo = u32(), hi = u32();
    return int64_t(lo | hi << 32);
  };
  // 7 bytes: the size word plus three single-byte fields.
  if (!need(7)) return fail("truncated header");
  StumpModel m;
  const uint32_t sizeWord = u32();
  const int stages = u8();
  m.width = u8();
  m.height = u8();
  if (stages < 1 || m.width < 3 || m.height < 3) return fail("bad header");
  for (int s = 0; s < stages; s++) {
    // 12 bytes: the classifier count and the 64-bit stage threshold.
    if (!need(12)) return fail("truncated stage " + std::to_string(s));
    StumpStage st;
    const uint32_t count = u32();
    st.threshold = i64();
    if (count > 4096) return fail("classifier count out of range");
    for (uint32_t i = 0; i < count; i++) {
      // 24 fixed bytes per stump: two leaves (16), left, right, threshold (4), tilted and the
      // rectangle count.
      if (!need(24)) return fail("truncated classifier in stage " + std::to_string(s));
      Stump c;
      c.leaf[0] = i64();
      c.leaf[1] = i64();
      c.left = u8();
      c.right = u8();
      c.threshold = int32_t(u32());
      c.tilted = u8();
      c.rects = u8();
      if (c.rects > 3) return fail("rectangle count out of range");
      if (c.rects == 1) {
        if (!need(1)) return fail("truncated rectangle");
        c.rect[0].x = u8();
      } else if (c.rects >= 2) {
        if (!need(size_t(5 * c.rects))) return fail("truncated rectangles");
        for (int q = 0; q < c.rects; q++) {
          auto &r = c.rect[size_t(q)];
          r.weight = u8(), r.x = u8(), r.y = u8(), r.w = u8(), r.h = u8();
          // The whole rectangle list must sit inside the window; a single-x stump has no box to
          // check.
          if (r.w < 1 || r.h < 1 || r.x + r.w > m.width || r.y + r.h > m.height) return fail("rectangle outside the window");
        }
      }
      st.stumps.push_back(c);
    }
    m.stages.push_back(std::move(st));
  }
  if (pos != size) return fail("trailing bytes: table declares " + std::to_string(pos) + " of " + std::to_string(size));
  // Checked after the parse, because the expected size word depends on the stage and stump counts
  // read. For example, 1 stage with 3 stumps must carry 160 + 24 + 432 = 616.
  if (sizeWord != StumpWorkingSize(m)) return fail("size word does not match the structure");
  *out = std::move(m);
  return true;
}

std::string DescribeStump(const StumpModel &m) {
  std::ostringstream o;
  size_t stumps = 0, three = 0;
  for (const auto &st : m.stages)
    for (const auto &c : st.stumps) {
      stumps++;
      three += c.rects == 3;
    }
  o << "stump cascade: window " << m.width << "x" << m.height << ", " << m.stages.size() << " stages, " << stumps
    << " classifiers (" << stumps - three << " with up to two rectangles, " << three << " with three), size word "
    << StumpWorkingSize(m) << ", " << WriteStump(m).size() << " bytes\n";
  for (size_t s = 0; s < m.stages.size(); s++)
    o << "  stage " << s << ": " << m.stages[s].stumps.size() << " classifiers, threshold "
      << double(m.stages[s].threshold) / double(int64_t(1) << 40) << "\n";
  return o.str();
}

StumpModel RandomStump(std::mt19937 &rng, int stages, int maxStumps, int W, int H) {
  // Same empty-range rule as in RandomLutFeature: hi < lo yields lo.
  auto uni = [&](int lo, int hi) { return hi < lo ? lo : lo + int(rng() % uint32_t(hi - lo + 1)); };
  StumpModel m;
  m.width = W;
  m.height = H;
  const int64_t one = int64_t(1) << 40;
  for (int s = 0; s < stages; s++) {
    StumpStage st;
    const int n = uni(1, maxStumps);
    for (int i = 0; i < n; i++) {
      Stump c;
      // Stage 0 always uses two rectangles; later stages use three one time in four.
      c.rects = (s == 0 || rng() % 4) ? 2 : 3;
      // A whole rectangle and one or two inner ones, as the trained features are laid out.
      auto &A = c.rect[0];
      // The whole rectangle, marked with weight byte 0xFF, is at least 2x2 and inside the window.
      A = {0xFF, uni(0, W - 2), uni(0, H - 2), 0, 0};
      A.w = uni(2, W - A.x);
      A.h = uni(2, H - A.y);
      for (int q = 1; q < c.rects; q++) {
        auto &r = c.rect[size_t(q)];
        r.weight = rng() % 2 ? 2 : 3;
        // Inner rectangles start inside A and are sized so they end inside A.
        r.x = uni(A.x, A.x + A.w - 1);
        r.y = uni(A.y, A.y + A.h - 1);
        r.w = uni(1, A.x + A.w - r.x);
        r.h = uni(1, A.y + A.h - r.y);
      }
      c.threshold = int32_t(uni(-1 << 28, 1 << 28));
      // Leaves are multiples of one/1000 between -1.0 and 1.0 in 40-bit fixed point.
      c.leaf[0] = int64_t(uni(-1000, 1000)) * (one / 1000);
      c.leaf[1] = int64_t(uni(-1000, 1000)) * (one / 1000);
      st.stumps.push_back(c);
    }
    // The threshold lies between -n/2 and 0; for example n=4 can reach -2.0.
    st.threshold = -int64_t(uni(0, 500 * n)) * (one / 1000);
    m.stages.push_back(st);
  }
  return m;
}

// ---- Eye-centre LUT cascade tables ----

EyeModel CanonicalEye(const EyeModel &model) {
  // A stable sort by kind, the order WriteEye emits and ReadEye rebuilds.
  EyeModel m = model;
  for (auto &st : m.stages)
    std::stable_sort(st.features.begin(), st.features.end(),
                     [](const EyeFeature &a, const EyeFeature &b) { return a.kind < b.kind; });
  return m;
}

// The same layout idea as WriteLut, but kinds 1..11 are counted at index kind-1. Each feature
// carries its rectangles, all 48 LUT words, offset and scale. There is no child form.
std::vector<uint8_t> WriteEye(const EyeModel &model) {
  const EyeModel m = CanonicalEye(model);
  std::vector<uint8_t> out;
  put32(out, m.word0);
  put32(out, uint32_t(m.stages.size()));
  put32(out, uint32_t(m.width));
  put32(out, uint32_t(m.height));
  for (const auto &st : m.stages) {
    int counts[11] = {};
    for (const auto &f : st.features) counts[f.kind - 1]++;
    put32(out, uint32_t(st.features.size()));
    for (int c : counts) put32(out, uint32_t(c));
    put32(out, uint32_t(st.threshold));
    for (const auto &f : st.features) {
      // Kind 5 stores three rectangles; every other kind stores two.
      for (int r = 0; r < (f.kind == 5 ? 3 : 2); r++) put32(out, pack_box(f.rects[size_t(r)]));
      for (int32_t v : f.lut) put32(out, uint32_t(v));
      put32(out, uint32_t(f.offset));
      put32(out, uint32_t(f.scale));
    }
  }
  return out;
}

bool ReadEye(const uint8_t *data, size_t size, EyeModel *out, std::string *error) {
  auto fail = [&](const std::string &why) {
    if (error) *error = why;
    return false;
  };
  Reader r{data, size};
  EyeModel m;
  m.word0 = uint32_t(r.i32());
  const int32_t stages = r.i32();
  m.width = r.i32();
  m.height = r.i32();
  if (!r.ok) return fail("truncated header");
  // Width and height are also capped at 255 because boxes store their fields in single bytes.
  if (stages < 1 || stages > 64 || m.width < 3 || m.height < 3 || m.width > 255 || m.height > 255) return fail("bad header");
  for (int32_t s = 0; s < stages; s++) {
    EyeStage st;
    const int32_t n = r.i32();
    int32_t counts[11];
    int64_t sum = 0;
    for (auto &c : counts) {
      c = r.i32();
      sum += c;
    }
    st.threshold = r.i32();
    if (!r.ok) return fail("truncated stage head " + std::to_string(s));
    for (int32_t c : counts)
      if (c < 0) return fail("negative count in stage " + std::to_string(s));
    if (n < 0 || n > 4096 || sum != n) return fail("inconsistent counts in stage " + std::to_string(s));
    for (int kind = 1; kind <= 11; kind++)
      for (int i = 0; i < counts[kind - 1]; i++) {
        EyeFeature f;
        f.kind = kind;
        for (int q = 0; q < (kind == 5 ? 3 : 2); q++) {
          f.rects[size_t(q)] = unpack_box(uint32_t(r.i32()));
          const Box &b = f.rects[size_t(q)];
          // The r.ok guard lets a truncated read (which unpacks as an empty box) report truncation
          // rather than a bad rectangle.
          if (r.ok && (b.w < 1 || b.h < 1 || b.x + b.w > m.width || b.y + b.h > m.height))
            return fail("rectangle outside the window in stage " + std::to_string(s));
        }
        for (auto &v : f.lut) v = r.i32();
        f.offset = r.i32();
        f.scale = r.i32();
        if (!r.ok) return fail("truncated feature in stage " + std::to_string(s));
        st.features.push_back(f);
      }
    m.stages.push_back(std::move(st));
  }
  // The buffer must be consumed exactly; extra bytes are reported with both lengths.
  if (r.pos != size) return fail("trailing bytes: table declares " + std::to_string(r.pos) + " of " + std::to_string(size));
  *out = std::move(m);
  return true;
}

std::string DescribeEye(const EyeModel &m) {
  std::ostringstream o;
  size_t features = 0;
  for (const auto &st : m.stages) features += st.features.size();
  o << "eye LUT cascade: window " << m.width << "x" << m.height << ", " << m.stages.size() << " stages, " << features
    << " features, " << WriteEye(m).size() << " bytes\n";
  for (size_t s = 0; s < m.stages.size(); s++) {
    int counts[11] = {};
    // Per-stage kind counts use kind-1, the same indexing as WriteEye.
    for (const auto &f : m.stages[s].features) counts[f.kind - 1]++;
    o << "  stage " << s << ": kinds";
    for (int c : counts) o << " " << c;
    o << ", threshold " << m.stages[s].threshold << "\n";
  }
  return o.str();
}

EyeModel RandomEye(std::mt19937 &rng, int stages, int maxFeatures) {
  EyeModel m;
  m.word0 = rng();
  for (int s = 0; s < stages; s++) {
    EyeStage st;
    const int n = 1 + int(rng() % uint32_t(maxFeatures));
    for (int i = 0; i < n; i++) {
      // LUT kind k becomes eye kind k+1, so LUT kind 4's three rectangles land on eye kind 5.
      const LutFeature g = RandomLutFeature(rng, int(rng() % 11), m.width, m.height);
      EyeFeature f;
      f.kind = g.kind + 1;
      f.rects = g.rects;
      // One feature in four has its second rectangle reshaped.
      if (rng() % 4 == 0) {  // the other geometry case of the kind
        Box &b = f.rects[1];
        const int k = f.kind;
        // For kinds 1, 3, 8 and 10, B is made one row shorter when it is taller than 1.
        if ((k == 1 || k == 3 || k == 8 || k == 10) && b.h > 1) b.h -= 1;
        // For kinds 2, 4, 9 and 11, when the test allows it, B takes A's top and full height.
        if ((k == 2 || k == 4 || k == 9 || k == 11) && b.y + f.rects[0].h <= m.height && f.rects[0].w >= 3) {
          b.h = f.rects[0].h;
          b.y = f.rects[0].y;
        }
      }
      // LUT values lie in -35791394 to 35791394.
      for (auto &v : f.lut) v = int32_t(rng() % 71582789) - 35791394;
      f.offset = -int32_t(rng() % 300000);
      f.scale = 1 + int32_t(rng() % 300000);
      st.features.push_back(f);
    }
    // The stage threshold lies between -9000000n and 0.
    st.threshold = -int32_t(rng() % uint32_t(9000000 * n + 1));
    m.stages.push_back(st);
  }
  return CanonicalEye(m);
}

}  // namespace cascade
