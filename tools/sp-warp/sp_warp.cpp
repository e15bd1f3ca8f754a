// sp-warp: runs one face-warp step on a photo through the engine's public calls and writes the
// result, for looking at the effects.
//
//   sp-warp PHOTO CONTOUR.json MODE INTENSITY OUT [--orient N] [--pair] [--crop]
//
// PHOTO is a PPM (P6) or PNG file, or "synthetic[:WxH]" for a drawn face (then CONTOUR may be
// "-"). CONTOUR.json holds the 95 contour points: the first array found in the file that has 95
// [x, y] pairs, 95 {"x": .., "y": ..} objects or 190 numbers. MODE is 0-5 or one of eye+slim,
// slender, eye, smile, cheek, nose. OUT is written as PNG when its name ends in .png (when built
// with libpng), else as PPM. --pair writes the photo and the result side by side; --crop keeps
// only the face (the contour's bounding box with a margin of a quarter of its size).
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "ajljpeg.h"
#include "warp_fixture.h"
#ifdef SP_WARP_HAVE_PNG
#include <png.h>
#endif

using warpfix::Contour;

namespace {

struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // r, g, b
};

bool ReadFile(const char *path, std::string *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

bool ReadPpm(const std::string &d, Rgb *img) {
  size_t i = 0;
  auto token = [&]() -> std::string {
    while (i < d.size()) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
      } else if (isspace((unsigned char)d[i])) {
        ++i;
      } else {
        break;
      }
    }
    std::string t;
    while (i < d.size() && !isspace((unsigned char)d[i])) t += d[i++];
    return t;
  };
  if (token() != "P6") return false;
  const long w = atol(token().c_str()), h = atol(token().c_str()), mx = atol(token().c_str());
  if (w <= 0 || h <= 0 || w > 16383 || h > 16383 || w * h > AJL_DEC_MAX_PIXELS || mx != 255) return false;
  ++i;
  if (d.size() < i + (size_t)w * h * 3) return false;
  img->w = (int)w;
  img->h = (int)h;
  img->px.assign(d.begin() + (long)i, d.begin() + (long)i + w * h * 3);
  return true;
}

bool WritePpm(const char *path, const Rgb &img) {
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  fprintf(f, "P6\n%d %d\n255\n", img.w, img.h);
  const bool ok = fwrite(img.px.data(), 1, img.px.size(), f) == img.px.size();
  return fclose(f) == 0 && ok;
}

#ifdef SP_WARP_HAVE_PNG
bool ReadPng(const char *path, Rgb *img) {
  png_image pi;
  memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&pi, path)) return false;
  pi.format = PNG_FORMAT_RGB;
  if (pi.width > 16383 || pi.height > 16383 || uint64_t(pi.width) * pi.height > uint64_t(AJL_DEC_MAX_PIXELS)) {
    png_image_free(&pi);
    return false;
  }
  img->w = (int)pi.width;
  img->h = (int)pi.height;
  img->px.resize(PNG_IMAGE_SIZE(pi));
  return png_image_finish_read(&pi, nullptr, img->px.data(), 0, nullptr) != 0;
}

bool WritePng(const char *path, const Rgb &img) {
  png_image pi;
  memset(&pi, 0, sizeof pi);
  pi.version = PNG_IMAGE_VERSION;
  pi.width = (png_uint_32)img.w;
  pi.height = (png_uint_32)img.h;
  pi.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&pi, path, 0, img.px.data(), 0, nullptr) != 0;
}
#endif

[[maybe_unused]] bool EndsWith(const std::string &s, const char *suf) {
  const size_t n = strlen(suf);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suf) == 0;
}

// ---- A small JSON reader: enough to find the contour array in a label file. ----
struct Json {
  enum Kind { Null, Num, Str, Arr, Obj } kind = Null;
  double num = 0;
  std::string str;
  std::vector<Json> items;                 // array items or object values
  std::vector<std::string> keys;           // object keys
};

struct Parser {
  const std::string &s;
  size_t i = 0;
  int depth = 0;
  void Ws() {
    while (i < s.size() && isspace((unsigned char)s[i])) ++i;
  }
  bool Value(Json *v) {
    if (++depth > 64) return false;
    Ws();
    if (i >= s.size()) return false;
    const char c = s[i];
    bool ok = true;
    if (c == '{' || c == '[') {
      const bool obj = c == '{';
      v->kind = obj ? Json::Obj : Json::Arr;
      ++i;
      Ws();
      if (i < s.size() && s[i] == (obj ? '}' : ']')) {
        ++i;
      } else {
        for (;;) {
          if (obj) {
            Json k;
            Ws();
            if (!Value(&k) || k.kind != Json::Str) return false;
            Ws();
            if (i >= s.size() || s[i++] != ':') return false;
            v->keys.push_back(k.str);
          }
          v->items.emplace_back();
          if (!Value(&v->items.back())) return false;
          Ws();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == (obj ? '}' : ']')) {
            ++i;
            break;
          }
          return false;
        }
      }
    } else if (c == '"') {
      v->kind = Json::Str;
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        v->str += s[i++];
      }
      ok = i < s.size();
      ++i;
    } else if (c == '-' || isdigit((unsigned char)c)) {
      v->kind = Json::Num;
      char *end = nullptr;
      v->num = strtod(s.c_str() + i, &end);
      i = (size_t)(end - s.c_str());
    } else {
      while (i < s.size() && isalpha((unsigned char)s[i])) ++i;  // true, false, null
    }
    --depth;
    return ok;
  }
};

