// The feature base's open-eye LUT cascade (see eyecascade.h).
#include "eyecascade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fb_eye.h"

namespace train {

namespace {

// Little-endian: the least significant byte goes first, as in every word of the table.
void put32(std::vector<uint8_t> &o, uint32_t v) {
  for (int i = 0; i < 4; i++) o.push_back(uint8_t(v >> (8 * i)));
}
// x lands in the low byte and h in the high byte; each must lie in 0..255, or it spills into the
// next field's bits.
uint32_t rect_word(int x, int y, int w, int h) { return uint32_t(x) | uint32_t(y) << 8 | uint32_t(w) << 16 | uint32_t(h) << 24; }

struct EyeFeature {
  int kind = 0;  // 1 ... 11
  std::vector<uint32_t> rects;
  // Bins 0..23 hold the low leaf and 24..47 the high one, so the binning alone places the stump's
  // split.
  int32_t lut[48];
  int32_t offset = 0, scale = 0;
};

}  // namespace

// Reads a 20 x 20 header, then per stage a word, a threshold and a feature count, and per feature
// a word, a threshold, two leaves and two or three weighted rectangles. Stages are converted into
// body as they are read; out is written only after all of them succeed.
bool EyeTableFromStumps(const std::string &path, int maxStages, std::vector<uint8_t> *out, std::vector<int> *perStage,
                        std::string *error) {
  FILE *f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    *error = "cannot read " + path;
    return false;
  }
  char word[32];
  int W = 0, H = 0;
  bool ok = std::fscanf(f, "%31s %d %d", word, &W, &H) == 3 && W == 20 && H == 20;
  const double Q = 8388608;  // 2^23
  std::vector<uint8_t> body;
  int stages = 0;
  double stThr;
  int n;
  // An unreadable stage header ends the list normally, so a file with fewer than maxStages stages
  // still converts.
  while (ok && stages < maxStages && std::fscanf(f, "%31s %lf %d", word, &stThr, &n) == 3) {
    std::vector<EyeFeature> feats;
    for (int i = 0; ok && i < n; i++) {
      double thr, left, right;
      int nr, r[3][5];
      ok = std::fscanf(f, "%31s %lf %lf %lf %d", word, &thr, &left, &right, &nr) == 5 && (nr == 2 || nr == 3);
      for (int k = 0; ok && k < nr; k++) {
        double wgt;
        ok = std::fscanf(f, "%d %d %d %d %lf", &r[k][0], &r[k][1], &r[k][2], &r[k][3], &wgt) == 5;
        r[k][4] = int(std::lround(wgt));
      }
      if (!ok) break;
      // The first rectangle must be the whole area with weight -1; the others are weighted parts
      // inside it.
      const int ax = r[0][0], ay = r[0][1], aw = r[0][2], ah = r[0][3];
      int bx = r[1][0], by = r[1][1], bw = r[1][2], bh = r[1][3];
      EyeFeature e;
      int sign = 1;
      if (r[0][4] != -1) {
        e.kind = 0;
      } else if (nr == 3) {
        int cx = r[2][0], cy = r[2][1];
        if (bx > cx) std::swap(bx, cx), std::swap(by, cy);
        if (2 * bw == aw && 2 * bh == ah && r[1][4] == 2 && r[2][4] == 2 && bx == ax && cx == ax + bw) {
          e.kind = 5;
          // sign -1 marks the other diagonal; the written quarters stay top-left and bottom-right,
          // and the flip is absorbed by negating the threshold and swapping the leaves below.
          sign = (by == ay && cy == ay + bh) ? 1 : ((by == ay + bh && cy == ay) ? -1 : 0);
          if (sign == 0) e.kind = 0;
          e.rects = {rect_word(ax, ay, aw, ah), rect_word(ax, ay, bw, bh), rect_word(ax + bw, ay + bh, bw, bh)};
        }
      } else if (r[1][4] == 2 && bh == ah && by == ay && 2 * bw == aw) {
        e.kind = 1;
        // A right half gives sign -1, while the left half is still the rectangle written.
        sign = bx == ax ? 1 : (bx == ax + bw ? -1 : 0);
        e.rects = {rect_word(ax, ay, aw, ah), rect_word(ax, ay, bw, bh)};
      } else if (r[1][4] == 2 && bw == aw && bx == ax && 2 * bh == ah) {
        e.kind = 2;
        sign = by == ay ? 1 : (by == ay + bh ? -1 : 0);
        e.rects = {rect_word(ax, ay, aw, ah), rect_word(ax, ay, bw, bh)};
      } else if (r[1][4] == 3 && bh == ah && by == ay && 3 * bw == aw) {
        // A left or right third keeps its own position as kind 8, so thirds never need a sign
        // flip.
        e.kind = bx == ax + bw ? 3 : ((bx == ax || bx == ax + 2 * bw) ? 8 : 0);
        e.rects = {rect_word(ax, ay, aw, ah), rect_word(bx, by, bw, bh)};
      } else if (r[1][4] == 3 && bw == aw && bx == ax && 3 * bh == ah) {
        e.kind = by == ay + bh ? 4 : ((by == ay || by == ay + 2 * bh) ? 9 : 0);
        e.rects = {rect_word(ax, ay, aw, ah), rect_word(bx, by, bw, bh)};
      }
      if (e.kind == 0 || sign == 0) {
        *error = "a feature no kind expresses in stage " + std::to_string(stages);
        ok = false;
        break;
      }
      // As for the face tables: u = inv * value < thr * 2^28 splits bins 23 | 24 with scale 2^13.
      const int64_t T = std::llround(thr * double(1 << 28)) * sign;
      const int32_t p = int32_t(int64_t(6016) * 16384 - T);
      // Unsigned subtraction keeps wrap-around defined; thr 0 gives p 98566144 and offset
      // -98557952.
      e.offset = int32_t(uint32_t(8192) - uint32_t(p));
      e.scale = 1 << 13;
      // Example: a leaf of -0.5 becomes -4194304; with sign -1 the right leaf goes to the low
      // bins.
      const int32_t lo = int32_t(std::lround(Q * (sign > 0 ? left : right)));
      const int32_t hi = int32_t(std::lround(Q * (sign > 0 ? right : left)));
      for (int b = 0; b < 48; b++) e.lut[b] = b < 24 ? lo : hi;
      feats.push_back(e);
    }
    if (!ok) break;
    // Stable, so features of one kind keep their file order.
    std::stable_sort(feats.begin(), feats.end(), [](const EyeFeature &a, const EyeFeature &b) { return a.kind < b.kind; });
    put32(body, uint32_t(feats.size()));
    for (int k = 1; k <= 11; k++)
      put32(body, uint32_t(std::count_if(feats.begin(), feats.end(), [k](const EyeFeature &e) { return e.kind == k; })));
    // The engine passes a stage when its sum reaches the threshold, as OpenCV does.
    put32(body, uint32_t(int32_t(std::ceil(stThr * Q - 1e-9))));
    for (const EyeFeature &e : feats) {
      for (uint32_t w : e.rects) put32(body, w);
      for (int b = 0; b < 48; b++) put32(body, uint32_t(e.lut[b]));
      put32(body, uint32_t(e.offset));
      put32(body, uint32_t(e.scale));
    }
    perStage->push_back(int(feats.size()));
    stages++;
  }
  std::fclose(f);
  if (!ok || stages == 0) {
    // A kind error stays; any other failure, including a bad header or no stages, reports a
    // truncated list, but only if error came in empty.
    if (error->empty()) *error = "truncated stump list";
    return false;
  }
  out->clear();
  put32(*out, 0);  // size word, not read by the loader
  put32(*out, uint32_t(stages));
  put32(*out, 20);
  put32(*out, 20);
  out->insert(out->end(), body.begin(), body.end());
  return true;
}

