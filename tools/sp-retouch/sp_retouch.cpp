// sp-retouch: runs the retouch engine's effects on many photos in one process, as the host's
// pipeline does (its working YUYV image, an engine in a pool of the pipeline's size, the skin mask
// built once with the makeup engine's shapes, then the effect in place).
//
//   sp-retouch [--out DIR] [--effects soften,complexion,blemish,eyes,pouch,teeth] [--level N]
//              [--level2 N] [--model WORD] PHOTO [LABELS.json] [PHOTO [LABELS.json] ...]
//
// PHOTO is a JPEG, PNG or BMP file read by the library's own decoders. Faces come from the label file
// given after it, else from PHOTO's sibling NAME.json when there is one (its "box" and
// "contour95" entries), else from the library's detection (with its 95-point outline where the
// outline engine is built). Each effect runs on a fresh copy of the photo and prints one line:
//
//   PHOTO EFFECT result=R faces=F points=P changed=N mask_ms=M ms=T
//
// R is the effect's result (0 success), F the faces handed in, P how many had 95 points, N the
// pixels whose luma or chroma changed, M the time of the skin-mask build and T of the effect.
// --level sets the effect's level (default 60; complexion: its whitening level; blemish removal has
// none; teeth whitening gets 60% of it and pouch removal runs at its own level 100, as the
// pipeline gives them), --level2 the complexion's pull towards the target tone (default 0, as the pipeline
// passes), --model the softening model word. With --out, DIR/STEM_EFFECT.jpg shows the faces' region before and after,
// side by side.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "afm_makeup.h"
#include "aff_context.h"
#include "mpbase.h"
#include "skin_host.h"
#include "sp_ycc.h"
#include "zgt_retouch.h"

namespace {

using skinhost::Face;

int Usage() {
  std::fprintf(stderr,
               "usage: sp-retouch [--out DIR] [--effects soften,complexion,blemish,eyes,pouch,teeth] [--level N]\n"
               "                  [--level2 N] [--model WORD] PHOTO [LABELS.json] ...\n");
  return 2;
}

bool EndsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Stem(const std::string &path) {
  std::string b = path.substr(path.find_last_of('/') + 1);
  const size_t dot = b.find_last_of('.');
  return dot == std::string::npos ? b : b.substr(0, dot);
}

// The numbers of the bracketed array that follows `key` at or after `from`; false when the text
// ends before the array closes or holds something other than numbers and brackets.
bool ArrayAfter(const std::string &text, const char *key, size_t from, std::vector<double> *out, size_t *end) {
  const size_t k = text.find(key, from);
  if (k == std::string::npos) return false;
  size_t i = text.find('[', k);
  if (i == std::string::npos) return false;
  int depth = 0;
  out->clear();
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (--depth == 0) {
        *end = i;
        return true;
      }
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      char *stop = nullptr;
      const double v = std::strtod(text.c_str() + i, &stop);
      if (stop == text.c_str() + i) return false;
      out->push_back(v);
      i = (size_t)(stop - text.c_str()) - 1;
    } else if (c != ',' && c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      return false;
    }
  }
  return false;
}

// Faces of a label file: each "box" and the "contour95" that follows it in the same face entry.
bool ReadLabels(const std::string &path, std::vector<Face> *faces) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  faces->clear();
  size_t pos = text.find("\"faces\"");
  if (pos == std::string::npos) return false;
  for (;;) {
    const size_t box = text.find("\"box\"", pos);
    if (box == std::string::npos) break;
    std::vector<double> v;
    size_t end = 0;
    if (!ArrayAfter(text, "\"box\"", box, &v, &end) || v.size() != 4) return false;
    Face f;
    f.rect = MRECT{(MLong)v[0], (MLong)v[1], (MLong)v[2], (MLong)v[3]};
    const size_t next = text.find("\"box\"", end);
    const size_t contour = text.find("\"contour95\"", end);
    if (contour != std::string::npos && (next == std::string::npos || contour < next)) {
      if (!ArrayAfter(text, "\"contour95\"", contour, &v, &end) || v.size() != 2 * SP_OUTLINE_POINTS) return false;
      for (int i = 0; i < SP_OUTLINE_POINTS; ++i)
        f.points.push_back(MPOINT{(MLong)(v[2 * i] + 0.5), (MLong)(v[2 * i + 1] + 0.5)});
    }
    faces->push_back(f);
    pos = end;
  }
  return true;
}

// libjpeg's largest side: past it jpeg_start_compress ends the process, and with it the run.
constexpr int kJpegMaxSide = 65500;