bool AsPoint(const Json &j, double *x, double *y) {
  if (j.kind == Json::Arr && j.items.size() >= 2 && j.items[0].kind == Json::Num && j.items[1].kind == Json::Num) {
    *x = j.items[0].num;
    *y = j.items[1].num;
    return true;
  }
  if (j.kind == Json::Obj) {
    bool hx = false, hy = false;
    for (size_t k = 0; k < j.keys.size(); ++k) {
      if (j.items[k].kind != Json::Num) continue;
      if (j.keys[k] == "x") {
        *x = j.items[k].num;
        hx = true;
      } else if (j.keys[k] == "y") {
        *y = j.items[k].num;
        hy = true;
      }
    }
    return hx && hy;
  }
  return false;
}

bool FindContour(const Json &j, Contour *c) {
  if (j.kind == Json::Arr) {
    if (j.items.size() == 95) {
      bool ok = true;
      for (int k = 0; k < 95 && ok; ++k) {
        double x = 0, y = 0;
        ok = AsPoint(j.items[k], &x, &y);
        c->p[k] = MPOINT{(MLong)lround(x), (MLong)lround(y)};
      }
      if (ok) return true;
    }
    if (j.items.size() == 190) {
      bool ok = true;
      for (int k = 0; k < 190 && ok; ++k) ok = j.items[k].kind == Json::Num;
      if (ok) {
        for (int k = 0; k < 95; ++k)
          c->p[k] = MPOINT{(MLong)lround(j.items[2 * k].num), (MLong)lround(j.items[2 * k + 1].num)};
        return true;
      }
    }
  }
  for (const Json &it : j.items)
    if (FindContour(it, c)) return true;
  return false;
}

int ParseMode(const char *s) {
  static const char *names[] = {"eye+slim", "slender", "eye", "smile", "cheek", "nose"};
  for (int i = 0; i < 6; ++i)
    if (strcmp(s, names[i]) == 0) return i;
  char *end = nullptr;
  const long v = strtol(s, &end, 10);
  return (*s && !*end && v >= 0 && v <= 5) ? (int)v : -1;
}

// The working image as the host pipeline makes it: width rounded down to even, YUYV, BT.601.
warpfix::Image ToYuyv(const Rgb &rgb) {
  const int w = rgb.w & ~1, h = rgb.h;
  warpfix::Yuv444 s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t *p = &rgb.px[((size_t)y * rgb.w + x) * 3];
      warpfix::RgbToYuv(p[0], p[1], p[2], &s.y[s.At(x, y)], &s.u[s.At(x, y)], &s.v[s.At(x, y)]);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 2) {
      const size_t a = s.At(x, y), b = s.At(x + 1, y);
      s.u[a] = s.u[b] = (uint8_t)((s.u[a] + s.u[b] + 1) / 2);
      s.v[a] = s.v[b] = (uint8_t)((s.v[a] + s.v[b] + 1) / 2);
    }
  return warpfix::Pack(s, ASVL_PAF_YUYV);
}

Rgb ToRgb(const warpfix::Image &img) {
  Rgb out;
  out.w = img.w;
  out.h = img.h;
  out.px.resize((size_t)img.w * img.h * 3);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      uint8_t U, V;
      img.Chroma(x, y, &U, &V);
      warpfix::YuvToRgb(img.Luma(x, y), U, V, &out.px[((size_t)y * img.w + x) * 3]);
    }
  return out;
}

int Usage() {
  fprintf(stderr,
          "usage: sp-warp PHOTO CONTOUR.json MODE INTENSITY OUT [--orient N] [--pair] [--crop]\n"
          "  PHOTO      PPM (P6) or PNG file, or synthetic[:WxH]\n"
          "  CONTOUR    JSON with 95 contour points (\"-\" with a synthetic photo)\n"
          "  MODE       0-5 or eye+slim, slender, eye, smile, cheek, nose\n"
          "  INTENSITY  0-100\n"
          "  OUT        output file (.png or .ppm)\n");
  return 2;
}

}  // namespace

