// Stump cascades of the feature base: an OpenCV stump cascade written in the feature base's
// table layout, and windows run through the feature base's own engine.
#include "featurebase.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "fb_haar.h"

namespace train {

namespace {

// Appends v's low byte only; put_u32 and put_i64 write least significant byte first, so a negative
// int64 goes out as its two's-complement bytes.
void put_u8(std::vector<uint8_t> &o, uint32_t v) { o.push_back(uint8_t(v)); }
void put_u32(std::vector<uint8_t> &o, uint32_t v) {
  for (int i = 0; i < 4; i++) o.push_back(uint8_t(v >> (8 * i)));
}
void put_i64(std::vector<uint8_t> &o, int64_t v) {
  for (int i = 0; i < 8; i++) o.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}

}  // namespace

// Reads the header line (a word, then window width and height), then stage lines (word, threshold,
// classifier count), each followed by classifier lines and their rectangles. It encodes the stages
// into `body` first because the size field at the front of `out` needs the final stage and
// classifier counts.
bool FeatureBaseFromStumps(const std::string &path, int maxStages, std::vector<uint8_t> *out, int *stagesOut,
                           int *classifiersOut, std::string *error, std::vector<int> *perStage) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    *error = "cannot read " + path;
    return false;
  }
  char word[32];
  int W = 0, H = 0;
  // Each side is later written as a single byte, so 1 to 255 is the only range the layout can
  // hold.
  if (std::fscanf(f, "%31s %d %d", word, &W, &H) != 3 || W < 1 || H < 1 || W > 255 || H > 255) {
    std::fclose(f);
    *error = "bad window";
    return false;
  }
  std::vector<uint8_t> body;
  int stages = 0, total = 0;
  double stThr;
  int n;
  bool ok = true;
  // Reading stops without error at end of file, at the first stage line that does not parse, or
  // after maxStages stages.
  while (ok && stages < maxStages && std::fscanf(f, "%31s %lf %d", word, &stThr, &n) == 3) {
    if (perStage) perStage->push_back(n);
    put_u32(body, uint32_t(n));
    // Example: a stage threshold of -1.5 becomes llround(-1.5 * 2^40) = -1649267441664.
    put_i64(body, std::llround(stThr * 1099511627776.0));  // 40 fraction bits
    for (int i = 0; ok && i < n; i++) {
      double thr, left, right;
      int nr;
      // A classifier line must parse completely and name 2 or 3 rectangles, otherwise the whole
      // table is refused.
      ok = std::fscanf(f, "%31s %lf %lf %lf %d", word, &thr, &left, &right, &nr) == 5 && (nr == 2 || nr == 3);
      if (!ok) break;
      put_i64(body, std::llround(left * 1099511627776.0));
      put_i64(body, std::llround(right * 1099511627776.0));
      put_u8(body, 0);
      put_u8(body, 0xFF);
      // Example: a feature threshold of 0.25 becomes 0.25 * 2^31 = 536870912, stored as its 32-bit
      // pattern.
      put_u32(body, uint32_t(int32_t(std::llround(thr * 2147483648.0))));  // 31 fraction bits
      put_u8(body, 0);
      put_u8(body, uint32_t(nr));
      for (int k = 0; ok && k < nr; k++) {
        int x, y, w, h;
        double wgt;
        ok = std::fscanf(f, "%d %d %d %d %lf", &x, &y, &w, &h, &wgt) == 5;
        const long iw = std::lround(wgt);
        // The first rectangle is the whole feature (weight -1); the others weigh 2 or 3.
        if (ok && (k == 0 ? iw != -1 : (iw != 2 && iw != 3))) {
          *error = "a rectangle weight the layout cannot hold";
          ok = false;
        }
        // The weight -1 of the whole rectangle cannot go in a byte as such, so it is stored as
        // 0xFF.
        put_u8(body, k == 0 ? 0xFF : uint32_t(iw));
        put_u8(body, uint32_t(x));
        put_u8(body, uint32_t(y));
        put_u8(body, uint32_t(w));
        put_u8(body, uint32_t(h));
      }
      total++;
    }
    stages++;
  }
  std::fclose(f);
  if (!ok || stages == 0) {
    // A message already set by the weight check is kept; any other failure, or a file with no
    // stages, is reported as truncated.
    if (error->empty()) *error = "truncated stump list";
    return false;
  }
  out->clear();
  // Size of the working cascade in the 32-bit layout: header, stage records, classifiers.
  put_u32(*out, uint32_t(160 + 24 * stages + 144 * total));
  put_u8(*out, uint32_t(stages));
  put_u8(*out, uint32_t(W));
  put_u8(*out, uint32_t(H));
  out->insert(out->end(), body.begin(), body.end());
  *stagesOut = stages;
  *classifiersOut = total;
  return true;
}

