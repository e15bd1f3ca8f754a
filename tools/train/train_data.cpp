// Training data of the face cascades (see train_data.h).
#include "train_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fd_cascade.h"

namespace train {

// Accepts only a binary "P5" greyscale file whose maximum value is 255 and whose sides are each
// between 1 and 19999. Any other header, or a raster shorter than w * h bytes, returns false. On a
// short read, out keeps the new size with partly read pixels.
bool ReadPgm(const std::string &path, Grey *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[3] = {0};
  int w = 0, h = 0, maxv = 0;
  bool ok = std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxv) == 4 && std::string(magic) == "P5" && w > 0 &&
            h > 0 && w < 20000 && h < 20000 && maxv == 255;
  if (ok) {
    // Skips the single whitespace byte that ends the header, so the raster starts at the next
    // byte. A comment line inside the header is not handled.
    std::fgetc(f);
    out->w = w, out->h = h;
    out->px.resize(size_t(w) * size_t(h));
    ok = std::fread(out->px.data(), 1, out->px.size(), f) == out->px.size();
  }
  std::fclose(f);
  return ok;
}

Grey Shrink(const Grey &g, double scale) {
  Grey o;
  // The output size truncates and is at least 1. Each output pixel covers the source span [x *
  // scale, (x + 1) * scale) and weights every source pixel by its overlap. With scale 1.5, output
  // pixel 0 takes source pixel 0 at weight 1 and pixel 1 at weight 0.5.
  o.w = std::max(1, int(g.w / scale));
  o.h = std::max(1, int(g.h / scale));
  o.px.resize(size_t(o.w) * size_t(o.h));
  for (int y = 0; y < o.h; y++) {
    const double y0 = y * scale, y1 = std::min<double>(g.h, (y + 1) * scale);
    for (int x = 0; x < o.w; x++) {
      const double x0 = x * scale, x1 = std::min<double>(g.w, (x + 1) * scale);
      double acc = 0, area = 0;
      for (int yy = int(y0); yy < int(std::ceil(y1)); yy++) {
        const double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
        if (wy <= 0) continue;
        for (int xx = int(x0); xx < int(std::ceil(x1)); xx++) {
          const double wx = std::min<double>(xx + 1, x1) - std::max<double>(xx, x0);
          if (wx <= 0) continue;
          acc += wx * wy * g.at(xx, yy);
          area += wx * wy;
        }
      }
      // The area floor avoids a division by zero, and adding 0.5 rounds the mean to the nearest
      // level.
      o.px[size_t(y) * size_t(o.w) + size_t(x)] = uint8_t(std::clamp(acc / std::max(area, 1e-9) + 0.5, 0.0, 255.0));
    }
  }
  return o;
}

