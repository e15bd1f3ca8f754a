// The compiled-in cascade tables: each loads through the library's loader, reads back with the
// table reader, carries trained values, and the cascades accept the bundled sample faces (decoded
// with the library's own JPEG and PNG decoders) while rejecting most windows of other content.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cascade_tables.h"
#include "codec/jpeg_test_util.h"
#include "fd_cascade.h"
#include "fb_eye.h"
#include "fb_feature.h"
#include "fb_core.h"
#include "fb_haar.h"
#include "fb_imgproc.h"
#include "fd_image.h"
#include "png_bmp/png_util.h"
#include "sp_models.h"

namespace {

enum Family { kLut, kSparse, kStumps, kEye, kPart };  // kPart: stump layout, 18 x 13 nose / mouth windows

struct Table {
  const char *name;
  Family family;
  const MByte *bytes;
  MLong size;
  const char *parent;  // mirror tables: the parent's name
  double roll;         // faces of the view appear rolled by this many degrees (turned views: NAN)
};

const std::vector<Table> &Tables() {
  static const std::vector<Table> t = {
      {"afFaceModelTable", kLut, afFaceModelTable, afFaceModelTable_bytes, nullptr, 0},
      {"afFaceModelTableRoll30", kLut, afFaceModelTableRoll30, afFaceModelTableRoll30_bytes, nullptr, 30},
      {"afFaceModelTableRolln30", kLut, afFaceModelTableRolln30, afFaceModelTableRolln30_bytes,
       "afFaceModelTableRoll30", -30},
      {"afFaceModelTableyaw60", kLut, afFaceModelTableyaw60, afFaceModelTableyaw60_bytes, nullptr, NAN},
      {"afFaceModelTableyawn60", kLut, afFaceModelTableyawn60, afFaceModelTableyawn60_bytes, "afFaceModelTableyaw60",
       NAN},
      {"afSmallFaceSparseModelTable", kSparse, afSmallFaceSparseModelTable, afSmallFaceSparseModelTable_bytes,
       nullptr, 0},
      {"afFaceSparseModelTableyaw60", kSparse, afFaceSparseModelTableyaw60, afFaceSparseModelTableyaw60_bytes, nullptr,
       NAN},
      {"afFaceSparseModelTableyawn60", kSparse, afFaceSparseModelTableyawn60, afFaceSparseModelTableyawn60_bytes,
       "afFaceSparseModelTableyaw60", NAN},
      {"afFaceSparseModelTableRoll30", kSparse, afFaceSparseModelTableRoll30, afFaceSparseModelTableRoll30_bytes,
       nullptr, 30},
      {"afFaceSparseModelTableRolln30", kSparse, afFaceSparseModelTableRolln30, afFaceSparseModelTableRolln30_bytes,
       "afFaceSparseModelTableRoll30", -30},
      {"afFaceModel", kStumps, afFaceModel, afFaceModel_bytes, nullptr, 0},
      {"cascade_open_eye_jollybase", kEye, cascade_open_eye_jollybase, cascade_open_eye_jollybase_bytes, nullptr, NAN},
      {"afNoseModel", kPart, afNoseModel, afNoseModel_bytes, nullptr, 0},
      {"afMouthModel", kPart, afMouthModel, afMouthModel_bytes, nullptr, 0},
  };
  return t;
}

const Table *Find(const char *name) {
  for (const Table &t : Tables())
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

TEST(ModelTables, LoadReadBackAndCarryTrainedValues) {
  for (const Table &t : Tables()) {
    SCOPED_TRACE(t.name);
    ASSERT_GT(t.size, 16);
    if (t.family != kStumps && t.family != kPart) {
      ASSERT_EQ(reinterpret_cast<uintptr_t>(t.bytes) % 4, 0u);
    }
    const Table *parent = t.parent ? Find(t.parent) : nullptr;
    const auto *data = reinterpret_cast<const uint8_t *>(t.bytes);
    std::string why;
    if (t.family == kLut) {
      LutHaarCascade *p = nullptr, *c = nullptr;
      cascade::LutModel pm, m;
      if (parent) {
        ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, parent->bytes, parent->size, 5, &p), MOK);
        ASSERT_TRUE(cascade::ReadLut(reinterpret_cast<const uint8_t *>(parent->bytes), size_t(parent->size), nullptr,
                                     &pm, &why));
      }
      ASSERT_EQ(fpaf_LoadLUTHidCascade(nullptr, p, t.bytes, t.size, 5, &c), MOK);
      // One word short or long: the loader refuses, so the length it checks is the real one.
      LutHaarCascade *bad = nullptr;
      EXPECT_NE(fpaf_LoadLUTHidCascade(nullptr, p, t.bytes, t.size - 4, 5, &bad), MOK);
      ASSERT_TRUE(cascade::ReadLut(data, size_t(t.size), parent ? &pm : nullptr, &m, &why)) << why;
      EXPECT_EQ(cascade::WriteLut(m, parent != nullptr).size(), size_t(t.size));
      int nonzero = 0, features = 0;
      for (const auto &st : m.stages)
        for (const auto &f : st.features) {
          features++;
          for (int16_t v : f.lut) nonzero += v != 0;
          EXPECT_NE(f.param1, 0);
        }
      EXPECT_GT(features, 0);
      EXPECT_GT(nonzero, features);  // every stump or LUT has at least one non-zero bin on average
      EXPECT_EQ(c->stageCount, MLong(m.stages.size()));
      fpaf_ReleaseLUTHidCascade(&c, nullptr);
      fpaf_ReleaseLUTHidCascade(&p, nullptr);
    } else if (t.family == kEye) {
      EyeLutCascade *c = nullptr;
      ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.bytes, t.size, 3, &c), MOK);
      EyeLutCascade *bad = nullptr;
      EXPECT_NE(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, t.bytes, t.size - 4, 3, &bad), MOK);
      int features = 0, split = 0;
      for (MLong s = 0; s < c->stageCount; s++)
        for (MLong i = 0; i < c->stages[s].n; i++, features++)
          split += c->stages[s].features[i].lut[0] != c->stages[s].features[i].lut[47];
      EXPECT_GT(features, 0);
      EXPECT_EQ(split, features);  // every feature's table tells its two sides apart
      JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
    } else if (t.family == kStumps || t.family == kPart) {
      FbHaarCascade *c = nullptr;
      ASSERT_EQ(zmjb_LoadHidCascade(nullptr, t.bytes, t.size, &c), MOK);
      FbHaarCascade *bad = nullptr;
      EXPECT_NE(zmjb_LoadHidCascade(nullptr, t.bytes, t.size - 1, &bad), MOK);
      EXPECT_EQ(c->stageCount, MLong(t.bytes[4]));
      int nonzero = 0, classifiers = 0;
      for (MLong s = 0; s < c->stageCount; s++)
        for (MLong i = 0; i < c->stages[s].count; i++, classifiers++)
          nonzero += c->stages[s].classifiers[i].leaf[0] != c->stages[s].classifiers[i].leaf[1];
      EXPECT_GT(classifiers, 0);
      EXPECT_EQ(nonzero, classifiers);  // every stump tells its two sides apart
      // The size word describes the 32-bit working cascade: header, stage and classifier records.
      const uint32_t word = uint32_t(t.bytes[0]) | uint32_t(t.bytes[1]) << 8 | uint32_t(t.bytes[2]) << 16 |
                            uint32_t(t.bytes[3]) << 24;
      EXPECT_EQ(word, uint32_t(160 + 24 * c->stageCount + 144 * classifiers));
      zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
    } else {
      SparseCascade *p = nullptr, *c = nullptr;
      cascade::SparseModel pm, m;
      if (parent) {
        ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, parent->bytes, parent->size, 5, &p), MOK);
        ASSERT_TRUE(cascade::ReadSparse(reinterpret_cast<const uint8_t *>(parent->bytes), size_t(parent->size),
                                        nullptr, &pm, &why));
      }
      ASSERT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, p, t.bytes, t.size, 5, &c), MOK);
      SparseCascade *bad = nullptr;
      EXPECT_NE(fpaf_LoadLUTHidSparseCascade(nullptr, p, t.bytes, t.size - 4, 5, &bad), MOK);
      ASSERT_TRUE(cascade::ReadSparse(data, size_t(t.size), parent ? &pm : nullptr, &m, &why)) << why;
      EXPECT_EQ(cascade::WriteSparse(m, parent != nullptr).size(), size_t(t.size));
      int nonzero = 0, features = 0;
      for (const auto &st : m.stages)
        for (const auto &f : st.features) {
          features++;
          for (int16_t v : f.lut) nonzero += v != 0;
          for (const auto &smp : f.samples) {
            EXPECT_LE(smp.x + (1 << smp.level), 20);
            EXPECT_LE(smp.y + (1 << smp.level), 20);
          }
        }
      EXPECT_GT(features, 0);
      EXPECT_GT(nonzero, features);
      fpaf_ReleaseSparseCascade(&c, nullptr);
      fpaf_ReleaseSparseCascade(&p, nullptr);
    }
  }
}