// Each window is enlarged into the top-left 30 x 30 of a 34 x 34 image, integrated into buffers
// already bound to the cascade, and run at (0, 0) and scale 0. Returns false when loading, binding
// or setting the scale fails, and then no window is run.
bool EyePasses(const std::vector<uint8_t> &table, const std::vector<Window> &wins, std::vector<int> *reached) {
  // Copying into 32-bit words gives the loader aligned data; the count rounds up so every byte
  // fits.
  std::vector<uint32_t> aligned((table.size() + 3) / 4);
  std::memcpy(aligned.data(), table.data(), table.size());
  EyeLutCascade *c = nullptr;
  if (JOLLYBASE_ecl_LoadLUTHidCascade(nullptr, reinterpret_cast<const MByte *>(aligned.data()), MLong(table.size()), 1,
                                      &c) != MOK)
    return false;
  const int side = 34, P = side + 1, win = 30;
  std::vector<int32_t> sum(size_t(P) * P), sq(size_t(P) * P);
  AfImage sumImg = {AF_IMAGE_TAG, P, P, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sum.data())};
  AfImage sqImg = {AF_IMAGE_TAG, P, P, AF_DEPTH_32S, 1, 4 * P, reinterpret_cast<MByte *>(sq.data())};
  bool ok = ecl_afBindCascade(c, &sumImg, &sqImg) == MOK && ecl_afSetScale(c, 0) == MOK;
  reached->clear();
  // Rows and columns 30..33 are never written, so they stay 0 for every window.
  std::vector<uint8_t> px(size_t(side) * side, 0);
  for (size_t i = 0; ok && i < wins.size(); i++) {
    // Bilinear enlargement of the 20 x 20 window to 30 x 30 at the origin.
    for (int y = 0; y < win; y++)
      for (int x = 0; x < win; x++) {
        // x 0 maps to -0.167, clamped to 0; x 29 maps to 19.167, clamped to 19.
        const double sx = std::clamp((x + 0.5) * 20.0 / win - 0.5, 0.0, 19.0), sy = std::clamp((y + 0.5) * 20.0 / win - 0.5, 0.0, 19.0);
        // Capping at 18 keeps x0 + 1 inside; sx 19 gives x0 18 and fx 1, the last pixel exactly.
        const int x0 = std::min(int(sx), 18), y0 = std::min(int(sy), 18);
        const double fx = sx - x0, fy = sy - y0;
        auto p = [&](int xx, int yy) { return double(wins[i].px[size_t(yy) * kWin + size_t(xx)]); };
        px[size_t(y) * side + size_t(x)] = uint8_t(
            (p(x0, y0) * (1 - fx) + p(x0 + 1, y0) * fx) * (1 - fy) + (p(x0, y0 + 1) * (1 - fx) + p(x0 + 1, y0 + 1) * fx) * fy + 0.5);
      }
    // Row order makes each entry's upper and left neighbours final first; 34 x 34 x 255^2 still
    // fits int32.
    for (int y = 0; y <= side; y++)
      for (int x = 0; x <= side; x++) {
        int32_t s = 0, q = 0;
        if (x > 0 && y > 0) {
          const int v = px[size_t(y - 1) * side + size_t(x - 1)];
          s = v + sum[size_t(y - 1) * P + x] + sum[size_t(y) * P + x - 1] - sum[size_t(y - 1) * P + x - 1];
          q = v * v + sq[size_t(y - 1) * P + x] + sq[size_t(y) * P + x - 1] - sq[size_t(y - 1) * P + x - 1];
        }
        sum[size_t(y) * P + x] = s;
        sq[size_t(y) * P + x] = q;
      }
    MLong conf = 0;
    const MLong r = ecl_afRunLUTHaarClassifierCascade(c, 0, 0, 0, 0, &conf);
    // A positive result means every stage passed; otherwise its negation is the stage reached.
    reached->push_back(r > 0 ? int(c->stageCount) : int(-r));
  }
  JOLLYBASE_ecl_ReleaseLUTHidCascade(&c, nullptr);
  return ok;
}

}  // namespace train