// Every window goes through the same cascade and buffers: its integral and squared integral images
// are rebuilt in place, and the engine is run at the origin.
bool FeatureBasePasses(const std::vector<uint8_t> &table, const std::vector<Window> &wins, std::vector<int> *reached) {
  FbHaarCascade *c = nullptr;
  if (zmjb_LoadHidCascade(nullptr, table.data(), MLong(table.size()), &c) != MOK) return false;
  // The window at the origin of a 22 x 22 image (room for the engine's reach checks).
  const int side = 22, P = side + 1;
  std::vector<int32_t> sum(size_t(P) * P), sq(size_t(P) * P);
  AfImage sumImg = {AF_IMAGE_TAG, P, P, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sum.data())};
  AfImage sqImg = {AF_IMAGE_TAG, P, P, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sq.data())};
  bool ok = zmjb_afSetImagesForHaarClassifierCascade(c, &sumImg, &sqImg, 1.0, 0) == MOK;
  reached->clear();
  for (size_t i = 0; ok && i < wins.size(); i++) {
    // Row 0 and column 0 stay zero, and pixels past kWin count as 0, so the padding adds nothing
    // to any sum inside the window.
    for (int y = 0; y <= side; y++)
      for (int x = 0; x <= side; x++) {
        int32_t s = 0, q = 0;
        if (x > 0 && y > 0) {
          const int v = (x <= kWin && y <= kWin) ? wins[i].px[(y - 1) * kWin + x - 1] : 0;
          s = v + sum[size_t(y - 1) * P + x] + sum[size_t(y) * P + x - 1] - sum[size_t(y - 1) * P + x - 1];
          q = v * v + sq[size_t(y - 1) * P + x] + sq[size_t(y) * P + x - 1] - sq[size_t(y - 1) * P + x - 1];
        }
        sum[size_t(y) * P + x] = s;
        sq[size_t(y) * P + x] = q;
      }
    const MLong r = zmjb_afRunHaarClassifierCascadeSimple(c, 0, 0, 0);
    // -1 is both a flat window and a rejection in stage 1: the window's own variance decides.
    reached->push_back(r > 0 ? int(c->stageCount) : (r == -1 ? (wins[i].inv == 0 ? 0 : 1) : int(-r)));
  }
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
  return ok;
}

// Counts how far each window of one level gets. `windows` is only added to, so a caller can total
// it over several levels.
bool FeatureBaseScan(const std::vector<uint8_t> &table, const ScanLevel &L, std::vector<double> *reachedCount,
                     double *windows) {
  FbHaarCascade *c = nullptr;
  if (zmjb_LoadHidCascade(nullptr, table.data(), MLong(table.size()), &c) != MOK) return false;
  const int P = L.g.w + 1, R = L.g.h + 1;
  // The level's integral images are copied so the engine gets its own 32-bit buffers; the squared
  // sums keep only their low 32 bits.
  std::vector<int32_t> sum(L.I.begin(), L.I.end()), sq(L.I2.size());
  for (size_t i = 0; i < sq.size(); i++) sq[i] = int32_t(uint32_t(L.I2[i]));
  AfImage sumImg = {AF_IMAGE_TAG, P, R, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sum.data())};
  AfImage sqImg = {AF_IMAGE_TAG, P, R, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sq.data())};
  const bool ok = zmjb_afSetImagesForHaarClassifierCascade(c, &sumImg, &sqImg, 1.0, 0) == MOK;
  // Slot t counts windows that stopped at stage t; the last slot, stageCount, counts windows that
  // passed every stage.
  reachedCount->assign(size_t(c->stageCount) + 1, 0);
  // Only positions where x + kWin and y + kWin stay strictly below the level's width and height
  // are scanned.
  for (int y = 0; ok && y + kWin < L.g.h; y++)
    for (int x = 0; x + kWin < L.g.w; x++) {
      const MLong r = zmjb_afRunHaarClassifierCascadeSimple(c, x, y, 0);
      *windows += 1;
      const MLong t = r > 0 ? c->stageCount : (r == -1 ? (L.InvAt(x, y) == 0 ? 0 : 1) : -r);
      (*reachedCount)[size_t(t)] += 1;
    }
  zmjb_afReleaseHidHaarClassifierCascade(&c, nullptr);
  return ok;
}

}  // namespace train