// ---- Sample faces ----

struct Grey {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Grey Decode(const std::string &path) {
  Grey g;
  const std::vector<uint8_t> bytes = ReadFile(path);
  if (path.size() > 4 && path.substr(path.size() - 4) == ".png") {
    pngtest::Decoded d = pngtest::decode(bytes, AMC_PNG_OUT_RGB24);
    if (!d.ok()) return g;
    g.w = int(d.width), g.h = int(d.height);
    g.px.resize(size_t(g.w) * size_t(g.h));
    for (size_t i = 0; i < g.px.size(); i++) {
      const uint8_t *p = &d.pixels[3 * i];
      g.px[i] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
  } else {
    jt::Decoded d = jt::DecodeAll(std::vector<MByte>(bytes.begin(), bytes.end()));
    if (d.create != 0 || d.decode != 0 || d.planes.empty()) return g;
    g.w = int(d.planes[0].w), g.h = int(d.planes[0].h);  // the luma plane is the grey image
    g.px = d.planes[0].px;
  }
  return g;
}

// The face boxes of a sample's label file ([left, top, right, bottom] of each face).
std::vector<std::array<int, 4>> Boxes(const std::string &json) {
  std::vector<std::array<int, 4>> out;
  for (size_t at = json.find("\"box\""); at != std::string::npos; at = json.find("\"box\"", at + 1)) {
    std::array<int, 4> b{};
    if (std::sscanf(json.c_str() + at, "\"box\" : [ %d , %d , %d , %d ]", &b[0], &b[1], &b[2], &b[3]) == 4 ||
        std::sscanf(json.c_str() + at, "\"box\":[%d,%d,%d,%d]", &b[0], &b[1], &b[2], &b[3]) == 4)
      out.push_back(b);
  }
  return out;
}

// The first face's 95 contour points: the numbers after "contour95", taken in pairs.
std::vector<std::array<double, 2>> Contour(const std::string &json) {
  std::vector<std::array<double, 2>> out;
  size_t at = json.find("\"contour95\"");
  if (at == std::string::npos) return out;
  const char *p = json.c_str() + at + 11;
  std::vector<double> v;
  while (*p != 0 && v.size() < 190) {
    if ((*p >= '0' && *p <= '9') || *p == '-') {
      char *end = nullptr;
      v.push_back(std::strtod(p, &end));
      p = end;
    } else {
      p++;
    }
  }
  for (size_t i = 0; i + 1 < v.size(); i += 2) out.push_back({v[i], v[i + 1]});
  return out;
}

// A 20 x 20 window centred on (cx, cy), side `side`, showing the picture turned by `roll`
// degrees: window pixel (u, v) reads the picture at centre + R(-roll) (u - 10, v - 10) * side / 20,
// bilinear, 2 x 2 samples per pixel.
std::vector<uint8_t> Window(const Grey &g, double cx, double cy, double side, double roll = 0) {
  std::vector<uint8_t> w(400);
  const double k = side / 20, a = -roll * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
  auto at = [&](double x, double y) {
    x = std::clamp(x, 0.0, double(g.w - 1));
    y = std::clamp(y, 0.0, double(g.h - 1));
    const int x0 = std::min(int(x), g.w - 2), y0 = std::min(int(y), g.h - 2);
    const double fx = x - x0, fy = y - y0;
    auto p = [&](int xx, int yy) { return double(g.px[size_t(yy) * size_t(g.w) + size_t(xx)]); };
    return (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) + (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy;
  };
  for (int v = 0; v < 20; v++)
    for (int u = 0; u < 20; u++) {
      double s = 0;
      for (int sy = 0; sy < 2; sy++)
        for (int sx = 0; sx < 2; sx++) {
          const double du = (u + 0.25 + 0.5 * sx - 10) * k, dv = (v + 0.25 + 0.5 * sy - 10) * k;
          s += at(cx + ca * du - sa * dv - 0.5, cy + sa * du + ca * dv - 0.5);
        }
      w[size_t(v) * 20 + size_t(u)] = uint8_t(s / 4 + 0.5);
    }
  return w;
}

// One table run on 20 x 20 windows through the library's engines, as the detector sets them up:
// sparse cascades over level images (the frontal one without its last two stages), LUT Haar
// cascades over the window's integral at scale 1.0, the feature base's stumps at scale 1.0.
class Runner {
 public:
  explicit Runner(const Table &t) : t_(t) {
    const Table *p = t.parent ? Find(t.parent) : nullptr;
    if (t.family == kSparse) {
      if (p) {
        EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, p->bytes, p->size, 5, &sparseParent_), MOK);
      }
      EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, sparseParent_, t.bytes, t.size, 5, &sparse_), MOK);
      if (sparse_ == nullptr) return;
      if (std::strcmp(t.name, "afSmallFaceSparseModelTable") == 0 && sparse_->stageCount > 2) sparse_->stageCount -= 2;
      for (int l = 0; l < 4; l++) lv_[l] = {AF_IMAGE_TAG, 20, 20, AF_DEPTH_8U, 1, 20, planes_.data() + l * 400};
      s16_ = {AF_IMAGE_TAG, 512, 21, AF_DEPTH_16S, 1, 1024, reinterpret_cast<MByte *>(sum16_.data())};
      sqs_ = {AF_IMAGE_TAG, 512, 21, AF_DEPTH_32S, 1, 2048, reinterpret_cast<MByte *>(sqs_data_.data())};
      EXPECT_EQ(afInitialSparseCascade_32shift(sparse_, nullptr, &sqs_, &s16_, lv_, 0), MOK);
      EXPECT_EQ(afSetImagesForSparseClassifierCascade(sparse_, 0, 1.0), MOK);
      ready_ = true;
    } else if (t.family == kLut) {
      if (p) {
        EXPECT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, p->bytes, p->size, 5, &lutParent_), MOK);
      }
      EXPECT_EQ(fpaf_LoadLUTHidCascade(nullptr, lutParent_, t.bytes, t.size, 5, &lut_), MOK);
      if (lut_ == nullptr) return;
      sum_ = {AF_IMAGE_TAG, 23, 23, AF_DEPTH_32S, 1, 92, reinterpret_cast<MByte *>(sum_data_.data())};
      sq_ = {AF_IMAGE_TAG, 23, 23, AF_DEPTH_32S, 1, 92, reinterpret_cast<MByte *>(sq_data_.data())};
      EXPECT_EQ(fpaf_afInitialCascade(lut_, &sum_, &sq_, nullptr), MOK);
      EXPECT_EQ(afSetImagesForHaarClassifierCascade(lut_, 0, 1.0), MOK);
      ready_ = true;
    } else {
      EXPECT_EQ(zmjb_LoadHidCascade(nullptr, t.bytes, t.size, &fb_), MOK);
      if (fb_ == nullptr) return;
      sum_ = {AF_IMAGE_TAG, 23, 23, AF_DEPTH_32S, 1, 92, reinterpret_cast<MByte *>(sum_data_.data())};
      sq_ = {AF_IMAGE_TAG, 23, 23, AF_DEPTH_32S, 1, 92, reinterpret_cast<MByte *>(sq_data_.data())};
      EXPECT_EQ(zmjb_afSetImagesForHaarClassifierCascade(fb_, &sum_, &sq_, 1.0, 0), MOK);
      ready_ = true;
    }
  }
  ~Runner() {
    fpaf_ReleaseSparseCascade(&sparse_, nullptr);
    fpaf_ReleaseSparseCascade(&sparseParent_, nullptr);
    fpaf_ReleaseLUTHidCascade(&lut_, nullptr);
    fpaf_ReleaseLUTHidCascade(&lutParent_, nullptr);
    zmjb_afReleaseHidHaarClassifierCascade(&fb_, nullptr);
  }
  bool ready() const { return ready_; }

  bool Accepts(const std::vector<uint8_t> &w) { return Reached(w) == StageCount(); }
  MLong StageCount() const {
    return sparse_ ? sparse_->stageCount : (lut_ ? lut_->stageCount : (fb_ ? fb_->stageCount : 0));
  }
  // Stages the window passes (the stage count when it passes them all).
  int Reached(const std::vector<uint8_t> &w) {
    if (t_.family == kSparse) {
      std::memcpy(planes_.data(), w.data(), 400);
      iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(planes_.data(), 20, reinterpret_cast<MWord *>(sum16_.data()),
                                                    1024, sqs_data_.data(), 2048, 20, 20);
      AfImage *lvp[4] = {&lv_[0], &lv_[1], &lv_[2], &lv_[3]};
      if (fpaf_BuildBoxMeanLevels(lvp, &s16_) != MOK) return false;
      SparseCandidate cand = {0, 0};
      fpaf_ComputeSparseInvVar_32shift(sparse_, 4, &cand, 1);
      MLong conf = 0;
      const MLong r = runSparseClassifier_32shift(sparse_, &cand, 1, &conf, 0);
      return r > 0 ? int(sparse_->stageCount) : int(-r);
    }
    // A 22 x 22 picture holding the window at its origin, and its integrals.
    for (int y = 0; y <= 22; y++)
      for (int x = 0; x <= 22; x++) {
        int32_t s = 0, q = 0;
        if (x > 0 && y > 0) {
          const int v = x <= 20 && y <= 20 ? w[size_t(y - 1) * 20 + size_t(x - 1)] : 0;
          s = v + sum_data_[(y - 1) * 23 + x] + sum_data_[y * 23 + x - 1] - sum_data_[(y - 1) * 23 + x - 1];
          q = v * v + sq_data_[(y - 1) * 23 + x] + sq_data_[y * 23 + x - 1] - sq_data_[(y - 1) * 23 + x - 1];
        }
        sum_data_[y * 23 + x] = s;
        sq_data_[y * 23 + x] = q;
      }
    if (t_.family == kLut) {
      MLong conf = 0;
      const MLong r = afRunLUTHaarClassifierCascade(lut_, 0, 0, 1, 4, &conf);
      return r > 0 ? int(lut_->stageCount) : int(-r);
    }
    const MLong r = zmjb_afRunHaarClassifierCascadeSimple(fb_, 0, 0, 0);
    return r > 0 ? int(fb_->stageCount) : 0;
  }

 private:
  const Table &t_;
  bool ready_ = false;
  SparseCascade *sparse_ = nullptr, *sparseParent_ = nullptr;
  LutHaarCascade *lut_ = nullptr, *lutParent_ = nullptr;
  FbHaarCascade *fb_ = nullptr;
  std::vector<uint8_t> planes_ = std::vector<uint8_t>(1600);
  std::vector<int16_t> sum16_ = std::vector<int16_t>(512 * 24);
  std::vector<uint32_t> sqs_data_ = std::vector<uint32_t>(512 * 28);
  std::vector<int32_t> sum_data_ = std::vector<int32_t>(23 * 23), sq_data_ = std::vector<int32_t>(23 * 23);
  AfImage lv_[4], s16_, sqs_, sum_, sq_;
};

