// sp-warp: runs face-warp steps on photos through the engine's public calls and writes the
// results, for looking at the effects. Many photos go through one process, as a host loads them.
//
//   sp-warp PHOTO CONTOUR.json MODE INTENSITY OUT [PHOTO CONTOUR.json MODE INTENSITY OUT ...]
//           [--orient N] [--pair] [--crop]
//
// PHOTO is a JPEG, PNG, BMP or PPM (P6) file, or "synthetic[:WxH]" for a drawn face (then CONTOUR may
// be "-"). CONTOUR.json holds the 95 contour points: the first array found in the file that has 95
// [x, y] pairs, 95 {"x": .., "y": ..} objects or 190 numbers. MODE is 0-5 or one of eye+slim,
// slender, eye, smile, cheek, nose. OUT is written as PNG when its name ends in .png (when built
// with libpng), else as PPM. --pair writes the photo and the result side by side; --crop keeps
// only the face (the contour's bounding box with a margin of a quarter of its size). The options
// apply to every photo.
//
// One line per photo: PHOTO MODE INTENSITY result=R changed=N OUT, where R is the engine's result
// (or "unreadable") and N the number of working-image pixels the step changed. A photo that fails
// leaves the others; the exit status is 1 when any failed.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "ajljpeg.h"
#include "photo_decode.h"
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
          "usage: sp-warp PHOTO CONTOUR.json MODE INTENSITY OUT [PHOTO CONTOUR.json MODE INTENSITY OUT ...]\n"
          "               [--orient N] [--pair] [--crop]\n"
          "  PHOTO      JPEG, PNG, BMP or PPM (P6) file, or synthetic[:WxH]\n"
          "  CONTOUR    JSON with 95 contour points (\"-\" with a synthetic photo)\n"
          "  MODE       0-5 or eye+slim, slender, eye, smile, cheek, nose\n"
          "  INTENSITY  0-100\n"
          "  OUT        output file (.png or .ppm)\n");
  return 2;
}

struct Options {
  MDWord orient = 1;
  bool pair = false, crop = false;
};

struct Job {
  std::string photo, contour, out;
  int mode = -1;
  long intensity = 0;
};

// Reads a photo: PPM by its header, anything else through the library's JPEG, PNG and BMP decoders.
bool ReadPhoto(const std::string &path, Rgb *rgb, std::string *why) {
  std::string data;
  if (!ReadFile(path.c_str(), &data)) {
    *why = "cannot read the file";
    return false;
  }
  if (data.compare(0, 2, "P6") == 0) {
    if (ReadPpm(data, rgb)) return true;
    *why = "not a PPM (P6) picture this tool takes";
    return false;
  }
  photo::Rgba px;
  if (!photo::DecodeBytes(std::vector<uint8_t>(data.begin(), data.end()), &px, why)) return false;
  rgb->w = px.width;
  rgb->h = px.height;
  rgb->px.resize((size_t)px.width * px.height * 3);
  for (size_t i = 0, n = (size_t)px.width * px.height; i < n; ++i) memcpy(&rgb->px[i * 3], &px.px[i * 4], 3);
  return true;
}

Rgb Cut(const Rgb &src, MLong x0, MLong y0, MLong x1, MLong y1) {
  Rgb c;
  c.w = (int)(x1 - x0 + 1);
  c.h = (int)(y1 - y0 + 1);
  c.px.resize((size_t)c.w * c.h * 3);
  for (int y = 0; y < c.h; ++y)
    memcpy(&c.px[(size_t)y * c.w * 3], &src.px[((size_t)(y + y0) * src.w + x0) * 3], (size_t)c.w * 3);
  return c;
}

long ChangedPixels(const warpfix::Image &a, const warpfix::Image &b) {
  long n = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      uint8_t ua, va, ub, vb;
      a.Chroma(x, y, &ua, &va);
      b.Chroma(x, y, &ub, &vb);
      n += a.Luma(x, y) != b.Luma(x, y) || ua != ub || va != vb;
    }
  return n;
}

