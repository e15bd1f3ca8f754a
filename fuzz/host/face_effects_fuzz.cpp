// Fuzz target: the retouching of faces whose box and contour are arbitrary, through every effect
// the host can ask for (the retouch engine's softening, whitening, blemish and pouch removal, eye
// brightening and teeth; the makeup engine's iris, lens, shadow, liner, lashes, blush and lipstick
// with the committed templates; the warps), on photographs of any small size and host format. The
// host's calls are the ones the app makes: load the photo, hand the face list and each face's
// contour, process a face with a parameter block. Boxes are clipped or refused where they enter,
// contour points beyond reach refused; whatever is accepted must be retouched inside the buffers,
// each processed face must answer 0, and each step that failed must be reported with its reason.
//
// Input (bytes missing at the end read as 0):
//   bytes 0-3: photo width and height, 1 + (b0 | (b1 & 1) << 8) and the same from b2, b3
//              (at most 76,800 pixels, so that one input stays well under a second)
//   byte 4:    host format (bits 0-1: RGBA, ARGB, BGRA), two faces (bit 2), face processed first
//              (bit 3), the other face processed after it (bit 4), the first face again (bit 5)
//   bytes 5-7: which of the 19 effects are on (one bit each, in the chain's order)
//   bytes 8-26: their intensities (b - 20: below 0 and above 100 come in as well)
//   bytes 27-38: the colours (three bytes each, four of them); byte 39: colour counts
//   then per face: the box (four little-endian int16: left, top, right, bottom), the orientation
//   code, the contour's kind, and 95 points of two bytes each (their meaning set by the kind):
//     kind 0: the mean face shape in the box, each point moved by (int8 x, int8 y) * box / 128
//     kind 1: raw int16 coordinates (most lie beyond reach and are refused)
//     kind 2: int16 coordinates folded into the reach around the photo
//     kind 3: the mean face shape in the box, squashed onto one line or point (degenerate)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mpbase.h"
#include "host/stdio_backend.h"
#include "sp_mean_shape.h"

#ifndef SP_TEMPLATE_DIR
#error "SP_TEMPLATE_DIR names the committed templates"
#endif

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t u8() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  int16_t s16() {
    const uint8_t lo = u8();
    return static_cast<int16_t>(lo | u8() << 8);
  }
};

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder of copied templates and its files, removed when the process ends.
std::vector<std::string> g_written;
void RemoveCopies() {
  for (auto it = g_written.rbegin(); it != g_written.rend(); ++it) std::remove(it->c_str());
}
void Keep(const std::string &path, const std::string &bytes) {
  WriteFile(path, bytes);
  g_written.push_back(path);
}

// The committed templates copied into a folder of their own, their model files naming the PNM
// twins of their pictures (the stand-in host decodes only those).
std::string CopyTemplates() {
  const std::string dir = MakeTempDir();
  g_written.push_back(dir);
  std::atexit(RemoveCopies);
  const struct {
    const char *folder, *stem, *pictureExt;
    int pictures;
  } kTemplates[] = {
      {"EyeShadow", "shadow_trio", ".pgm", 3}, {"EyeLine", "liner_upper", ".pgm", 1},
      {"EyeLine", "liner_lower", ".pgm", 1},   {"EyeLash", "lash_upper", ".pgm", 1},
      {"EyeLash", "lash_lower", ".pgm", 1},    {"Blush", "blush_trio", ".pgm", 3},
      {"Iris", "iris_fibre", ".pgm", 1},       {"ContactLens", "lens_actual_blue", ".ppm", 0},
  };
  for (const auto &t : kTemplates) {
    const std::string from = std::string(SP_TEMPLATE_DIR) + "/" + t.folder + "/";
    std::string ini = Slurp(from + t.stem + ".ini");
    if (ini.empty()) std::abort();
    for (size_t at; (at = ini.find(".png")) != std::string::npos;) ini.replace(at, 4, t.pictureExt);
    Keep(dir + "/" + t.stem + ".ini", ini);
    if (t.pictures == 0) {
      Keep(dir + "/" + t.stem + t.pictureExt, Slurp(from + t.stem + t.pictureExt));
    }
    for (int i = 0; i < t.pictures; ++i) {
      const std::string name = std::string(t.stem) + "_" + std::to_string(i) + t.pictureExt;
      Keep(dir + "/" + name, Slurp(from + name));
    }
  }
  return dir;
}