// Each line is tab-separated and keyed by its first field, and kinds not listed here are skipped.
// Face and part lines name an image by index, and landmark lines name a face by index. Those lines
// must therefore follow the lines they refer to, or the index check fails. The images' pixels are
// read only after the whole list.
bool LoadDataset(const std::string &listPath, Dataset *ds, std::string *error) {
  std::ifstream in(listPath);
  if (!in) {
    *error = "cannot read " + listPath;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    std::getline(s, kind, '\t');
    if (kind == "image") {
      ImageEntry e;
      std::string has;
      std::getline(s, e.split, '\t');
      std::getline(s, has, '\t');
      std::getline(s, e.pgm, '\t');
      std::getline(s, e.name, '\t');
      e.hasFaces = has == "1";
      ds->images.push_back(e);
    } else if (kind == "face") {
      Face f;
      int flagged = 0;
      s >> f.image >> f.split >> f.l >> f.t >> f.r >> f.b >> f.roll >> f.yaw >> flagged;
      f.flagged = flagged != 0;
      // If every field up to the flag parsed but no identity follows, the identity becomes "-".
      // The stream state is then cleared so that the check below still passes.
      if (s && !(s >> f.identity)) {  // lists written before identities were listed
        f.identity.assign(1, '-');  // (a plain literal assignment trips a GCC 12 false -Wrestrict)
        s.clear();
      }
      if (!s || f.image < 0 || f.image >= int(ds->images.size())) {
        *error = "bad face line: " + line;
        return false;
      }
      ds->faces.push_back(f);
    } else if (kind == "window") {
      std::string split, pgm;
      std::getline(s, split, '\t');
      std::getline(s, pgm, '\t');
      Grey g;
      // Windows outside the "train" split are skipped without opening their file.
      if (split != "train") continue;
      if (!ReadPgm(pgm, &g) || g.w != kWin || g.h != kWin) {
        *error = "cannot read the window " + pgm;
        return false;
      }
      ds->windows.push_back(std::move(g));
    } else if (kind == "part") {
      Dataset::Part pt;
      std::getline(s, pt.kind, '\t');
      std::getline(s, pt.split, '\t');
      s >> pt.image >> pt.cx >> pt.cy >> pt.w >> pt.roll >> pt.identity;
      if (!s || pt.image < 0 || pt.image >= int(ds->images.size()) || !(pt.w > 0)) {
        *error = "bad part line: " + line;
        return false;
      }
      // The eight trailing eye and box numbers are optional. The part counts as located only when
      // all eight parse and the box has positive width and height.
      if (s >> pt.eye[0] >> pt.eye[1] >> pt.eye[2] >> pt.eye[3] >> pt.box[0] >> pt.box[1] >> pt.box[2] >> pt.box[3])
        pt.located = pt.box[2] > pt.box[0] && pt.box[3] > pt.box[1];
      ds->parts.push_back(pt);
    } else if (kind == "landmarks") {
      Dataset::Landmarks lm;
      int synth = 0;
      s >> lm.face >> lm.eye[0][0] >> lm.eye[0][1] >> lm.eye[1][0] >> lm.eye[1][1];
      for (auto &r : lm.ref) s >> r[0] >> r[1];
      s >> synth;
      lm.synth = synth != 0;
      if (!s || lm.face < 0 || lm.face >= int(ds->faces.size())) {
        *error = "bad landmarks line: " + line;
        return false;
      }
      ds->landmarks.push_back(lm);
    } else if (kind == "crop") {
      Dataset::Crop c;
      std::string pgm;
      std::getline(s, c.kind, '\t');
      std::getline(s, c.split, '\t');
      std::getline(s, pgm, '\t');
      if (!ReadPgm(pgm, &c.g) || c.g.w != kWin || c.g.h != kWin) {
        *error = "cannot read the crop " + pgm;
        return false;
      }
      ds->crops.push_back(std::move(c));
    }
  }
  // A single unreadable image fails the whole load, and error names that image.
  ds->grey.resize(ds->images.size());
  for (size_t i = 0; i < ds->images.size(); i++)
    if (!ReadPgm(ds->images[i].pgm, &ds->grey[i])) {
      *error = "cannot read " + ds->images[i].pgm;
      return false;
    }
  return true;
}

// Blank lines and lines of any other kind are skipped. Entries are appended, so on a failure out
// keeps the faces read before the bad line.
bool LoadSynth(const std::string &listPath, std::vector<SynthFace> *out, std::string *error) {
  std::ifstream in(listPath);
  if (!in) {
    *error = "cannot read " + listPath;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream s(line);
    std::string kind, pgm;
    std::getline(s, kind, '\t');
    if (kind != "synth") continue;
    SynthFace sf;
    std::getline(s, sf.split, '\t');
    std::getline(s, pgm, '\t');
    s >> sf.f.l >> sf.f.t >> sf.f.r >> sf.f.b >> sf.f.roll >> sf.f.yaw >> sf.identity;
    sf.f.split = sf.split;
    // A box needs a positive extent, or the line is rejected.
    if (!s || !(sf.f.r > sf.f.l) || !(sf.f.b > sf.f.t)) {
      *error = "bad synth line: " + line;
      return false;
    }
    if (!ReadPgm(pgm, &sf.g)) {
      *error = "cannot read " + pgm;
      return false;
    }
    out->push_back(std::move(sf));
  }
  return true;
}

