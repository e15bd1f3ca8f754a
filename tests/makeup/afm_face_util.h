// A synthetic face for the makeup engine tests: a plausible 95-point contour in the library's order
// (placed from the mean face shape and made exactly left-right symmetric), a YUYV picture drawn
// around it, and template models loaded from the committed template set.
#pragma once

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "afm_test_util.h"
#include "sp_mean_shape.h"

namespace afmtest {


// Left-right partners in the contour (outline, brows, eyes, nose, mouth).
inline int MirrorIndex(int i) {
  // Gives the partner of contour point i, valid for 0 to 94. Outline points 0 to 18 pair as 18 -
  // i, so point 9 is its own partner, and nose points 63 to 74 pair as 74 - (i - 63). Brows, eyes
  // and mouth use the tables.
  if (i <= 18) return 18 - i;
  static const int brows[20] = {34, 33, 32, 31, 30, 29, 38, 37, 36, 35, 24, 23, 22, 21, 20, 19, 28, 27, 26, 25};
  if (i <= 38) return brows[i - 19];
  static const int eyes[24] = {57, 56, 55, 54, 53, 52, 51, 62, 61, 60, 59, 58,
                               45, 44, 43, 42, 41, 40, 39, 50, 49, 48, 47, 46};
  if (i <= 62) return eyes[i - 39];
  if (i <= 74) return 74 - (i - 63);
  static const int mouth[20] = {81, 80, 79, 78, 77, 76, 75, 86, 85, 84, 83, 82, 91, 90, 89, 88, 87, 94, 93, 92};
  return mouth[i - 75];
}

// A face as 95 contour points plus its YUYV picture at 2 bytes per pixel; Image() points into
// yuyv, so yuyv must not be reallocated while that view is in use.
struct Face {
  MLong w = 0, h = 0;
  std::vector<MLong> contour;  // 190 values
  std::vector<MByte> yuyv;     // pitch 2w
  ASVLOFFSCREEN Image() {
    ASVLOFFSCREEN o{};
    o.u32PixelArrayFormat = AFM_FMT_YUYV;
    o.i32Width = w;
    o.i32Height = h;
    o.ppu8Plane[0] = yuyv.data();
    o.pi32Pitch[0] = 2 * w;
    return o;
  }
  // Point i is stored as the pair at 2i and 2i + 1.
  MPOINT P(int i) const { return MPOINT{contour[2 * i], contour[2 * i + 1]}; }
};

// Contour placed from the mean shape in a face rectangle, symmetric about the picture's centre line.
inline std::vector<MLong> MeanContour(MLong imgW, MLong left, MLong top, MLong fw, MLong fh) {
  // Each mean-shape coordinate is scaled by the rectangle size, truncated toward zero and offset
  // by the rectangle's corner.
  std::vector<MLong> c(190);
  for (int i = 0; i < 95; ++i) {
    c[2 * i] = left + (MLong)(fw * kSpMeanShape[i][0]);
    c[2 * i + 1] = top + (MLong)(fh * kSpMeanShape[i][1]);
  }
  for (int i = 0; i < 95; ++i) {
    const int j = MirrorIndex(i);
    // Skips self-partners and pairs that were already handled, so each pair is set once.
    if (j <= i) continue;
    // Points on the picture's left half define their partners.
    const int l = c[2 * i] < c[2 * j] ? i : j, r = l == i ? j : i;
    c[2 * r] = imgW - 1 - c[2 * l];
    c[2 * r + 1] = c[2 * l + 1];
  }
  return c;
}

// Skin-toned face with darker eyes and red lips on a cool background; symmetric when the contour is.
inline Face SyntheticFace(MLong w = 400, MLong h = 480) {
  Face f;
  f.w = w;
  f.h = h;
  // With the default w = 400, left = 70, so the face rectangle spans 70 to 330, centred.
  const MLong fw = 260, fh = 300, left = (w - fw) / 2, top = 90;
  f.contour = MeanContour(w, left, top, fw, fh);
  Bgr bgr(w, h);
  const double cx = (w - 1) / 2.0, cy = top + fh * 0.55, rx = fw * 0.45, ry = fh * 0.56;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte *p = bgr.px(x, y);
      const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
      // The shade is 1.0 at the ellipse centre and falls to about 0.875 at its edge, since d is
      // clamped to 1 and cos(1.4) ≈ 0.17. Colours are in B, G, R order.
      const double shade = 0.85 + 0.15 * std::cos(std::min(1.0, d) * 1.4);
      if (d < 1.0) {
        p[0] = (MByte)(150 * shade), p[1] = (MByte)(175 * shade), p[2] = (MByte)(222 * shade);
      } else {
        p[0] = 140, p[1] = 120, p[2] = 100;
      }
    }
  // Fills a solid ellipse with radii ax and ay, clipped to the picture, overwriting earlier
  // drawing.
  auto blob = [&](MPOINT c, double ax, double ay, MByte b, MByte g, MByte r) {
    for (MLong y = (MLong)(c.y - ay); y <= (MLong)(c.y + ay); ++y)
      for (MLong x = (MLong)(c.x - ax); x <= (MLong)(c.x + ax); ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        const double d = std::hypot((x - c.x) / ax, (y - c.y) / ay);
        if (d <= 1) {
          MByte *p = bgr.px(x, y);
          p[0] = b, p[1] = g, p[2] = r;
        }
      }
  };
  auto midp = [&](int a, int b) { return MPOINT{(f.P(a).x + f.P(b).x) / 2, (f.P(a).y + f.P(b).y) / 2}; };
  // The right eye is mirrored from the left rather than read from its own points, which keeps the
  // picture exactly symmetric.
  const MPOINT le = midp(39, 45), re = MPOINT{w - 1 - le.x, le.y};
  const double ex = (f.P(45).x - f.P(39).x) / 2.0, ey = (f.P(48).y - f.P(42).y) / 2.0;
  blob(le, ex, ey, 230, 230, 235);
  blob(re, ex, ey, 230, 230, 235);
  // The pupils are drawn after the whites so they overwrite them.
  blob(le, ey * 0.9, ey * 0.9, 60, 70, 80);
  blob(re, ey * 0.9, ey * 0.9, 60, 70, 80);
  const MPOINT mouth = midp(75, 81), mouthR = MPOINT{w - 1 - mouth.x, mouth.y};
  (void)mouthR;
  // The mouth is centred on column (w - 1) / 2 at the height of the 75 to 81 midpoint. Its radii
  // are half the 75 to 81 width and half the 78 to 84 height.
  blob(MPOINT{(MLong)((w - 1) / 2), mouth.y}, (f.P(81).x - f.P(75).x) / 2.0, (f.P(84).y - f.P(78).y) / 2.0, 90, 80,
       190);
  f.yuyv.assign(2 * w * h, 0);
  // Converts the finished BGR picture into the packed YUYV buffer with a pitch of 2w.
  afmBGRIMG2YUYV(bgr.data.data(), bgr.pitch, f.yuyv.data(), 2 * w, w, h);
  return f;
}