struct Sample {
  Grey g;
  std::vector<std::array<int, 4>> boxes;
  std::vector<std::array<double, 2>> contour;  // the first face's 95 contour points
};


std::vector<Sample> LoadSamples() {
  const std::string dir = std::string(SP_SOURCE_DIR) + "/samples/";
  std::vector<Sample> out;
  for (const char *name : {"astronaut.png", "grace_hopper.jpg", "mona_lisa.jpg"}) {
    Sample s;
    s.g = Decode(dir + name);
    const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
    const std::vector<uint8_t> j = ReadFile(dir + stem + ".json");
    s.boxes = Boxes(std::string(j.begin(), j.end()));
    s.contour = Contour(std::string(j.begin(), j.end()));
    EXPECT_GT(s.g.w, 40) << name;
    EXPECT_FALSE(s.boxes.empty()) << name;
    out.push_back(std::move(s));
  }
  return out;
}

// Every table of an upright or rolled view accepts each sample face in some window around its
// labelled box (shifts up to a tenth of the side, sides 0.85 to 1.15 of the box; the picture
// turned by the view's roll), and accepts few of the windows elsewhere in the pictures.
TEST(ModelTables, CascadesAcceptTheSampleFacesAndRejectOtherWindows) {
  const std::vector<Sample> samples = LoadSamples();
  for (const Table &t : Tables()) {
    if (std::isnan(t.roll)) continue;  // turned views: the sample faces look straight ahead
    if (t.family == kPart) continue;   // nose and mouth cascades: tested on the parts below
    SCOPED_TRACE(t.name);
    Runner run(t);
    ASSERT_TRUE(run.ready());
    long background = 0, backgroundHits = 0;
    for (const Sample &s : samples)
      for (const auto &b : s.boxes) {
        const double side0 = ((b[2] - b[0] + 1) + (b[3] - b[1] + 1)) / 2.0;
        const double cx = (b[0] + b[2] + 1) / 2.0, cy = (b[1] + b[3] + 1) / 2.0;
        int hits = 0, windows = 0;
        for (double sc = 0.85; sc <= 1.151; sc += 0.05)
          for (double dy = -0.1; dy <= 0.101; dy += 0.05)
            for (double dx = -0.1; dx <= 0.101; dx += 0.05) {
              windows++;
              hits += run.Accepts(Window(s.g, cx + dx * side0, cy + dy * side0, side0 * sc, t.roll));
            }
        EXPECT_GE(hits, 1) << "face at " << b[0] << "," << b[1] << ": none of " << windows << " windows";
        for (double y = 0; y + side0 <= s.g.h; y += side0 / 4)
          for (double x = 0; x + side0 <= s.g.w; x += side0 / 4) {
            if (x < b[2] && x + side0 > b[0] && y < b[3] && y + side0 > b[1]) continue;
            background++;
            backgroundHits += run.Accepts(Window(s.g, x + side0 / 2, y + side0 / 2, side0, t.roll));
          }
      }
    ASSERT_GT(background, 50);
    // Sparse cascades only screen for the LUT cascades: they may keep up to 10 % of them.
    const long limit = t.family == kSparse ? 10 : 50;
    EXPECT_LE(backgroundHits * limit, background) << backgroundHits << " of " << background;
  }
}