const char kLook[] =
    "[EyeShadow]\nTemplate=shadow_trio.ini\n"
    "[EyeLiner]\nTemplate_Upper=liner_upper.ini\nTemplate_Lower=liner_lower.ini\n"
    "[EyeLash]\nTemplate_Upper=lash_upper.ini\nTemplate_Lower=lash_lower.ini\n"
    "[Blush]\nTemplate=blush_trio.ini\n"
    "[Iris]\nTemplate=iris_fibre.ini\n"
    "[ContactLens]\nTemplate=lens_actual_blue.ini\n";

FaceContext *Context() {
  static StdioHost host;
  static std::vector<MByte> poolMem(AFF_POOL_SIZE);
  InstallStdioBackend(&host);
  FaceContext *ctx = nullptr;
  if (aff_init(MMemMgrCreate(poolMem.data(), AFF_POOL_SIZE), &ctx) != 0) std::abort();
  const std::string dirs = "TemplateRootDir=" + CopyTemplates() + "\n";
  if (aff_load_model(ctx, kLook, dirs.c_str()) != 0) std::abort();
  // Every template loaded: a makeup step that fails must fail on the face, not for want of one.
  for (const int m : {AFF_MODEL_EYESHADOW, AFF_MODEL_EYELINE_UPPER, AFF_MODEL_EYELINE_LOWER, AFF_MODEL_EYELASH_UPPER,
                      AFF_MODEL_EYELASH_LOWER, AFF_MODEL_BLUSH, AFF_MODEL_IRIS, AFF_MODEL_CONTACTLENS})
    if (ctx->models[m].image.ppu8Plane[0] == nullptr) std::abort();
  return ctx;
}

// The block's enable and intensity fields in the chain's order.
#define SP_FX(e, i) {offsetof(AffParamBlock, e), offsetof(AffParamBlock, i)}
const struct {
  size_t enable, intensity;
} kEffects[] = {
    SP_FX(lTeethWhitenEnable, lTeethWhitenIntensity), SP_FX(lEyeBrightenEnable, lEyeBrightenIntensity),
    SP_FX(lDepoushEnable, lDepoushIntensity),         SP_FX(lDeBlemishEnable, lDeBlemishIntensity),
    SP_FX(lSkinSoftenEnable, lSkinSoftenIntensity),   SP_FX(lSkinWhitenEnable, lSkinWhitenIntensity),
    SP_FX(lIrisEnable, lIrisIntensity),               SP_FX(lContactLensEnable, lContactLensIntensity),
    SP_FX(lEyeShadowEnable, lEyeShadowIntensity),     SP_FX(lEyeLinerEnable, lEyeLinerIntensity),
    SP_FX(lEyeLashEnable, lEyeLashIntensity),         SP_FX(lEyeBrowEnable, lEyeBrowIntensity),
    SP_FX(lBlushEnable, lBlushIntensity),             SP_FX(lLipstickEnable, lLipstickIntensity),
    SP_FX(lTZoneEnable, lTZoneIntensity),             SP_FX(lEyeEnlargerEnable, lEyeEnlargerIntensity),
    SP_FX(lSmileEnable, lSmileIntensity),             SP_FX(lCheekUpEnable, lCheekUpIntensity),
    SP_FX(lSlenderFaceEnable, lSlenderFaceIntensity),
};
#undef SP_FX

void SetField(AffParamBlock *b, size_t offset, MLong v) { std::memcpy(reinterpret_cast<MByte *>(b) + offset, &v, sizeof v); }