// The integral is (kWin + 1) x (kWin + 1), and its top row and left column stay zero, so any box
// sum needs just four lookups.
void PrepareWindow(Window *w) {
  for (int y = 0; y <= kWin; y++)
    for (int x = 0; x <= kWin; x++) {
      if (x == 0 || y == 0) {
        w->sum[y * kInt + x] = 0;
        continue;
      }
      w->sum[y * kInt + x] = w->px[(y - 1) * kWin + (x - 1)] + w->sum[(y - 1) * kInt + x] +
                             w->sum[y * kInt + x - 1] - w->sum[(y - 1) * kInt + x - 1];
    }
  // Box means with the box's top-left corner at the pixel (floor of the mean); boxes that
  // would leave the window are never sampled by a cascade.
  for (int l = 0; l < 4; l++) {
    const int z = 1 << l;
    for (int y = 0; y < kWin; y++)
      for (int x = 0; x < kWin; x++) {
        const int x1 = std::min(x + z, kWin), y1 = std::min(y + z, kWin);
        const int s = w->sum[y1 * kInt + x1] - w->sum[y * kInt + x1] - w->sum[y1 * kInt + x] + w->sum[y * kInt + x];
        // Shifting by 2 * l divides by the box's z * z pixels. For l = 2, the sum of 16 pixels is
        // shifted right by 4, giving its floored mean.
        w->level[l][y * kWin + x] = uint8_t(s >> (2 * l));
      }
  }
  // Normalisation over the inner 18 x 18 pixels, as the engines compute it.
  int64_t s1 = 0, s2 = 0;
  // The inner region holds 18 * 18 = 324 pixels. 324 * s2 - s1 * s1 equals 324² times the
  // variance, so its square root is 324 times the standard deviation.
  for (int y = 1; y < kWin - 1; y++)
    for (int x = 1; x < kWin - 1; x++) {
      const int v = w->px[y * kWin + x];
      s1 += v;
      s2 += v * v;
    }
  w->inv = fd_inverse_root(324 * s2 - s1 * s1);
}

namespace {

// Coordinates are clamped to the image, so any point outside it repeats the nearest edge pixel.
double bilinear(const Grey &g, double x, double y) {
  x = std::clamp(x, 0.0, double(g.w - 1));
  y = std::clamp(y, 0.0, double(g.h - 1));
  const int x0 = std::min(int(x), g.w - 1), y0 = std::min(int(y), g.h - 1);
  const int x1 = std::min(x0 + 1, g.w - 1), y1 = std::min(y0 + 1, g.h - 1);
  const double fx = x - x0, fy = y - y0;
  return (g.at(x0, y0) * (1 - fx) + g.at(x1, y0) * fx) * (1 - fy) + (g.at(x0, y1) * (1 - fx) + g.at(x1, y1) * fx) * fy;
}

// Window pixel (u, v) -> image point c + scale * R(theta) * M * R(phi) * (u - centre, v - centre),
// sampled 4 x 4 per window pixel to avoid aliasing when the face is much larger than the window.
Window sample(const Grey &g, double cx, double cy, double side, double thetaDeg, double phiDeg, bool mirror) {
  Window w;
  const double th = thetaDeg * M_PI / 180, ph = phiDeg * M_PI / 180;
  const double ct = std::cos(th), st = std::sin(th), cp = std::cos(ph), sp = std::sin(ph);
  // k is the number of image pixels per window pixel. For example, a side of 40 gives k = 2. Each
  // window pixel averages 16 bilinear samples at quarter-pixel offsets, and the -0.5 moves from
  // pixel-centre coordinates to pixel indices.
  const double k = side / kWin;
  for (int v = 0; v < kWin; v++)
    for (int u = 0; u < kWin; u++) {
      double acc = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++) {
          const double du = u + (sx + 0.5) / 4 - kWin / 2.0, dv = v + (sy + 0.5) / 4 - kWin / 2.0;
          // The view roll phi is applied first in window coordinates, then the mirror flips x,
          // then the face roll theta and the scale carry the point into the image.
          double qx = cp * du - sp * dv, qy = sp * du + cp * dv;
          if (mirror) qx = -qx;
          const double ix = cx + k * (ct * qx - st * qy) - 0.5, iy = cy + k * (st * qx + ct * qy) - 0.5;
          acc += bilinear(g, ix, iy);
        }
      w.px[v * kWin + u] = uint8_t(std::clamp(acc / 16 + 0.5, 0.0, 255.0));
    }
  return w;
}

}  // namespace