// The open-eye cascade finds both eyes of every sample face in windows framed as the eye-centre
// engine reads them: the face cut out as the feature search cuts it, the engine's 68 x 68 work
// image of each eye's region (the right one mirrored), windows at its three scales placed so
// that the engine would report the labelled eye for them, within 2 pixels; and it accepts few
// windows away from the face (the smallest scale's window cut from the photo).
TEST(ModelTables, EyeCascadeFindsTheSampleEyes) {
  const std::vector<Sample> samples = LoadSamples();
  EyeLutCascade *c = nullptr, *c3 = nullptr;
  ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_jollybase, cascade_open_eye_jollybase_bytes, 1,
                                            &c),
            MOK);
  ASSERT_EQ(JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_jollybase, cascade_open_eye_jollybase_bytes, 3,
                                            &c3),
            MOK);
  const int side = 34, P = side + 1;
  std::vector<int32_t> sum(size_t(P) * P), sq(size_t(P) * P);
  AfImage sumImg = {AF_IMAGE_TAG, P, P, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sum.data())};
  AfImage sqImg = {AF_IMAGE_TAG, P, P, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sq.data())};
  ASSERT_EQ(ecl_afBindCascade(c, &sumImg, &sqImg), MOK);
  ASSERT_EQ(ecl_afSetScale(c, 0), MOK);
  auto accepts = [&](const Grey &g, double cx, double cy, double s) {
    // The 30 x 30 window of the engine's smallest scale at the origin of a 34 x 34 picture.
    std::vector<uint8_t> px(size_t(side) * side, 0);
    for (int y = 0; y < 30; y++)
      for (int x = 0; x < 30; x++) {
        const double k = s / 30;
        const double ix = std::clamp(cx + (x + 0.5 - 15) * k, 0.0, double(g.w - 1));
        const double iy = std::clamp(cy + (y + 0.5 - 15) * k, 0.0, double(g.h - 1));
        px[size_t(y) * side + size_t(x)] = g.px[size_t(iy) * size_t(g.w) + size_t(ix)];
      }
    for (int y = 0; y <= side; y++)
      for (int x = 0; x <= side; x++) {
        int32_t a = 0, q = 0;
        if (x > 0 && y > 0) {
          const int v = px[size_t(y - 1) * side + size_t(x - 1)];
          a = v + sum[size_t(y - 1) * P + x] + sum[size_t(y) * P + x - 1] - sum[size_t(y - 1) * P + x - 1];
          q = v * v + sq[size_t(y - 1) * P + x] + sq[size_t(y) * P + x - 1] - sq[size_t(y - 1) * P + x - 1];
        }
        sum[size_t(y) * P + x] = a;
        sq[size_t(y) * P + x] = q;
      }
    MLong conf = 0;
    return ecl_afRunLUTHaarClassifierCascade(c, 0, 0, 0, 0, &conf) > 0;
  };
  int eyes = 0, found = 0;
  long background = 0, backgroundHits = 0;
  for (const Sample &s : samples) {
    ASSERT_EQ(s.contour.size(), 95u);
    for (int e = 0; e < 2; e++) {
      const int first = e == 0 ? 39 : 51, c0 = e == 0 ? 39 : 51, c1 = e == 0 ? 45 : 57;
      double cx = 0, cy = 0;
      for (int i = first; i < first + 12; i++) cx += s.contour[size_t(i)][0] / 12, cy += s.contour[size_t(i)][1] / 12;
      const double ew = std::hypot(s.contour[size_t(c1)][0] - s.contour[size_t(c0)][0],
                                   s.contour[size_t(c1)][1] - s.contour[size_t(c0)][1]);
      bool any = false;
      const auto &fb = s.boxes[0];
      AfImage photo = {AF_IMAGE_TAG, s.g.w, s.g.h, AF_DEPTH_8U, 1, s.g.w, const_cast<MByte *>(s.g.px.data())};
      const MLong rect[4] = {fb[0], fb[1], fb[2], fb[3]};
      MLong hmw;
      float k = 1;
      AfImage *crop = CropToGray(nullptr, &photo, rect, 1, 0x701, &hmw, &k);
      ASSERT_NE(crop, nullptr);
      const MLong W = crop->width - 1, H = std::min(crop->width - 1, crop->height - 1);
      const MLong x0 = e == 0 ? 0 : W / 4, rw = 18 * W / 24, rh = 18 * H / 24;
      ASVLOFFSCREEN off = {};
      off.u32PixelArrayFormat = 0x701, off.i32Width = crop->width, off.i32Height = crop->height;
      off.ppu8Plane[0] = crop->imageData, off.pi32Pitch[0] = crop->widthStep;
      AfImage *work = JOLLYBASE_ecl_afCreateImage(68, 68, AF_DEPTH_8U, 1, nullptr);
      AfImage *wsum = JOLLYBASE_ecl_afCreateImage(69, 69, AF_DEPTH_32S, 1, nullptr);
      AfImage *wsq = JOLLYBASE_ecl_afCreateImage(69, 69, AF_DEPTH_32S, 1, nullptr);
      ASSERT_TRUE(work && wsum && wsq);
      ASSERT_EQ(ecl_afResizeColorTran(&off, work, x0, 0, rw, rh, e, 1), MOK);
      ASSERT_EQ(JOLLYBASE_ecl_afIntegral(work, wsum, wsq), MOK);
      ASSERT_EQ(ecl_afBindCascade(c3, wsum, wsq), MOK);
      // The eye in work pixels (mirrored for the second region).
      const double wx = ((cx - fb[0]) / k - x0) * 68 / rw, wy = (cy - fb[1]) / k * 68 / rh;
      const double ex = e == 0 ? wx : 68 - wx;
      for (MLong sc = 0; sc < 3 && !any; sc++) {
        ASSERT_EQ(ecl_afSetScale(c3, sc), MOK);
        const MLong side = MLong(20 * c3->scale[sc] + 0.5);
        for (MLong dy = -2; dy <= 2 && !any; dy++)
          for (MLong dx = -2; dx <= 2 && !any; dx++) {
            MLong conf;
            const MLong x = MLong(std::lround(ex - 2 - side / 2.0)) + dx;
            const MLong y = MLong(std::lround(wy - 1 - side / 2.0)) + dy;
            any = x >= 0 && y >= 0 && ecl_afRunLUTHaarClassifierCascade(c3, x, y, 0, sc, &conf) == 1;
          }
      }
      afReleaseImage(&wsq, nullptr);
      afReleaseImage(&wsum, nullptr);
      afReleaseImage(&work, nullptr);
      afReleaseImage(&crop, nullptr);
      eyes++;
      found += any;
      // Windows of the same size away from the face.
      const auto &b = s.boxes[0];
      const double win = 1.8 * ew;
      for (double y = win / 2; y + win / 2 <= s.g.h; y += win / 2)
        for (double x = win / 2; x + win / 2 <= s.g.w; x += win / 2) {
          if (x + win / 2 > b[0] && x - win / 2 < b[2] && y + win / 2 > b[1] && y - win / 2 < b[3]) continue;
          background++;
          backgroundHits += accepts(s.g, x, y, win);
        }
    }
  }
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c3, nullptr);
  EXPECT_EQ(eyes, 6);
  EXPECT_EQ(found, eyes);
  ASSERT_GT(background, 100);
  EXPECT_LE(backgroundHits * 20, background) << backgroundHits << " of " << background;
}