// Runs one photo; prints its line. False when it failed (the message says why).
bool RunJob(const Job &job, const Options &opt) {
  auto fail = [&](const char *what, const std::string &detail) {
    printf("%s %d %ld result=%s changed=0 %s\n", job.photo.c_str(), job.mode, job.intensity, what, job.out.c_str());
    if (!detail.empty()) fprintf(stderr, "sp-warp: %s: %s\n", job.photo.c_str(), detail.c_str());
    fflush(stdout);
    return false;
  };
  Rgb rgb;
  Contour contour{};
  bool haveContour = false;
  if (job.photo.rfind("synthetic", 0) == 0) {
    int w = 320, h = 400;
    if (job.photo.size() > 10 && sscanf(job.photo.c_str() + 10, "%dx%d", &w, &h) != 2) return fail("unreadable", "bad size");
    if (w < 64 || h < 64 || w > 16383 || h > 16383) return fail("unreadable", "size outside 64..16383");
    contour = warpfix::PlaceContour(w / 5, h / 5, w * 3 / 5, h * 3 / 5);
    haveContour = true;
    rgb = ToRgb(warpfix::Pack(warpfix::DrawFace(w & ~1, h, contour), ASVL_PAF_YUYV));
  } else {
    std::string why;
    if (!ReadPhoto(job.photo, &rgb, &why)) return fail("unreadable", why);
    if (rgb.w < 2 || rgb.h < 1) return fail("unreadable", "picture too small");
  }
  if (job.contour != "-") {
    std::string text;
    if (!ReadFile(job.contour.c_str(), &text)) return fail("nocontour", "cannot read " + job.contour);
    Json root;
    Parser p{text};
    if (!p.Value(&root) || !FindContour(root, &contour)) return fail("nocontour", "no 95-point contour in " + job.contour);
    haveContour = true;
  }
  if (!haveContour) return fail("nocontour", "a contour is needed for a photo");

  warpfix::Image img = ToYuyv(rgb);
  const warpfix::Image before = img;
  const MRESULT r = warpfix::RunStep(img, contour, (MDWord)job.mode, job.intensity, opt.orient);
  if (r != MOK) return fail(std::to_string((int)r).c_str(), "the warp returned " + std::to_string((int)r));
  const long changed = ChangedPixels(before, img);
  Rgb out = ToRgb(img);
  Rgb a = ToRgb(before);
  if (opt.crop) {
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
    if (x1 > x0 && y1 > y0) {
      out = Cut(out, x0, y0, x1, y1);
      a = Cut(a, x0, y0, x1, y1);
    }
  }
  if (opt.pair) {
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
  if (EndsWith(job.out, ".png"))
    ok = WritePng(job.out.c_str(), out);
  else
#endif
    ok = WritePpm(job.out.c_str(), out);
  if (!ok) return fail("unwritable", "cannot write " + job.out);
  printf("%s %d %ld result=0 changed=%ld %s\n", job.photo.c_str(), job.mode, job.intensity, changed, job.out.c_str());
  fflush(stdout);
  return true;
}

}  // namespace

static int run(int argc, char **argv) {
  Options opt;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--pair") == 0) {
      opt.pair = true;
    } else if (strcmp(argv[i], "--crop") == 0) {
      opt.crop = true;
    } else if (strcmp(argv[i], "--orient") == 0 && i + 1 < argc) {
      opt.orient = (MDWord)strtoul(argv[++i], nullptr, 10);
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      return Usage();
    } else {
      pos.push_back(argv[i]);
    }
  }
  if (pos.empty() || pos.size() % 5 != 0) return Usage();
  std::vector<Job> jobs;
  for (size_t i = 0; i < pos.size(); i += 5) {
    Job j;
    j.photo = pos[i];
    j.contour = pos[i + 1];
    j.mode = ParseMode(pos[i + 2].c_str());
    j.intensity = strtol(pos[i + 3].c_str(), nullptr, 10);
    j.out = pos[i + 4];
    if (j.mode < 0) return Usage();
    jobs.push_back(j);
  }
  int status = 0;
  for (const Job &j : jobs) {
    try {
      if (!RunJob(j, opt)) status = 1;
    } catch (const std::bad_alloc &) {
      // A picture whose buffers cannot be had fails alone; the next photo still runs.
      printf("%s %d %ld result=nomemory changed=0 %s\n", j.photo.c_str(), j.mode, j.intensity, j.out.c_str());
      fprintf(stderr, "sp-warp: %s: out of memory\n", j.photo.c_str());
      status = 1;
    }
  }
  return status;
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