// A template model read from the committed template set: its .ini key points and its PGM planes.
struct LoadedModel {
  // model's image planes and key points point into planes and keys. Copying a LoadedModel leaves
  // the copy's model pointing at the source's buffers.
  std::vector<std::vector<MByte>> planes;
  std::vector<MPOINT> keys;
  std::vector<MDWord> colours;
  AfmModel model{};
};

inline bool ReadPgm(const std::string &path, MLong *w, MLong *h, std::vector<MByte> *data) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxv = 0;
  // Accepts only binary P5 files with maxval 255. get() then skips the single whitespace byte
  // before the raster.
  if (!(in >> magic >> *w >> *h >> maxv) || magic != "P5" || maxv != 255) return false;
  in.get();
  data->resize((size_t)(*w) * (*h));
  return (bool)in.read(reinterpret_cast<char *>(data->data()), (std::streamsize)data->size());
}

inline bool LoadTemplate(const std::string &dir, const std::string &name, LoadedModel *m) {
  std::ifstream ini(dir + "/" + name + ".ini");
  std::string line;
  std::vector<std::string> names;
  while (std::getline(ini, line)) {
    // rfind(prefix, 0) == 0 is a starts-with test.
    if (line.rfind("KeyPoint", 0) == 0) {
      for (size_t p = line.find('('); p != std::string::npos; p = line.find('(', p + 1)) {
        MPOINT k;
        // Pairs not written exactly as "(x,y)" are skipped.
        if (std::sscanf(line.c_str() + p, "(%d,%d)", &k.x, &k.y) == 2) m->keys.push_back(k);
      }
    } else if (line.rfind("GrayList", 0) == 0) {
      for (size_t a = line.find('"'); a != std::string::npos;) {
        const size_t b = line.find('"', a + 1);
        names.push_back(line.substr(a + 1, b - a - 1));
        a = line.find('"', b + 1);
      }
    } else if (line.rfind("ColorList", 0) == 0) {
      for (size_t p = line.find('#'); p != std::string::npos; p = line.find('#', p + 1)) {
        // Each "#RRGGBB" entry has its first and last bytes swapped, so #FF8000 becomes 0x0080FF.
        const unsigned v = (unsigned)std::stoul(line.substr(p + 1, 6), nullptr, 16);
        m->colours.push_back(((v >> 16) & 255) | (v & 0xFF00) | ((v & 255) << 16));
      }
    }
  }
  // A template must name 1 to 4 planes.
  if (names.empty() || names.size() > 4) return false;
  MLong w = 0, h = 0;
  for (const std::string &n : names) {
    std::vector<MByte> d;
    MLong pw, ph;
    // The last four characters of each name are replaced by ".pgm".
    if (!ReadPgm(dir + "/" + n.substr(0, n.size() - 4) + ".pgm", &pw, &ph, &d)) return false;
    // All planes must share the first plane's size.
    if (!m->planes.empty() && (pw != w || ph != h)) return false;
    w = pw, h = ph;
    m->planes.push_back(std::move(d));
  }
  // The format code is 0x10 plus the plane count. The pitch equals the width because planes are
  // tightly packed.
  m->model.image.u32PixelArrayFormat = 0x10 + (MDWord)m->planes.size();
  m->model.image.i32Width = w;
  m->model.image.i32Height = h;
  for (size_t k = 0; k < m->planes.size(); ++k) {
    m->model.image.ppu8Plane[k] = m->planes[k].data();
    m->model.image.pi32Pitch[k] = w;
  }
  m->model.pKeyPoints = m->keys.data();
  m->model.lKeyPointNum = (MLong)m->keys.size();
  return true;
}

// SP_SOURCE_DIR is supplied at build time.
inline std::string BlushDir() { return std::string(SP_SOURCE_DIR) + "/templates/Blush"; }

}  // namespace afmtest