// A mirror table sees a left-right flipped window exactly as its parent sees the window: the
// same stage reached for sample face windows and for random ones.
TEST(ModelTables, MirrorTablesSeeFlippedWindowsAsTheirParents) {
  const std::vector<Sample> samples = LoadSamples();
  std::vector<std::vector<uint8_t>> wins;
  for (const Sample &s : samples)
    for (const auto &b : s.boxes) {
      const double side0 = ((b[2] - b[0] + 1) + (b[3] - b[1] + 1)) / 2.0;
      for (double roll : {-30.0, 0.0, 30.0})
        for (double sc = 0.9; sc <= 1.11; sc += 0.1)
          wins.push_back(Window(s.g, (b[0] + b[2] + 1) / 2.0, (b[1] + b[3] + 1) / 2.0, side0 * sc, roll));
    }
  std::mt19937 rng(7);
  for (int i = 0; i < 200; i++) {
    std::vector<uint8_t> w(400);
    const int base = int(rng() % 200), amp = 1 + int(rng() % 55);
    for (auto &p : w) p = uint8_t(base + int(rng() % uint32_t(amp)));
    wins.push_back(w);
  }
  for (const Table &t : Tables()) {
    if (t.parent == nullptr) continue;
    SCOPED_TRACE(t.name);
    Runner child(t), parent(*Find(t.parent));
    ASSERT_TRUE(child.ready() && parent.ready());
    int agree = 0, accepted = 0;
    for (const auto &w : wins) {
      std::vector<uint8_t> flipped(400);
      for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) flipped[size_t(y) * 20 + size_t(x)] = w[size_t(y) * 20 + size_t(19 - x)];
      const int a = parent.Reached(w), b = child.Reached(flipped);
      agree += a == b;
      accepted += a > 0;
    }
    EXPECT_EQ(agree, int(wins.size()));
    EXPECT_GT(accepted, 0);  // the windows exercise more than the first stage
  }
}