Window SampleFace(const Grey &g, const Face &f, const Augment &a, std::mt19937 &rng) {
  std::uniform_real_distribution<double> U(-1, 1);
  // Box edges are inclusive, so a box with l = 10 and r = 29 is 20 pixels wide. Its centre is (10
  // + 29 + 1) / 2 = 20, computed in double.
  const double side0 = ((f.r - f.l + 1) + (f.b - f.t + 1)) / 2;
  // Each U(rng) call advances the generator, so reordering these draws changes every later window
  // for a given seed.
  const double side = side0 * (1 + a.scaleJitter * U(rng));
  const double cx = (f.l + f.r + 1) / 2 + a.shiftJitter * side0 * U(rng);
  const double cy = (f.t + f.b + 1) / 2 + a.shiftJitter * side0 * U(rng);
  const double theta = (a.mirror ? f.roll : f.roll) + a.angleJitter * U(rng);
  // Mirroring happens in upright face coordinates, so a mirrored rolled view is rolled the same
  // way as an unmirrored one.
  Window w = sample(g, cx, cy, side, theta, -a.viewRoll, a.mirror);
  if (a.photometric) {
    std::uniform_real_distribution<double> u01(0, 1);
    // The gain lies in [0.7, 1.3] and the bias in [-20, 20].
    const double gain = 0.7 + 0.6 * u01(rng), bias = 40 * (u01(rng) - 0.5);
    // Uneven light: a gamma and a linear ramp across the window in a random direction.
    const double gamma = std::exp(0.5 * (u01(rng) - 0.5) * 2), ramp = 40 * u01(rng) * (u01(rng) < 0.5);
    // The direction is divided by kWin, so the ramp term runs over about ±ramp / 2 across the
    // window.
    const double dir = 2 * M_PI * u01(rng), rx = std::cos(dir) / kWin, ry = std::sin(dir) / kWin;
    // Blur is applied to about a quarter of the windows. Noise is applied to about 30% of them,
    // with a standard deviation below 4.
    const bool blur = u01(rng) < 0.25;
    const double noise = u01(rng) < 0.3 ? 4 * u01(rng) : 0;
    std::normal_distribution<double> N(0, 1);
    // Blur reads this unmodified copy, so neighbours already rewritten in w.px do not feed into
    // later pixels.
    std::array<uint8_t, kWin * kWin> src = w.px;
    for (int y = 0; y < kWin; y++)
      for (int x = 0; x < kWin; x++) {
        double v = src[y * kWin + x];
        if (blur) {
          double s = 0;
          int n = 0;
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
              const int xx = x + dx, yy = y + dy;
              if (xx < 0 || yy < 0 || xx >= kWin || yy >= kWin) continue;
              // The centre pixel weighs 4 and each neighbour weighs 1. n counts only the
              // neighbours inside the window, so an interior pixel divides by 12 and a corner
              // pixel divides by 7.
              s += src[yy * kWin + xx] * (dx == 0 && dy == 0 ? 4 : 1);
              n += dx == 0 && dy == 0 ? 4 : 1;
            }
          v = s / n;
        }
        v = 255 * std::pow(v / 255, gamma);
        v = gain * v + bias + ramp * ((x - kWin / 2.0) * rx + (y - kWin / 2.0) * ry) + (noise > 0 ? noise * N(rng) : 0);
        w.px[y * kWin + x] = uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
      }
  }
  // This must run after the photometric changes, so the integrals and levels match the final
  // pixels.
  PrepareWindow(&w);
  return w;
}

Window SampleSquare(const Grey &g, double x, double y, double side) {
  // (x, y) is the square's top-left corner, and sample() expects its centre.
  Window w = sample(g, x + side / 2, y + side / 2, side, 0, 0, false);
  PrepareWindow(&w);
  return w;
}

}  // namespace train