bool WriteJpeg(const std::string &path, const std::vector<MByte> &rgb, int w, int h) {
  if (w < 1 || h < 1 || w > kJpegMaxSide || h > kJpegMaxSide) return false;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 92, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<MByte *>(&rgb[(size_t)c.next_scanline * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// The region of the faces (grown by a third of their size) before | after, in RGB.
void SideBySide(const std::vector<MByte> &before, const std::vector<MByte> &after, int W, int H,
                const std::vector<Face> &faces, std::vector<MByte> *rgb, int *ow, int *oh) {
  MRECT r{W, H, 0, 0};
  for (const Face &f : faces) {
    r.left = std::min(r.left, f.rect.left);
    r.top = std::min(r.top, f.rect.top);
    r.right = std::max(r.right, f.rect.right);
    r.bottom = std::max(r.bottom, f.rect.bottom);
  }
  if (faces.empty()) r = MRECT{0, 0, W, H};
  const int gw = (r.right - r.left) / 3, gh = (r.bottom - r.top) / 3;
  r.left = std::max(0, r.left - gw) & ~1;
  r.top = std::max(0, r.top - gh);
  r.right = std::min(W, r.right + gw) & ~1;
  r.bottom = std::min(H, r.bottom + gh);
  // Small faces are shown enlarged (pixel repetition) to at least 320 rows, as far as the
  // picture's width stays within what a JPEG holds (a wide, low photo is enlarged less).
  const int gap = 8;
  const int cw = r.right - r.left, ch = r.bottom - r.top;
  const int k = std::max(1, std::min((320 + ch - 1) / std::max(ch, 1), (kJpegMaxSide - gap) / std::max(2 * cw, 1)));
  *ow = 2 * cw * k + gap;
  *oh = ch * k;
  rgb->assign((size_t)*ow * *oh * 3, 255);
  for (int side = 0; side < 2; ++side) {
    const std::vector<MByte> &src = side ? after : before;
    for (int y = 0; y < ch * k; ++y)
      for (int x = 0; x < cw * k; ++x) {
        const int X = r.left + x / k, Y = r.top + y / k;
        const MByte *p = &src[(size_t)Y * 2 * W + 4 * (X / 2)];
        MByte *d = &(*rgb)[((size_t)y * *ow + side * (cw * k + gap) + x) * 3];
        sp_ycc_to_rgb(p[(X & 1) ? 2 : 0], p[1] - 128, p[3] - 128, &d[0], &d[1], &d[2]);
      }
  }
}

struct Pool {
  explicit Pool(size_t bytes) : buf(bytes + 16) {
    MByte *base = buf.data() + ((16 - reinterpret_cast<uintptr_t>(buf.data()) % 16) % 16);
    handle = MMemMgrCreate(base, (MLong)bytes);
  }
  ~Pool() { MMemMgrDestroy(handle); }
  std::vector<MByte> buf;
  MHandle handle = nullptr;
};

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char **argv) {
  std::string outDir;
  std::vector<std::string> effects = {"soften", "complexion"};
  long level = 60, level2 = 0, model = -1;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--out") {
      outDir = argv[++i];
    } else if (a == "--effects") {
      effects.clear();
      std::stringstream ss(argv[++i]);
      std::string e;
      while (std::getline(ss, e, ','))
        if (e == "soften" || e == "complexion" || e == "blemish" || e == "eyes" || e == "pouch" || e == "teeth")
          effects.push_back(e);
        else return Usage();
    } else if (a == "--level") {
      level = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--level2") {
      level2 = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--model") {
      model = std::strtol(argv[++i], nullptr, 0);
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  skinhost::Host host;
  if (!host.ok()) {
    std::fprintf(stderr, "sp-retouch: cannot create the face context\n");
    return 1;
  }
  int status = 0;
  while (i < argc) {
    const std::string path = argv[i++];
    std::string labels;
    if (i < argc && EndsWith(argv[i], ".json")) labels = argv[i++];
    if (labels.empty()) {
      const std::string sibling = path.substr(0, path.find_last_of('.')) + ".json";
      if (std::ifstream(sibling).good()) labels = sibling;
    }
    photo::Rgba img;
    std::string err;
    if (!photo::DecodeFile(path, &img, &err)) {
      std::fprintf(stderr, "sp-retouch: %s: %s\n", path.c_str(), err.c_str());
      status = 1;
      continue;
    }
    std::vector<Face> faces;
    if (!host.Load(img, labels.empty(), &faces)) {
      std::fprintf(stderr, "sp-retouch: %s: the library refused the photo\n", path.c_str());
      status = 1;
      continue;
    }
    if (!labels.empty() && !ReadLabels(labels, &faces)) {
      std::fprintf(stderr, "sp-retouch: %s: cannot read its faces\n", labels.c_str());
      status = 1;
      continue;
    }
    const int W = host.width(), H = host.height();
    const std::vector<MByte> before(host.yuyv(), host.yuyv() + (size_t)2 * W * H);
    std::vector<MRECT> rects;
    std::vector<MLong> degrees;
    std::vector<FacePointList> lists;
    int withPoints = 0;
    for (Face &f : faces) {
      rects.push_back(f.rect);
      degrees.push_back(f.degrees);
      lists.push_back(FacePointList{f.points.empty() ? nullptr : f.points.data(), (MLong)f.points.size()});
      withPoints += f.points.size() == SP_OUTLINE_POINTS;
    }
    for (const std::string &effect : effects) {
      std::vector<MByte> work = before;
      ZGTImage zimg{};
      zimg.lWidth = W;
      zimg.lHeight = H;
      zimg.dwFormat = ZGT_FMT_YUYV;
      zimg.lPitch0 = 2 * W;
      zimg.u.pBuffer = work.data();
      Pool retouch(AFF_RETOUCH_POOL_SIZE), makeup(AFF_MAKEUP_POOL_SIZE);
      MHandle engine = nullptr;
      AfmEngine *mk = nullptr;
      MLong r = ZGT_Init(retouch.handle, &engine);
      if (r == 0 && withPoints > 0) AFM_InitialEngine(makeup.handle, &mk);
      ZGTFaceList list{rects.data(), degrees.data(), withPoints > 0 ? lists.data() : nullptr, (MLong)faces.size()};
      double maskMs = 0, ms = 0;
      if (r == 0 && !faces.empty()) {
        r = ZGT_ResetFacesInImage(engine, &zimg, &list);
        const auto t0 = std::chrono::steady_clock::now();
        if (r == 0) r = ZGT_SkinMaskDetect(engine, mk, &zimg, nullptr, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        maskMs = Ms(t0, t1);
        if (r == 0) {
          if (effect == "soften") {
            if (model >= 0) ZGT_SetSoftenModel(engine, (MLong)model);
            ZGT_SetSoftenLevel(engine, (MLong)level);
            r = ZGT_SkinSoften(engine, &zimg, &zimg, 0);
          } else if (effect == "blemish") {
            r = ZGT_Deblemish(engine, &zimg, &zimg, 0, 0);  // it has no level
          } else if (effect == "eyes") {
            ZGT_SetEyeBrightLevel(engine, (MLong)level);
            r = ZGT_Eye_Brightening(engine, &zimg, &zimg, 0);
          } else if (effect == "pouch") {
            r = ZGT_DePouch(engine, &zimg, &zimg, 0, 0);
          } else if (effect == "teeth") {
            ZGT_SetTeethWhiteningLevel(engine, (MLong)(level * 60.0 / 100.0));
            r = ZGT_Teeth_Whitening(engine, &zimg, &zimg, 0);
          } else {
            ZGT_SetSkinComplexionLevel(engine, (MLong)level, (MLong)level2);
            r = ZGT_SkinComplexion(engine, &zimg, &zimg, 0);
          }
        }
        ms = Ms(t1, std::chrono::steady_clock::now());
      }
      ZGT_UnInit(engine);
      long changed = 0;
      for (int p = 0; p < W * H; ++p) {
        const size_t y = (size_t)2 * p, c = (size_t)4 * (p / 2) + 1;
        changed += work[y] != before[y] || work[c] != before[c] || work[c + 2] != before[c + 2];
      }
      std::printf("%s %s result=%d faces=%zu points=%d changed=%ld mask_ms=%.1f ms=%.1f\n", path.c_str(),
                  effect.c_str(), (int)r, faces.size(), withPoints, changed, maskMs, ms);
      if (r != 0) status = 1;
      if (!outDir.empty()) {
        std::vector<MByte> rgb;
        int ow = 0, oh = 0;
        SideBySide(before, work, W, H, faces, &rgb, &ow, &oh);
        const std::string out = outDir + "/" + Stem(path) + "_" + effect + ".jpg";
        if (!WriteJpeg(out, rgb, ow, oh)) {
          std::fprintf(stderr, "sp-retouch: cannot write %s\n", out.c_str());
          status = 1;
        }
      }
    }
  }
  return status;
}