// The turned tables see the synthesised turned sample (Grace Hopper turned by 60 degrees, nose
// towards the picture's left, the way the yaw60 tables look): each table of the view accepts
// some window near the labelled box (the sparse one frames the face by the box, the LUT one,
// converted from a profile cascade, by a larger window behind and above it) and few windows away
// from the face; the mirror tables do the same on the mirrored picture, and the upright pair on the
// mirrored picture (the face turned the other way) sees it in under half as many windows. The
// pair together - the screener's window and the LUT table's larger window behind and above it,
// the way the detector verifies a turned candidate - accepts the face too.
TEST(ModelTables, TurnedTablesAcceptTheTurnedSample) {
  const std::string dir = std::string(SP_SOURCE_DIR) + "/samples/";
  Grey g = Decode(dir + "grace_hopper_turned60.png");
  const std::vector<uint8_t> j = ReadFile(dir + "grace_hopper_turned60.json");
  const auto boxes = Boxes(std::string(j.begin(), j.end()));
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_GT(g.w, 100);
  Grey mirrored = g;
  for (int y = 0; y < g.h; y++)
    for (int x = 0; x < g.w; x++)
      mirrored.px[size_t(y) * size_t(g.w) + size_t(x)] = g.px[size_t(y) * size_t(g.w) + size_t(g.w - 1 - x)];
  const auto &b0 = boxes[0];
  const double side0 = ((b0[2] - b0[0] + 1) + (b0[3] - b0[1] + 1)) / 2.0;
  struct Case {
    const char *table;
    bool mirror, wrongWay;
  };
  const Case cases[] = {{"afFaceSparseModelTableyaw60", false, false}, {"afFaceModelTableyaw60", false, false},
                        {"afFaceSparseModelTableyawn60", true, false}, {"afFaceModelTableyawn60", true, false},
                        {"afFaceSparseModelTableyaw60", true, true},   {"afFaceModelTableyaw60", true, true}};
  std::map<std::string, int> rightWay;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.table);
    const Table &t = *Find(c.table);
    Runner run(t);
    ASSERT_TRUE(run.ready());
    const Grey &pic = c.mirror ? mirrored : g;
    // The box in the picture at hand; "back of the head" is to the right of an unmirrored face.
    const double cx = c.mirror ? g.w - (b0[0] + b0[2] + 1) / 2.0 : (b0[0] + b0[2] + 1) / 2.0;
    const double cy = (b0[1] + b0[3] + 1) / 2.0, back = (c.mirror != c.wrongWay) ? -1 : 1;
    int hits = 0;
    for (double sc = 0.9; sc <= 1.55; sc += 0.05)
      for (double dy = -0.2; dy <= 0.101; dy += 0.05)
        for (double dx = -0.1; dx <= 0.251; dx += 0.05)
          hits += run.Accepts(Window(pic, cx + back * dx * side0, cy + dy * side0, side0 * sc));
    if (c.wrongWay) {
      // The parent on the mirrored picture: the face turned the other way. Only the LUT tables are
      // held to it: the turned screener (a few stages) passes many windows of either way.
      if (t.family == kLut) {
        EXPECT_LT(2 * hits, rightWay[c.table]) << hits << " windows the other way";
      }
      continue;
    }
    rightWay[c.table] = hits;
    EXPECT_GE(hits, 1);
    long background = 0, backgroundHits = 0;
    for (double sc : {0.6, 1.0})
      for (double y = 0; y + side0 * sc <= pic.h; y += side0 * sc / 6)
        for (double x = 0; x + side0 * sc <= pic.w; x += side0 * sc / 6) {
          const double wx = x + side0 * sc / 2, wy = y + side0 * sc / 2;
          if (std::fabs(wx - cx) < 0.9 * side0 && std::fabs(wy - cy) < 0.9 * side0) continue;
          background++;
          backgroundHits += run.Accepts(Window(pic, wx, wy, side0 * sc));
        }
    ASSERT_GT(background, 20);
    const long limit = t.family == kSparse ? 4 : 20;
    EXPECT_LE(backgroundHits * limit, background) << backgroundHits << " of " << background;
  }
}

TEST(ModelTables, TurnedPairFindsTheTurnedSample) {
  const std::string dir = std::string(SP_SOURCE_DIR) + "/samples/";
  const Grey g = Decode(dir + "grace_hopper_turned60.png");
  const std::vector<uint8_t> j = ReadFile(dir + "grace_hopper_turned60.json");
  const auto boxes = Boxes(std::string(j.begin(), j.end()));
  ASSERT_EQ(boxes.size(), 1u);
  Runner sparse(*Find("afFaceSparseModelTableyaw60")), lut(*Find("afFaceModelTableyaw60"));
  ASSERT_TRUE(sparse.ready() && lut.ready());
  const auto &b = boxes[0];
  const double side0 = ((b[2] - b[0] + 1) + (b[3] - b[1] + 1)) / 2.0;
  const double cx = (b[0] + b[2] + 1) / 2.0, cy = (b[1] + b[3] + 1) / 2.0;
  int pairs = 0;
  for (double sc = 0.85; sc <= 1.151; sc += 0.05)
    for (double dy = -0.1; dy <= 0.101; dy += 0.05)
      for (double dx = -0.1; dx <= 0.101; dx += 0.05) {
        const double x = cx + dx * side0, y = cy + dy * side0, s = side0 * sc;
        // The profile cascade's framing of a turned face: 0.17 of the side towards the back of
        // the head (the right here), 0.12 up, 1.375 times as wide.
        pairs += sparse.Accepts(Window(g, x, y, s)) && lut.Accepts(Window(g, x + 0.17 * s, y - 0.12 * s, 1.375 * s));
      }
  EXPECT_GE(pairs, 1);
}

// The frontal pair together (sparse screening, then LUT verification) finds every sample face.
TEST(ModelTables, FrontalPairFindsEverySampleFace) {
  const std::vector<Sample> samples = LoadSamples();
  Runner sparse(*Find("afSmallFaceSparseModelTable")), lut(*Find("afFaceModelTable"));
  ASSERT_TRUE(sparse.ready() && lut.ready());
  int found = 0, faces = 0;
  for (const Sample &s : samples)
    for (const auto &b : s.boxes) {
      faces++;
      const double side0 = ((b[2] - b[0] + 1) + (b[3] - b[1] + 1)) / 2.0;
      const double cx = (b[0] + b[2] + 1) / 2.0, cy = (b[1] + b[3] + 1) / 2.0;
      bool any = false;
      for (double sc = 0.85; sc <= 1.151 && !any; sc += 0.05)
        for (double dy = -0.1; dy <= 0.101 && !any; dy += 0.05)
          for (double dx = -0.1; dx <= 0.101 && !any; dx += 0.05) {
            const auto w = Window(s.g, cx + dx * side0, cy + dy * side0, side0 * sc);
            any = sparse.Accepts(w) && lut.Accepts(w);
          }
      found += any;
    }
  EXPECT_EQ(faces, 3);
  EXPECT_EQ(found, faces);
}

// ---- Nose and mouth cascades (18 x 13 windows) ----

