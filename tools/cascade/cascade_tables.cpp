// Writers, readers and mirror derivation of the cascade model tables.
#include "cascade_tables.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace cascade {

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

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

uint16_t pack_sample(const SparseSample &s) { return uint16_t((s.x & 31) | (s.y & 31) << 5 | (s.level & 63) << 10); }

size_t group_of(size_t samples) { return samples / 2 - 1; }

}  // namespace

SparseModel CanonicalSparse(const SparseModel &model) {
  SparseModel m = model;
  for (auto &st : m.stages)
    std::stable_sort(st.features.begin(), st.features.end(),
                     [](const SparseFeature &a, const SparseFeature &b) { return a.samples.size() < b.samples.size(); });
  return m;
}

std::vector<uint8_t> WriteSparse(const SparseModel &model, bool child) {
  const SparseModel m = CanonicalSparse(model);
  std::vector<uint8_t> out;
  put32(out, m.word0);
  put32(out, uint32_t(m.stages.size()));
  put32(out, uint32_t(m.width));
  put32(out, uint32_t(m.height));
  for (const auto &st : m.stages) {
    int counts[4] = {0, 0, 0, 0};
    for (const auto &f : st.features) counts[group_of(f.samples.size())]++;
    put32(out, uint32_t(st.features.size()));
    put32(out, uint32_t(st.threshold));
    for (int c : counts) put32(out, uint32_t(c));
    std::vector<uint16_t> samples;
    for (const auto &f : st.features)
      for (const auto &s : f.samples) samples.push_back(pack_sample(s));
    for (size_t i = 0; i < samples.size(); i += 2) put32(out, uint32_t(samples[i]) | uint32_t(samples[i + 1]) << 16);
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
  if (parent && (size_t(stages) != parent->stages.size() || m.width != parent->width)) return fail("differs from parent");
  for (int32_t s = 0; s < stages; s++) {
    SparseStage st;
    const int32_t n = r.i32();
    st.threshold = r.i32();
    int32_t counts[4];
    for (auto &c : counts) c = r.i32();
    if (!r.ok) return fail("truncated stage head " + std::to_string(s));
    if (n < 0 || n > 4096 || counts[0] < 0 || counts[1] < 0 || counts[2] < 0 || counts[3] < 0 ||
        int64_t(counts[0]) + counts[1] + counts[2] + counts[3] != n)
      return fail("inconsistent counts in stage " + std::to_string(s));
    if (parent && parent->stages[size_t(s)].features.size() != size_t(n)) return fail("feature count differs from parent");
    std::vector<uint16_t> samples;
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
          SparseSample smp{v & 31, (v >> 5) & 31, v >> 10};
          if (smp.level > 3 || smp.x + (1 << smp.level) > m.width || smp.y + (1 << smp.level) > m.height)
            return fail("sample outside the window in stage " + std::to_string(s));
          f.samples.push_back(smp);
        }
        st.features.push_back(f);
      }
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
  if (r.pos != size) return fail("trailing bytes: table declares " + std::to_string(r.pos) + " of " + std::to_string(size));
  *out = std::move(m);
  return true;
}

SparseModel MirrorSparse(const SparseModel &parent) {
  SparseModel m = CanonicalSparse(parent);
  for (auto &st : m.stages)
    for (auto &f : st.features)
      for (auto &s : f.samples) s.x = m.width - s.x - (1 << s.level);
  return m;
}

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

SparseModel RandomSparse(std::mt19937 &rng, int stages, int maxFeatures) {
  SparseModel m;
  m.word0 = rng();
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
    st.threshold = uni(-40000 * n / 10, 40000 * n / 10);
    m.stages.push_back(st);
  }
  return CanonicalSparse(m);
}

// ---- LUT Haar tables ----

namespace {

uint32_t pack_box(const Box &b) { return uint32_t(b.x) | uint32_t(b.y) << 8 | uint32_t(b.w) << 16 | uint32_t(b.h) << 24; }
Box unpack_box(uint32_t v) { return {int(v & 255), int((v >> 8) & 255), int((v >> 16) & 255), int(v >> 24)}; }
int rects_of(int kind) { return kind == 4 ? 3 : 2; }
bool group_a(int kind) { return kind == 0 || kind == 4; }

}  // namespace

