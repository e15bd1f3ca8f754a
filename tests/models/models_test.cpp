// The compiled-in cascade tables: each loads through the library's loader, reads back with the
// table reader, carries trained values, and the cascades accept the bundled sample faces (decoded
// with the library's own JPEG and PNG decoders) while rejecting most windows of other content.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "cascade_tables.h"
#include "codec/jpeg_test_util.h"
#include "fd_cascade.h"
#include "fd_image.h"
#include "png_bmp/png_util.h"
#include "sp_models.h"

namespace {

enum Family { kLut, kSparse };

struct Table {
  const char *name;
  Family family;
  const MByte *bytes;
  MLong size;
  const char *parent;  // mirror tables: the parent's name
};

const std::vector<Table> &Tables() {
  static const std::vector<Table> t = {
      {"afFaceModelTable", kLut, afFaceModelTable, afFaceModelTable_bytes, nullptr},
      {"afSmallFaceSparseModelTable", kSparse, afSmallFaceSparseModelTable, afSmallFaceSparseModelTable_bytes,
       nullptr},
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
    ASSERT_EQ(reinterpret_cast<uintptr_t>(t.bytes) % 4, 0u);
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
  const std::regex re("\"box\":\\s*\\[\\s*(-?\\d+)\\s*,\\s*(-?\\d+)\\s*,\\s*(-?\\d+)\\s*,\\s*(-?\\d+)\\s*\\]");
  for (std::sregex_iterator it(json.begin(), json.end(), re), end; it != end; ++it)
    out.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
  return out;
}

// A 20 x 20 window of the square (x, y, side), each pixel the mean of the source pixels whose
// centres fall into it.
std::vector<uint8_t> Window(const Grey &g, double x, double y, double side) {
  std::vector<uint8_t> w(400);
  const double k = side / 20;
  for (int v = 0; v < 20; v++)
    for (int u = 0; u < 20; u++) {
      const int x0 = std::max(0, int(std::ceil(x + u * k - 0.5))), x1 = std::min(g.w, int(std::ceil(x + (u + 1) * k - 0.5)));
      const int y0 = std::max(0, int(std::ceil(y + v * k - 0.5))), y1 = std::min(g.h, int(std::ceil(y + (v + 1) * k - 0.5)));
      int s = 0, n = 0;
      for (int yy = y0; yy < y1; yy++)
        for (int xx = x0; xx < x1; xx++) s += g.px[size_t(yy) * size_t(g.w) + size_t(xx)], n++;
      w[size_t(v) * 20 + size_t(u)] = uint8_t(n ? (s + n / 2) / n : 0);
    }
  return w;
}

// Runs the frontal pair on 20 x 20 windows through the library's engines, as the detector sets
// them up: the sparse cascade over level images with its last two stages left out, the LUT
// cascade over the window's integral at scale 1.0.
class FrontalPair {
 public:
  FrontalPair() {
    EXPECT_EQ(fpaf_LoadLUTHidSparseCascade(nullptr, nullptr, afSmallFaceSparseModelTable,
                                           afSmallFaceSparseModelTable_bytes, 5, &sparse_),
              MOK);
    EXPECT_EQ(fpaf_LoadLUTHidCascade(nullptr, nullptr, afFaceModelTable, afFaceModelTable_bytes, 5, &lut_), MOK);
    if (sparse_ == nullptr || lut_ == nullptr) return;
    if (sparse_->stageCount > 2) sparse_->stageCount -= 2;
    for (int l = 0; l < 4; l++) lv_[l] = {AF_IMAGE_TAG, 20, 20, AF_DEPTH_8U, 1, 20, planes_.data() + l * 400};
    s16_ = {AF_IMAGE_TAG, 512, 21, AF_DEPTH_16S, 1, 1024, reinterpret_cast<MByte *>(sum16_.data())};
    sqs_ = {AF_IMAGE_TAG, 512, 21, AF_DEPTH_32S, 1, 2048, reinterpret_cast<MByte *>(sqs_data_.data())};
    EXPECT_EQ(afInitialSparseCascade_32shift(sparse_, nullptr, &sqs_, &s16_, lv_, 0), MOK);
    EXPECT_EQ(afSetImagesForSparseClassifierCascade(sparse_, 0, 1.0), MOK);
    sum_ = {AF_IMAGE_TAG, 21, 21, AF_DEPTH_32S, 1, 84, reinterpret_cast<MByte *>(sum_data_.data())};
    sq_ = {AF_IMAGE_TAG, 21, 21, AF_DEPTH_32S, 1, 84, reinterpret_cast<MByte *>(sq_data_.data())};
    EXPECT_EQ(fpaf_afInitialCascade(lut_, &sum_, &sq_, nullptr), MOK);
    EXPECT_EQ(afSetImagesForHaarClassifierCascade(lut_, 0, 1.0), MOK);
  }
  ~FrontalPair() {
    fpaf_ReleaseSparseCascade(&sparse_, nullptr);
    fpaf_ReleaseLUTHidCascade(&lut_, nullptr);
  }
  bool ready() const { return sparse_ != nullptr && lut_ != nullptr; }

  bool Sparse(const std::vector<uint8_t> &w) {
    std::memcpy(planes_.data(), w.data(), 400);
    iafIntegralImage_8u16u_32s_C1R_Sparse_32shift(planes_.data(), 20, reinterpret_cast<MWord *>(sum16_.data()), 1024,
                                                  sqs_data_.data(), 2048, 20, 20);
    AfImage *lvp[4] = {&lv_[0], &lv_[1], &lv_[2], &lv_[3]};
    if (fpaf_BuildBoxMeanLevels(lvp, &s16_) != MOK) return false;
    SparseCandidate cand = {0, 0};
    fpaf_ComputeSparseInvVar_32shift(sparse_, 4, &cand, 1);
    MLong conf = 0;
    return runSparseClassifier_32shift(sparse_, &cand, 1, &conf, 0) > 0;
  }

  bool Lut(const std::vector<uint8_t> &w) {
    for (int y = 0; y <= 20; y++)
      for (int x = 0; x <= 20; x++) {
        int32_t s = 0, q = 0;
        if (x > 0 && y > 0) {
          const int v = w[size_t(y - 1) * 20 + size_t(x - 1)];
          s = v + sum_data_[(y - 1) * 21 + x] + sum_data_[y * 21 + x - 1] - sum_data_[(y - 1) * 21 + x - 1];
          q = v * v + sq_data_[(y - 1) * 21 + x] + sq_data_[y * 21 + x - 1] - sq_data_[(y - 1) * 21 + x - 1];
        }
        sum_data_[y * 21 + x] = s;
        sq_data_[y * 21 + x] = q;
      }
    MLong conf = 0;
    return afRunLUTHaarClassifierCascade(lut_, 0, 0, 1, 4, &conf) > 0;
  }

 private:
  SparseCascade *sparse_ = nullptr;
  LutHaarCascade *lut_ = nullptr;
  std::vector<uint8_t> planes_ = std::vector<uint8_t>(1600);
  std::vector<int16_t> sum16_ = std::vector<int16_t>(512 * 24);
  std::vector<uint32_t> sqs_data_ = std::vector<uint32_t>(512 * 28);
  std::vector<int32_t> sum_data_ = std::vector<int32_t>(441), sq_data_ = std::vector<int32_t>(441);
  AfImage lv_[4], s16_, sqs_, sum_, sq_;
};

TEST(ModelTables, FrontalPairFindsTheSampleFacesAndRejectsOtherWindows) {
  FrontalPair pair;
  ASSERT_TRUE(pair.ready());
  const std::string dir = std::string(SP_SOURCE_DIR) + "/samples/";
  int faces = 0;
  long background = 0, backgroundHits = 0;
  for (const char *name : {"astronaut.png", "grace_hopper.jpg", "mona_lisa.jpg"}) {
    SCOPED_TRACE(name);
    const Grey g = Decode(dir + name);
    ASSERT_GT(g.w, 40);
    std::string json;
    {
      const std::vector<uint8_t> j = ReadFile(dir + std::string(name).substr(0, std::string(name).find('.')) + ".json");
      json.assign(j.begin(), j.end());
    }
    const auto boxes = Boxes(json);
    ASSERT_FALSE(boxes.empty());
    for (const auto &b : boxes) {
      faces++;
      // Windows around the labelled box, as a scan would place them: shifts of up to a tenth of
      // the side, sides from 0.85 to 1.15 of the box.
      const double side0 = ((b[2] - b[0] + 1) + (b[3] - b[1] + 1)) / 2.0;
      const double cx = (b[0] + b[2] + 1) / 2.0, cy = (b[1] + b[3] + 1) / 2.0;
      int both = 0, windows = 0;
      for (double sc = 0.85; sc <= 1.151; sc += 0.05)
        for (double dy = -0.1; dy <= 0.101; dy += 0.05)
          for (double dx = -0.1; dx <= 0.101; dx += 0.05) {
            const double side = side0 * sc;
            const auto w = Window(g, cx + dx * side0 - side / 2, cy + dy * side0 - side / 2, side);
            windows++;
            both += pair.Sparse(w) && pair.Lut(w);
          }
      EXPECT_GE(both, 1) << "of " << windows << " windows around the face";
      // Windows of the same size elsewhere in the picture, clear of the face.
      for (double y = 0; y + side0 <= g.h; y += side0 / 4)
        for (double x = 0; x + side0 <= g.w; x += side0 / 4) {
          if (x < b[2] && x + side0 > b[0] && y < b[3] && y + side0 > b[1]) continue;
          const auto w = Window(g, x, y, side0);
          background++;
          backgroundHits += pair.Sparse(w) && pair.Lut(w);
        }
    }
  }
  EXPECT_EQ(faces, 3);
  ASSERT_GT(background, 50);
  EXPECT_LE(backgroundHits * 50, background) << backgroundHits << " of " << background;  // at most 2 %
}

}  // namespace