// A photograph with something of a face in it where the first box lies: skin on a grey ground,
// two eyes (white, with a dark iris) at the mean shape's eye corners, a red mouth below them.
void Paint(std::vector<MByte> *px, MLong w, MLong h, MLong pitch, int format, const MRECT &box) {
  px->assign(static_cast<size_t>(pitch) * h, 0);
  const double bw = std::max(1.0, box.right - box.left + 1.0), bh = std::max(1.0, box.bottom - box.top + 1.0);
  auto at = [&](int i, double *x, double *y) {
    *x = box.left + bw * kSpMeanShape[i][0];
    *y = box.top + bh * kSpMeanShape[i][1];
  };
  struct Eye {
    double cx, cy, a;
  } eyes[2];
  const int corners[2][2] = {{39, 45}, {51, 57}};
  for (int k = 0; k < 2; ++k) {
    double x0, y0, x1, y1;
    at(corners[k][0], &x0, &y0);
    at(corners[k][1], &x1, &y1);
    eyes[k] = {(x0 + x1) / 2, (y0 + y1) / 2, (x1 > x0 ? x1 - x0 : x0 - x1) / 2 + 0.5};
  }
  const double mouthY = box.top + 0.78 * bh, mouthX = box.left + 0.5 * bw;
  static const int kOrder[3][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 1, 0, 3}};  // RGBA, ARGB, BGRA
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      MByte r = 120, g = 124, b = 130;
      const bool inBox = x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
      if (inBox) r = 214, g = 170, b = 140;
      for (const Eye &e : eyes) {
        const double dx = (x - e.cx) / e.a, dy = (y - e.cy) / (0.45 * e.a);
        if (dx * dx + dy * dy <= 1) {
          const double ix = (x - e.cx) / (0.4 * e.a), iy = (y - e.cy) / (0.4 * e.a);
          if (ix * ix + iy * iy <= 1)
            r = 60, g = 40, b = 30;
          else
            r = 235, g = 235, b = 230;
        }
      }
      const double mx = (x - mouthX) / (0.18 * bw), my = (y - mouthY) / (0.05 * bh);
      if (inBox && mx * mx + my * my <= 1) r = 170, g = 60, b = 70;
      MByte *q = &(*px)[static_cast<size_t>(y) * pitch + 4 * x];
      const MByte rgba[4] = {r, g, b, 255};
      for (int c = 0; c < 4; ++c) q[c] = rgba[kOrder[format][c]];
    }
}

MLong Fold(int16_t v, MLong size) {
  const MLong span = 3 * size;  // the reach: one photo size on either side
  return ((v % span) + span) % span - size;
}

void Contour(Reader &in, const MRECT &box, MLong w, MLong h, int kind, MLong pts[2 * SP_OUTLINE_POINTS]) {
  const MLong bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
    const int16_t a = kind == 0 || kind == 3 ? static_cast<int8_t>(in.u8()) : in.s16();
    const int16_t b = kind == 0 || kind == 3 ? static_cast<int8_t>(in.u8()) : in.s16();
    MLong x = 0, y = 0;
    switch (kind) {
      case 0:
        x = box.left + static_cast<MLong>(bw * kSpMeanShape[i][0]) + a * bw / 128;
        y = box.top + static_cast<MLong>(bh * kSpMeanShape[i][1]) + b * bh / 128;
        break;
      case 1: x = a, y = b; break;
      case 2: x = Fold(a, w), y = Fold(b, h); break;
      default:
        x = box.left + ((a & 1) != 0 ? 0 : static_cast<MLong>(bw * kSpMeanShape[i][0]));
        y = box.top + ((a & 2) != 0 ? 0 : static_cast<MLong>(bh * kSpMeanShape[i][1]));
        break;
    }
    pts[2 * i] = x;
    pts[2 * i + 1] = y;
  }
}