// Where a sample face's nose or mouth is, framed as the training data frames it: the centre of
// the part's contour points, the width a multiple of the nostril span or the mouth width, the
// roll of the eye line; and the eye centres, from which the feature search places its frames.
struct PartPlace {
  double cx, cy, w, roll;
  double ex0, ey0, ex1, ey1;
};

PartPlace PlacePart(const Sample &s, bool nose) {
  const auto &p = s.contour;
  auto mean = [&](int from, int to, double *x, double *y) {
    *x = *y = 0;
    for (int i = from; i <= to; i++) *x += p[size_t(i)][0] / (to - from + 1), *y += p[size_t(i)][1] / (to - from + 1);
  };
  auto dist = [&](int a, int b) { return std::hypot(p[size_t(a)][0] - p[size_t(b)][0], p[size_t(a)][1] - p[size_t(b)][1]); };
  PartPlace o{};
  mean(39, 50, &o.ex0, &o.ey0);
  mean(51, 62, &o.ex1, &o.ey1);
  o.roll = std::atan2(o.ey1 - o.ey0, o.ex1 - o.ex0) * 180 / M_PI;
  if (nose) {  // on the nostril wings
    o.cx = (p[66][0] + p[67][0] + p[70][0] + p[71][0]) / 4, o.cy = (p[66][1] + p[67][1] + p[70][1] + p[71][1]) / 4;
    o.w = 1.5 * dist(70, 67);
  } else {
    mean(75, 86, &o.cx, &o.cy);
    o.w = 1.35 * dist(81, 75);
  }
  return o;
}

// Runs a nose or mouth cascade on 18 x 13 windows cut from a picture, at scale 1.0.
class PartRunner {
 public:
  explicit PartRunner(const Table &t) {
    EXPECT_EQ(zmjb_LoadHidCascade(nullptr, t.bytes, t.size, &c_), MOK);
    if (c_ == nullptr) return;
    EXPECT_EQ(c_->origWidth, 18);
    EXPECT_EQ(c_->origHeight, 13);
    sum_ = {AF_IMAGE_TAG, 23, 18, AF_DEPTH_32S, 1, 92, reinterpret_cast<MByte *>(sumData_.data())};
    sq_ = {AF_IMAGE_TAG, 23, 18, AF_DEPTH_32S, 1, 92, reinterpret_cast<MByte *>(sqData_.data())};
    EXPECT_EQ(zmjb_afSetImagesForHaarClassifierCascade(c_, &sum_, &sq_, 1.0, 0), MOK);
  }
  ~PartRunner() { zmjb_afReleaseHidHaarClassifierCascade(&c_, nullptr); }
  bool ready() const { return c_ != nullptr; }

  // The window centred on (cx, cy), w pixels wide, upright by `roll`, 2 x 2 samples a pixel.
  bool Accepts(const Grey &g, double cx, double cy, double w, double roll) {
    const double k = w / 18, a = roll * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    std::vector<int> px(18 * 13);
    for (int v = 0; v < 13; v++)
      for (int u = 0; u < 18; u++) {
        double acc = 0;
        for (int sy = 0; sy < 2; sy++)
          for (int sx = 0; sx < 2; sx++) {
            const double du = (u + 0.25 + 0.5 * sx - 9) * k, dv = (v + 0.25 + 0.5 * sy - 6.5) * k;
            const double x = std::clamp(cx + ca * du - sa * dv, 0.0, double(g.w - 1));
            const double y = std::clamp(cy + sa * du + ca * dv, 0.0, double(g.h - 1));
            acc += g.px[size_t(y) * size_t(g.w) + size_t(x)];
          }
        px[size_t(v) * 18 + size_t(u)] = int(acc / 4 + 0.5);
      }
    for (int y = 0; y < 18; y++)
      for (int x = 0; x < 23; x++) {
        int32_t s = 0, q = 0;
        if (x > 0 && y > 0) {
          const int v = x <= 18 && y <= 13 ? px[size_t(y - 1) * 18 + size_t(x - 1)] : 0;
          s = v + sumData_[size_t(y - 1) * 23 + size_t(x)] + sumData_[size_t(y) * 23 + size_t(x) - 1] -
              sumData_[size_t(y - 1) * 23 + size_t(x) - 1];
          q = v * v + sqData_[size_t(y - 1) * 23 + size_t(x)] + sqData_[size_t(y) * 23 + size_t(x) - 1] -
              sqData_[size_t(y - 1) * 23 + size_t(x) - 1];
        }
        sumData_[size_t(y) * 23 + size_t(x)] = s;
        sqData_[size_t(y) * 23 + size_t(x)] = q;
      }
    return zmjb_afRunHaarClassifierCascadeSimple(c_, 0, 0, 0) > 0;
  }

 private:
  FbHaarCascade *c_ = nullptr;
  std::vector<int32_t> sumData_ = std::vector<int32_t>(23 * 18), sqData_ = std::vector<int32_t>(23 * 18);
  AfImage sum_, sq_;
};

// Each cascade accepts every sample face's nose / mouth in some window around the labelled part
// at the sizes the feature search scans it (the nose frame is one eye distance wide at 36
// pixels, the mouth frame 0.7 face box widths at 54, windows 18 pixels wide and 1.3 times
// larger), centred on the part within a twentieth of the eye distance; and few windows of those
// sizes elsewhere in the face (centres at least half a window width away from the part).
TEST(ModelTables, PartCascadesAcceptTheSamplePartsAndRejectTheRestOfTheFace) {
  const std::vector<Sample> samples = LoadSamples();
  for (const char *name : {"afNoseModel", "afMouthModel"}) {
    SCOPED_TRACE(name);
    const bool nose = std::strcmp(name, "afNoseModel") == 0;
    PartRunner run(*Find(name));
    ASSERT_TRUE(run.ready());
    long elsewhere = 0, elsewhereHits = 0, around = 0, aroundHits = 0;
    for (const Sample &s : samples) {
      ASSERT_EQ(s.contour.size(), 95u);
      const PartPlace pp = PlacePart(s, nose);
      const auto &b = s.boxes[0];
      const double d = std::hypot(pp.ex1 - pp.ex0, pp.ey1 - pp.ey0);
      const double frame = nose ? d / 36 : 0.7 * (b[2] - b[0]) / 54;  // image pixels per frame pixel
      std::vector<double> sizes;
      for (double w = 18; w * frame <= (nose ? d : 1.6 * pp.w); w *= 1.3)
        if (nose || w * frame >= 0.6 * pp.w) sizes.push_back(w * frame);
      ASSERT_FALSE(sizes.empty());
      int hits = 0;
      for (double w : sizes)
        for (double dy = -0.05; dy <= 0.051; dy += 0.025)
          for (double dx = -0.05; dx <= 0.051; dx += 0.025) {
            around++;
            hits += run.Accepts(s.g, pp.cx + dx * d, pp.cy + dy * d, w, pp.roll);
          }
      EXPECT_GE(hits, 1) << "part at " << pp.cx << "," << pp.cy;
      aroundHits += hits;
      for (double w : sizes)
        for (double y = b[1]; y <= b[3]; y += w / 4)
          for (double x = b[0]; x <= b[2]; x += w / 4) {
            if (std::hypot(x - pp.cx, y - pp.cy) < 0.5 * w) continue;
            elsewhere++;
            elsewhereHits += run.Accepts(s.g, x, y, w, pp.roll);
          }
    }
    ASSERT_GT(elsewhere, 100);
    // The tables are shallow (few stages): most windows elsewhere are rejected, and a window on
    // the part is several times likelier to pass than one elsewhere.
    EXPECT_LE(elsewhereHits * 5, elsewhere) << elsewhereHits << " of " << elsewhere;
    EXPECT_GE(double(aroundHits) / double(around), 3.0 * double(elsewhereHits) / double(elsewhere))
        << aroundHits << " of " << around << " around the parts, " << elsewhereHits << " of " << elsewhere << " elsewhere";
  }
}