static int run(int argc, char **argv) {
  if (argc < 6) return Usage();
  const std::string photo = argv[1], contourPath = argv[2], outPath = argv[5];
  const int mode = ParseMode(argv[3]);
  const long intensity = strtol(argv[4], nullptr, 10);
  MDWord orient = 1;
  bool pair = false, crop = false;
  for (int i = 6; i < argc; ++i) {
    if (strcmp(argv[i], "--pair") == 0) {
      pair = true;
    } else if (strcmp(argv[i], "--crop") == 0) {
      crop = true;
    } else if (strcmp(argv[i], "--orient") == 0 && i + 1 < argc) {
      orient = (MDWord)strtoul(argv[++i], nullptr, 10);
    } else {
      return Usage();
    }
  }
  if (mode < 0) return Usage();

  Rgb rgb;
  Contour contour{};
  bool haveContour = false;
  if (photo.rfind("synthetic", 0) == 0) {
    int w = 320, h = 400;
    if (photo.size() > 10 && sscanf(photo.c_str() + 10, "%dx%d", &w, &h) != 2) return Usage();
    if (w < 64 || h < 64 || w > 16383 || h > 16383) return Usage();
    contour = warpfix::PlaceContour(w / 5, h / 5, w * 3 / 5, h * 3 / 5);
    haveContour = true;
    const warpfix::Image img = warpfix::Pack(warpfix::DrawFace(w & ~1, h, contour), ASVL_PAF_YUYV);
    rgb = ToRgb(img);
  } else {
    std::string data;
    bool ok = false;
#ifdef SP_WARP_HAVE_PNG
    if (EndsWith(photo, ".png")) ok = ReadPng(photo.c_str(), &rgb);
#endif
    if (!ok && ReadFile(photo.c_str(), &data)) ok = ReadPpm(data, &rgb);
    if (!ok) {
      fprintf(stderr, "sp-warp: cannot read %s (PPM P6%s)\n", photo.c_str(),
#ifdef SP_WARP_HAVE_PNG
              " or PNG"
#else
              ""
#endif
      );
      return 1;
    }
  }
  if (contourPath != "-") {
    std::string text;
    if (!ReadFile(contourPath.c_str(), &text)) {
      fprintf(stderr, "sp-warp: cannot read %s\n", contourPath.c_str());
      return 1;
    }
    Json root;
    Parser p{text};
    if (!p.Value(&root) || !FindContour(root, &contour)) {
      fprintf(stderr, "sp-warp: no 95-point contour in %s\n", contourPath.c_str());
      return 1;
    }
    haveContour = true;
  }
  if (!haveContour) {
    fprintf(stderr, "sp-warp: a contour is needed for a photo\n");
    return 1;
  }

  warpfix::Image img = ToYuyv(rgb);
  const warpfix::Image before = img;
  const MRESULT r = warpfix::RunStep(img, contour, (MDWord)mode, intensity, orient);
  if (r != MOK) {
    fprintf(stderr, "sp-warp: the warp returned %d\n", (int)r);
    return 1;
  }
  Rgb out = ToRgb(img);
  Rgb a = ToRgb(before);
  if (crop) {
    MLong x0 = contour.p[0].x, x1 = x0, y0 = contour.p[0].y, y1 = y0;
    for (const MPOINT &p : contour.p) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
    }
    const MLong mx = (x1 - x0) / 4, my = (y1 - y0) / 4;
    x0 = std::max<MLong>(0, x0 - mx);
    y0 = std::max<MLong>(0, y0 - my);
    x1 = std::min<MLong>(out.w - 1, x1 + mx);
    y1 = std::min<MLong>(out.h - 1, y1 + my);
    auto cut = [&](const Rgb &src) {
      Rgb c;
      c.w = (int)(x1 - x0 + 1);
      c.h = (int)(y1 - y0 + 1);
      c.px.resize((size_t)c.w * c.h * 3);
      for (int y = 0; y < c.h; ++y)
        memcpy(&c.px[(size_t)y * c.w * 3], &src.px[((size_t)(y + y0) * src.w + x0) * 3], (size_t)c.w * 3);
      return c;
    };
    if (x1 > x0 && y1 > y0) {
      out = cut(out);
      a = cut(a);
    }
  }
  if (pair) {
    Rgb both;
    both.w = a.w * 2;
    both.h = a.h;
    both.px.resize((size_t)both.w * both.h * 3);
    for (int y = 0; y < a.h; ++y) {
      memcpy(&both.px[(size_t)y * both.w * 3], &a.px[(size_t)y * a.w * 3], (size_t)a.w * 3);
      memcpy(&both.px[((size_t)y * both.w + a.w) * 3], &out.px[(size_t)y * a.w * 3], (size_t)a.w * 3);
    }
    out = both;
  }
  bool ok;
#ifdef SP_WARP_HAVE_PNG
  if (EndsWith(outPath, ".png"))
    ok = WritePng(outPath.c_str(), out);
  else
#endif
    ok = WritePpm(outPath.c_str(), out);
  if (!ok) {
    fprintf(stderr, "sp-warp: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  // A picture whose buffers cannot be had ends with a message, not an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    fprintf(stderr, "sp-warp: out of memory\n");
    return 1;
  }
}