LutModel CanonicalLut(const LutModel &model) {
  LutModel m = model;
  for (auto &st : m.stages)
    std::stable_sort(st.features.begin(), st.features.end(),
                     [](const LutFeature &a, const LutFeature &b) { return a.kind < b.kind; });
  return m;
}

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
    for (int kind = 0; kind < 11; kind++)
      for (int i = 0; i < counts[kind]; i++) {
        LutFeature f;
        f.kind = kind;
        for (int q = 0; q < rects_of(kind); q++) {
          f.rects[size_t(q)] = unpack_box(uint32_t(r.i32()));
          const Box &b = f.rects[size_t(q)];
          if (b.w < 1 || b.h < 1 || b.x + b.w > m.width || b.y + b.h > m.height)
            return fail("rectangle outside the window in stage " + std::to_string(s));
        }
        f.param0 = r.i32();
        f.param1 = r.i32();
        st.features.push_back(f);
      }
    if (!r.ok) return fail("truncated features in stage " + std::to_string(s));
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
      const int ax = W - A.x - A.w;
      if (f.kind == 0) {
        A.x = ax;
        f.rects[1].x = ax;  // the left half of the mirrored whole
      } else if (f.kind == 4) {
        A.x = ax;
        f.rects[1].x = ax;                  // top-left quarter
        f.rects[2].x = ax + f.rects[1].w;   // bottom-right quarter
      } else {
        for (int q = 0; q < rects_of(f.kind); q++) f.rects[size_t(q)].x = W - f.rects[size_t(q)].x - f.rects[size_t(q)].w;
      }
      if (group_a(f.kind)) {  // the value changes sign: mirror the binning so the bin stays
        f.param0 = int32_t(1u - uint32_t(f.param0));
        f.param1 = int32_t(0u - uint32_t(f.param1));
      }
    }
  return m;
}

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
  auto uni = [&](int lo, int hi) { return hi < lo ? lo : lo + int(rng() % uint32_t(hi - lo + 1)); };
  LutFeature f;
  f.kind = kind;
  Box &A = f.rects[0], &B = f.rects[1], &C = f.rects[2];
  const bool second = rng() & 1;
  switch (kind) {
    case 0: case 4: {
      const int w = uni(1, W / 2), h = kind == 4 ? uni(1, H / 2) : uni(1, H);
      A = {uni(0, W - 2 * w), uni(0, H - (kind == 4 ? 2 * h : h)), 2 * w, kind == 4 ? 2 * h : h};
      B = {A.x, A.y, w, h};
      if (kind == 4) C = {A.x + w, A.y + h, w, h};
      break;
    }
    case 1: {
      const int w = uni(1, W), h = uni(1, H / 2);
      A = {uni(0, W - w), uni(0, H - 2 * h), w, 2 * h};
      B = {A.x, A.y, w, h};
      break;
    }
    case 2: case 7: case 9: {
      const int parts = kind == 9 ? 4 : 3, w = uni(1, W / parts), h = uni(1, H);
      A = {uni(0, W - parts * w), uni(0, H - h), parts * w, h};
      const int at = kind == 2 ? 1 : (second ? parts - 1 : 0);
      B = {A.x + at * w, A.y, w, h};
      break;
    }
    case 3: case 8: case 10: {
      const int parts = kind == 10 ? 4 : 3, w = uni(1, W), h = uni(1, H / parts);
      A = {uni(0, W - w), uni(0, H - parts * h), w, parts * h};
      const int at = kind == 3 ? 1 : (second ? parts - 1 : 0);
      B = {A.x, A.y + at * h, w, h};
      break;
    }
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
    const int n = 1 + int(rng() % uint32_t(maxFeatures));
    for (int i = 0; i < n; i++) st.features.push_back(RandomLutFeature(rng, int(rng() % 11), m.width, m.height));
    st.threshold = -int32_t(rng() % uint32_t(20000 * n + 1));
    m.stages.push_back(st);
  }
  return CanonicalLut(m);
}

}  // namespace cascade