// Processes face `face`: a call the host makes rightly must answer 0, and every failed step must
// name its effect and why.
void Process(FaceContext *ctx, MLong face, const AffParamBlock &block, ASVLOFFSCREEN *bitmap) {
  if (aff_process_struct(ctx, face, &block, bitmap) != 0) std::abort();
  const AffStepFailure *list = nullptr;
  const MLong failed = aff_step_failures(&list);
  if (failed < 0 || failed > static_cast<MLong>(sizeof kEffects / sizeof kEffects[0])) std::abort();
  for (MLong i = 0; i < failed && i < AFF_MAX_STEP_FAILURES; ++i) {
    char text[256];
    if (list[i].lFace != face || aff_step_failure_text(&list[i], text, sizeof text) <= 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FaceContext *ctx = Context();
  Reader in{data, size};
  const uint8_t w0 = in.u8(), w1 = in.u8(), h0 = in.u8(), h1 = in.u8();
  const MLong w = 1 + (w0 | (w1 & 1) << 8), h = 1 + (h0 | (h1 & 1) << 8);
  if (w * h > 76800) return 0;
  const uint8_t flags = in.u8();
  const int format = (flags & 3) % 3;
  static const MDWord kFormats[3] = {ASVL_PAF_RGBA8888, ASVL_PAF_ARGB8888, ASVL_PAF_BGRA8888};
  const uint32_t on = in.u8() | in.u8() << 8 | in.u8() << 16;

  AffParamBlock block;
  if (aff_get_model_struct(ctx, &block) != 0) std::abort();
  constexpr int kCount = sizeof kEffects / sizeof kEffects[0];
  for (int i = 0; i < kCount; ++i) {
    SetField(&block, kEffects[i].enable, (on >> i) & 1);
    SetField(&block, kEffects[i].intensity, static_cast<MLong>(in.u8()) - 20);
  }
  MDWord colours[4];
  for (MDWord &c : colours) c = in.u8() << 16 | in.u8() << 8 | in.u8();
  const uint8_t counts = in.u8();
  for (int i = 0; i < 4; ++i) block.dwBlushColor[i] = block.dwEyeShadowColor[i] = colours[i];
  block.lBlushColorNum = counts & 7;  // 5 to 7: more than the four there are
  block.lEyeShadowColorNum = (counts >> 3) & 7;
  block.dwLipstickColor = colours[0];
  block.dwIrisColor = colours[1];
  block.dwEyeLinerColor = colours[2];
  block.dwEyeLashColor = colours[3];
  block.lLipGlossEnable = counts >> 6 & 1;
  block.lLipGlossIntensity = 40;

  MLong faceNum = (flags & 4) != 0 ? 2 : 1;
  MRECT rects[AFF_MAX_FACES] = {};
  MLong orients[AFF_MAX_FACES] = {};
  int kinds[2] = {};
  for (MLong f = 0; f < faceNum; ++f) {
    rects[f].left = in.s16(), rects[f].top = in.s16(), rects[f].right = in.s16(), rects[f].bottom = in.s16();
    orients[f] = in.u8() % 12;
    kinds[f] = in.u8() & 3;
  }
  std::vector<MByte> pixels;
  const MLong pitch = 4 * w;
  Paint(&pixels, w, h, pitch, format, rects[0]);
  ASVLOFFSCREEN bitmap{};
  bitmap.u32PixelArrayFormat = kFormats[format];
  bitmap.i32Width = w;
  bitmap.i32Height = h;
  bitmap.ppu8Plane[0] = pixels.data();
  bitmap.pi32Pitch[0] = pitch;
  if (aff_load_image(ctx, &bitmap) != 0) return 0;  // a photo of one column: refused

  MRECT given[AFF_MAX_FACES];
  std::memcpy(given, rects, sizeof given);
  if (aff_detect_face(ctx, &faceNum, orients, rects, 0) != 0) {
    // Refused: with the reason, and no faces left to process.
    if (aff_refusal()[0] == '\0' || aff_process_struct(ctx, 0, &block, &bitmap) != -1) std::abort();
    return 0;
  }
  for (MLong f = 0; f < faceNum; ++f) {
    // The contour of the box as the host gave it: a face cut by an edge keeps its points beyond it.
    MLong pts[2 * SP_OUTLINE_POINTS];
    Contour(in, given[f], w, h, kinds[f], pts);
    if (aff_set_outline(ctx, f, SP_OUTLINE_POINTS, pts) != 0) {
      if (aff_refusal()[0] == '\0') std::abort();
      // The host goes on with an outline inside the photo: the mean shape in the clipped box.
      const MRECT &b = ctx->faces.pRects[f];
      for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
        pts[2 * i] = b.left + static_cast<MLong>((b.right - b.left + 1) * kSpMeanShape[i][0]);
        pts[2 * i + 1] = b.top + static_cast<MLong>((b.bottom - b.top + 1) * kSpMeanShape[i][1]);
      }
      if (aff_set_outline(ctx, f, SP_OUTLINE_POINTS, pts) != 0) std::abort();
    }
  }
  const MLong first = (flags & 8) != 0 && faceNum > 1 ? 1 : 0;
  Process(ctx, first, block, &bitmap);
  if ((flags & 16) != 0 && faceNum > 1) Process(ctx, 1 - first, block, &bitmap);
  if ((flags & 32) != 0) Process(ctx, first, block, &bitmap);
  return 0;
}
