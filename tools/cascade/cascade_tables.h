// Writers, readers and mirror derivation of the cascade model tables of face detection. This
// is tooling for building and checking tables; the library only loads them.
#ifndef SP_CASCADE_TABLES_H
#define SP_CASCADE_TABLES_H

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace cascade {

// ---- Sparse tables ----

struct SparseSample {
  int x, y, level;  // a level-l sample covers the 2^l x 2^l block starting at (x, y)
};

struct SparseFeature {
  std::vector<SparseSample> samples;  // 2, 4, 6 or 8: the first half added, the second subtracted
  int32_t param0 = 0;
  int32_t param1 = 0;
  std::array<int16_t, 48> lut{};
};

struct SparseStage {
  int32_t threshold = 0;
  std::vector<SparseFeature> features;  // written grouped by sample count (2, 4, 6, 8), stable
};

struct SparseModel {
  uint32_t word0 = 0;
  int32_t width = 20, height = 20;
  std::vector<SparseStage> stages;
};

// Bytes of a parent table, or of a mirror (child) table without parameters and LUTs.
std::vector<uint8_t> WriteSparse(const SparseModel &model, bool child);
// Reads a table back; a child table takes parameters and LUTs from its parent model.
// Returns false with a reason for a truncated or inconsistent table.
bool ReadSparse(const uint8_t *data, size_t size, const SparseModel *parent, SparseModel *out, std::string *error);
// The left-right mirror: each sample (x, y, l) becomes (W - x - 2^l, y, l); parameters and LUTs
// stay, since a mirrored sample reads the same pixels of the mirrored window.
SparseModel MirrorSparse(const SparseModel &parent);
// Features sorted into the stored order (by sample count), so that models compare equal after
// a write and a read.
SparseModel CanonicalSparse(const SparseModel &model);
std::string DescribeSparse(const SparseModel &model, bool child);
// A random model of the format for tests and tooling checks (never a trained table).
SparseModel RandomSparse(std::mt19937 &rng, int stages, int maxFeatures);

// ---- LUT Haar tables ----

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

struct LutFeature {
  int kind = 0;                // 0 ... 10
  std::array<Box, 3> rects{};  // A, B (and C for kind 4)
  int32_t param0 = 0;
  int32_t param1 = 0;
  std::array<int16_t, 48> lut{};
};

struct LutStage {
  int32_t threshold = 0;
  std::vector<LutFeature> features;  // written in kind order, stable
};

struct LutModel {
  uint32_t word0 = 0;
  int32_t width = 20, height = 20;
  std::vector<LutStage> stages;
};

std::vector<uint8_t> WriteLut(const LutModel &model, bool child);
bool ReadLut(const uint8_t *data, size_t size, const LutModel *parent, LutModel *out, std::string *error);
// The left-right mirror: whole rectangles at x' = W - x - w; kinds 0 and 4, whose value changes
// sign, keep their sub-rectangles in the roles the format fixes and get param0' = 1 - param0 and
// param1' = -param1, so that they fall into the same LUT bin as the parent feature.
LutModel MirrorLut(const LutModel &parent);
LutModel CanonicalLut(const LutModel &model);
std::string DescribeLut(const LutModel &model, bool child);
LutModel RandomLut(std::mt19937 &rng, int stages, int maxFeatures);
// A random feature of the kind with valid geometry inside a W x H window.
LutFeature RandomLutFeature(std::mt19937 &rng, int kind, int W, int H);

// ---- Feature-base stump cascade tables ----

struct StumpRect {
  int weight = 0;  // table weight byte: 2 means weight 2, anything else 3 (first rectangle: 0xFF)
  int x = 0, y = 0, w = 0, h = 0;
};

struct Stump {
  int64_t leaf[2] = {0, 0};  // 40 fraction bits
  int32_t threshold = 0;     // 31 fraction bits
  int left = 0, right = 0xFF, tilted = 0;
  int rects = 2;  // 0 to 3
  std::array<StumpRect, 3> rect{};
};

struct StumpStage {
  int64_t threshold = 0;
  std::vector<Stump> stumps;
};

struct StumpModel {
  int width = 20, height = 20;
  std::vector<StumpStage> stages;
};

// The size word: the bytes of the working cascade in the 32-bit layout.
uint32_t StumpWorkingSize(const StumpModel &model);
std::vector<uint8_t> WriteStump(const StumpModel &model);
bool ReadStump(const uint8_t *data, size_t size, StumpModel *out, std::string *error);
std::string DescribeStump(const StumpModel &model);
StumpModel RandomStump(std::mt19937 &rng, int stages, int maxStumps, int W, int H);

// ---- Eye-centre LUT cascade tables ----

struct EyeFeature {
  int kind = 1;                // 1 ... 11
  std::array<Box, 3> rects{};  // the first is the feature's whole area; three for kind 5
  std::array<int32_t, 48> lut{};
  int32_t offset = 0;
  int32_t scale = 0;
};

struct EyeStage {
  int32_t threshold = 0;
  std::vector<EyeFeature> features;  // written in kind order, stable
};

struct EyeModel {
  uint32_t word0 = 0;
  int32_t width = 20, height = 20;
  std::vector<EyeStage> stages;
};

std::vector<uint8_t> WriteEye(const EyeModel &model);
bool ReadEye(const uint8_t *data, size_t size, EyeModel *out, std::string *error);
EyeModel CanonicalEye(const EyeModel &model);
std::string DescribeEye(const EyeModel &model);
// Random features of the format; some take the kinds' second geometry case (rectangle heights
// equal where the table's case has them differ, and the reverse).
EyeModel RandomEye(std::mt19937 &rng, int stages, int maxFeatures);

}  // namespace cascade

#endif