// The feature search's use of the cascades on the sample faces: the nose frame (below the eye
// midpoint, 0.2 to 1.1 eye distances down, one eye distance wide, resized to 36 pixels wide,
// search mode 2 with factor 1.3) and the mouth frame (the middle 0.7 of the face box's width,
// from half an eye distance below the eyes, resized to 54 pixels wide, mode 3) find the part on
// every sample face: the window with most neighbours lies within a fifth of the eye distance of it.
TEST(ModelTables, FeatureSearchFramesFindTheSampleNosesAndMouths) {
  const std::vector<Sample> samples = LoadSamples();
  for (const char *name : {"afNoseModel", "afMouthModel"}) {
    SCOPED_TRACE(name);
    const bool nose = std::strcmp(name, "afNoseModel") == 0;
    FbHaarCascade *c = nullptr;
    ASSERT_EQ(zmjb_LoadHidCascade(nullptr, Find(name)->bytes, Find(name)->size, &c), MOK);
    int found = 0;
    for (const Sample &s : samples) {
      const PartPlace pp = PlacePart(s, nose);
      const auto &b = s.boxes[0];
      // The face crop: the box, 1.2 box heights down (the sample faces are under 400 pixels).
      const long L = b[0], T = b[1], cw = std::min<long>(b[2] - b[0], s.g.w - L);
      const long ch = std::min<long>((b[3] - b[1]) * 12 / 10, s.g.h - 1 - T);
      const long x0 = std::lround(pp.ex0) - L, y0 = std::lround(pp.ey0) - T;
      const long x7 = std::lround(pp.ex1) - L, y7 = std::lround(pp.ey1) - T;
      const long d = long(std::sqrt(double((x7 - x0) * (x7 - x0) + (y7 - y0) * (y7 - y0))));
      const long mx = (x0 + x7) / 2, my = (y0 + y7) / 2;
      long left, top, right, bottom, outW;
      if (nose) {
        const double a = y7 == y0 ? M_PI / 2 : std::atan(double(std::labs(x7 - x0)) / double(std::labs(y7 - y0)));
        const double sg = y7 < y0 ? 1 : -1;
        const double ax = long(mx + 0.2 * d * sg * std::cos(a) + 0.5), ay = long(my + 0.2 * d * std::sin(a) + 0.5);
        const double bx = long(mx + 1.1 * d * sg * std::cos(a) + 0.5), by = long(my + 1.1 * d * std::sin(a) + 0.5);
        left = long(std::min(ax, bx) - 0.5 * d * std::sin(a) + 0.5);
        right = long(std::max(ax, bx) + 0.5 * d * std::sin(a) + 0.5);
        top = long(ay - 0.5 * d * std::cos(a) + 0.5), bottom = long(by + 0.5 * d * std::cos(a) + 0.5);
        outW = 36;
      } else {
        left = 3 * cw / 20, right = 17 * cw / 20;
        top = my + d / 2 < ch * 75 / 100 ? my + d / 2 : ch / 2;
        const long r1 = std::lround(0.1 * cw), r2 = std::lround(0.875 * double(std::lround(0.3 * cw) / 2));
        bottom = std::min(ch - 1, std::max(my + d * 18 / 10, std::lround(0.806 * cw) + r1 + r2));
        outW = 54;
      }
      left = std::max(0L, left), top = std::max(0L, top);
      right = std::min(cw - 1, right), bottom = std::min(ch - 1, bottom);
      const long fw = right - left + 1, fh = bottom - top + 1;
      const double f = double(fw) / double(outW);
      const long rw = long(fw / f + 0.5), rh = long(fh / f + 0.5);
      std::vector<MByte> roi(size_t(fw * fh)), out(size_t(rw * rh));
      for (long y = 0; y < fh; y++)
        for (long x = 0; x < fw; x++) roi[size_t(y * fw + x)] = s.g.px[size_t(T + top + y) * size_t(s.g.w) + size_t(L + left + x)];
      AfImage src = {AF_IMAGE_TAG, MLong(fw), MLong(fh), AF_DEPTH_8U, 1, MLong(fw), roi.data()};
      AfImage dst = {AF_IMAGE_TAG, MLong(rw), MLong(rh), AF_DEPTH_8U, 1, MLong(rw), out.data()};
      ASSERT_EQ(afResize(nullptr, &src, &dst, 0), MOK);
      AfMemStorage *st = afCreateMemStorage(0, nullptr);
      MLong ok = 0;
      AfSeq *r = zmjb_afHaarDetectObjects(nullptr, &dst, nullptr, c, st, 1.3, nose ? 2 : 3, &ok, nullptr, nullptr, 0);
      ASSERT_NE(r, nullptr);
      if (ok == 1 && r->total > 0) {
        const DetectedObject *best = nullptr;
        for (MLong i = 0; i < r->total; i++) {
          const auto *o = static_cast<const DetectedObject *>(afGetSeqElem(r, i, nullptr));
          if (best == nullptr || o->neighbours > best->neighbours) best = o;
        }
        const double px = L + left + (best->x + best->width * 0.5) * f, py = T + top + (best->y + best->height * 0.5) * f;
        found += std::hypot(px - pp.cx, py - pp.cy) <= 0.2 * d;
      }
      afReleaseMemStorage(&st, nullptr);
    }
    zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
    EXPECT_EQ(found, 3) << "of the 3 sample faces";
  }
}

}  // namespace
