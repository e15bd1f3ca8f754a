// sp-blemish [--out DIR] [--add-spots] PHOTO...
// sp-blemish [--out DIR] --synthetic
//
// Removes the blemishes of every face of JPEG, PNG and BMP photos as the pipeline's blemish step does:
// the photo loaded as the host's LoadImage loads it (converted to YUYV, width rounded down to
// even), the face and its 95-point contour handed in, the retouch engine created in its 5 MiB pool
// and the step run on the working image. Many photos run in one process, one after the other on
// the same library context, as a host loads them. One line per face:
//
//   PHOTO face=I result=R changed=N ms=T
//
// R is the step's result (0 success), N the number of pixels whose luma or chroma changed, T the
// step's milliseconds (the engine's set-up and skin mask included). Faces come from the label file
// beside the photo (PHOTO-NAME.json: each "box" with its "contour95"), or else from the library's
// detection with the outline it fits where the outline engine is part of the build.
//
// --out DIR writes DIR/NAME_blemish.ppm: each face's area before (left) and after (right).
// --add-spots first darkens six small round spots into the skin of every face with a contour (two on
// each cheek, one on the forehead, one on the chin, placed by the contour), to show the effect on
// faces that have few blemishes of their own; the line then says spots=6.
// --synthetic runs the tests' drawn face with six spots (448 x 448, the face 300 pixels wide) as
// the photo "synthetic", its face and contour given.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "afm_base.h"
#include "face_labels.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "retouch_blemish/blemish_face.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: sp-blemish [--out DIR] [--add-spots] PHOTO...\n       sp-blemish [--out DIR] --synthetic\n");
  return 2;
}

struct Face {
  MRECT rect{};
  MLong orient = 1;
  std::vector<MLong> contour;  // 190 values or none
};

// Hands given faces (rectangles and contours) to the loaded photo.
bool GiveFaces(FaceContext *ctx, const std::vector<Face> &faces) {
  std::vector<MRECT> rects;
  std::vector<MLong> orients;
  for (const Face &f : faces) rects.push_back(f.rect), orients.push_back(f.orient);
  MLong n = (MLong)faces.size();
  if (n > 0 && aff_detect_face(ctx, &n, orients.data(), rects.data(), 0) != 0) return false;
  for (size_t i = 0; i < faces.size(); ++i)
    if (!faces[i].contour.empty()) aff_set_outline(ctx, (MLong)i, 95, faces[i].contour.data());
  return true;
}

// The faces of the loaded photo: from its label file when there is one, else detected.
std::vector<Face> Faces(FaceContext *ctx, const std::string &photo) {
  std::vector<Face> faces;
  std::string text;
  if (labels::ReadText(labels::LabelPath(photo), &text)) {
    for (const labels::LabelFace &l : labels::LabelFaces(text))
      if (faces.size() < AFF_MAX_FACES) faces.push_back(Face{l.box, 1, l.contour});
    return GiveFaces(ctx, faces) ? faces : std::vector<Face>{};
  }
  MLong n = 0, orients[AFF_MAX_FACES] = {};
  MRECT rects[AFF_MAX_FACES] = {};
  if (aff_detect_face(ctx, &n, orients, rects, 1) != 0) return {};
  for (MLong i = 0; i < n; ++i) {
    Face f{rects[i], orients[i], {}};
    MLong count = 0, pts[2 * SP_OUTLINE_POINTS];
    if (aff_get_outline(ctx, i, nullptr, 0, &count, pts) == 0 && count == SP_OUTLINE_POINTS)
      f.contour.assign(pts, pts + 2 * SP_OUTLINE_POINTS);
    faces.push_back(f);
  }
  return faces;
}

// The tests' drawn face with spots, as an RGBA photo, and its face.
std::vector<Face> Synthetic(photo::Rgba *out) {
  const MRECT r = {74, 44, 374, 404};
  blemishface::Face f = blemishface::MakeFace(448, 448, r, blemishface::DefaultSpots(r));
  std::vector<MByte> bgr((size_t)3 * f.w * f.h);
  afmYUYVIMG2BGR(f.img.buf.data(), 2 * f.w, bgr.data(), 3 * f.w, f.w, f.h);
  out->width = f.w;
  out->height = f.h;
  out->px.assign((size_t)4 * f.w * f.h, 255);
  for (size_t i = 0; i < (size_t)f.w * f.h; ++i)
    out->px[4 * i] = bgr[3 * i + 2], out->px[4 * i + 1] = bgr[3 * i + 1], out->px[4 * i + 2] = bgr[3 * i];
  Face face{r, 1, {}};
  for (const MPOINT &q : f.c.p) face.contour.push_back(q.x), face.contour.push_back(q.y);
  return {face};
}

// Darkens six round spots (radius 0.8 % of the face's width, 45 luma levels at the centre, a little
// redder) into the skin of a face with a contour: on the cheeks between eye and outline and between
// mouth corner and jaw, above the brows and between mouth and chin.
int AddSpots(MByte *yuyv, int w, int h, const Face &f) {
  if (f.contour.size() != 190) return 0;
  auto P = [&](int i, double *x, double *y) { *x = f.contour[2 * i], *y = f.contour[2 * i + 1]; };
  auto lerp = [&](int a, int b, double t, double *x, double *y) {
    double ax, ay, bx, by;
    P(a, &ax, &ay);
    P(b, &bx, &by);
    *x = ax + t * (bx - ax), *y = ay + t * (by - ay);
  };
  double sx[6], sy[6];
  lerp(48, 3, 0.5, &sx[0], &sy[0]);
  lerp(60, 15, 0.5, &sx[1], &sy[1]);
  lerp(75, 5, 0.5, &sx[2], &sy[2]);
  lerp(81, 13, 0.5, &sx[3], &sy[3]);
  lerp(85, 9, 0.5, &sx[4], &sy[4]);
  double bx, by, nx, ny;
  lerp(21, 31, 0.5, &bx, &by);
  P(64, &nx, &ny);
  sx[5] = bx + 0.35 * (bx - nx), sy[5] = by + 0.35 * (by - ny);
  const double r = std::max(1.2, 0.008 * (f.contour[2 * 17] - f.contour[2 * 1]));
  for (int k = 0; k < 6; ++k)
    for (int y = (int)(sy[k] - r - 2); y <= (int)(sy[k] + r + 2); ++y)
      for (int x = (int)(sx[k] - r - 2); x <= (int)(sx[k] + r + 2); ++x) {
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        const double d = std::hypot(x + 0.5 - sx[k], y + 0.5 - sy[k]);
        const double a = d <= r ? 1.0 : (d < r + 1 ? r + 1 - d : 0.0);
        MByte *p = yuyv + (size_t)y * 2 * w + 2 * x;
        *p = (MByte)std::max(0, *p - (int)std::lround(45 * a));
        MByte *v = yuyv + (size_t)y * 2 * w + 4 * (x / 2) + 3;
        *v = (MByte)std::min(255, *v + (int)std::lround(3 * a));
      }
  return 6;
}

// Writes the faces' areas of the working image before and after, side by side, as one PPM.
bool WriteSheet(const std::string &path, const std::vector<MByte> &before, const MByte *after, int w, int h,
                const std::vector<Face> &faces) {
  std::vector<MByte> bgrBefore((size_t)3 * w * h), bgrAfter((size_t)3 * w * h);
  afmYUYVIMG2BGR(before.data(), 2 * w, bgrBefore.data(), 3 * w, w, h);
  afmYUYVIMG2BGR(after, 2 * w, bgrAfter.data(), 3 * w, w, h);
  struct Area {
    int x0, y0, x1, y1;
  };
  std::vector<Area> areas;
  int sheetW = 0, sheetH = 0;
  for (const Face &f : faces) {
    const int mx = (f.rect.right - f.rect.left) / 5, my = (f.rect.bottom - f.rect.top) / 5;
    Area a = {std::max(0, (int)f.rect.left - mx), std::max(0, (int)f.rect.top - my),
              std::min(w, (int)f.rect.right + mx), std::min(h, (int)f.rect.bottom + my)};
    if (a.x1 <= a.x0 || a.y1 <= a.y0) continue;
    areas.push_back(a);
    sheetW = std::max(sheetW, 2 * (a.x1 - a.x0) + 8);
    sheetH += a.y1 - a.y0 + (areas.size() > 1 ? 8 : 0);
  }
  if (areas.empty()) return true;
  std::vector<MByte> sheet((size_t)3 * sheetW * sheetH, 255);
  int top = 0;
  for (const Area &a : areas) {
    const int aw = a.x1 - a.x0;
    for (int y = a.y0; y < a.y1; ++y)
      for (int x = a.x0; x < a.x1; ++x)
        for (int side = 0; side < 2; ++side) {
          const MByte *s = (side ? bgrAfter : bgrBefore).data() + 3 * ((size_t)y * w + x);
          MByte *d = &sheet[3 * ((size_t)(top + y - a.y0) * sheetW + (x - a.x0) + side * (aw + 8))];
          d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    top += a.y1 - a.y0 + 8;
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", sheetW, sheetH);
  const bool ok = std::fwrite(sheet.data(), 1, sheet.size(), f) == sheet.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::string outDir;
  bool addSpots = false, synthetic = false;
  std::vector<std::string> photos;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) outDir = argv[++i];
    else if (a == "--add-spots") addSpots = true;
    else if (a == "--synthetic") synthetic = true;
    else if (!a.empty() && a[0] == '-') return Usage();
    else photos.push_back(a);
  }
  if (synthetic) photos = {"synthetic"};
  if (photos.empty()) return Usage();
  std::vector<MByte> buffer(AFF_POOL_SIZE);
  MHandle pool = MMemMgrCreate(buffer.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  if (pool == nullptr || aff_init(pool, &ctx) != 0) {
    std::fprintf(stderr, "sp-blemish: the library could not start\n");
    return 1;
  }
  int failures = 0;
  for (const std::string &p : photos) {
    photo::Rgba rgba;
    std::string err;
    std::vector<Face> given;
    if (synthetic) {
      given = Synthetic(&rgba);
    } else if (!photo::DecodeFile(p, &rgba, &err)) {
      std::fprintf(stderr, "sp-blemish: %s: %s\n", p.c_str(), err.c_str());
      ++failures;
      continue;
    }
    ASVLOFFSCREEN in;
    std::memset(&in, 0, sizeof in);
    in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
    in.i32Width = rgba.width;
    in.i32Height = rgba.height;
    in.ppu8Plane[0] = rgba.px.data();
    in.pi32Pitch[0] = 4 * rgba.width;
    if (aff_load_image(ctx, &in) != 0) {
      std::fprintf(stderr, "sp-blemish: %s: the library refused the photo\n", p.c_str());
      ++failures;
      continue;
    }
    const std::vector<Face> faces = synthetic ? (GiveFaces(ctx, given) ? given : std::vector<Face>{}) : Faces(ctx, p);
    const int w = ctx->lEvenWidth, h = ctx->lHeight;
    std::vector<int> spots(faces.size(), 0);
    if (addSpots)
      for (size_t i = 0; i < faces.size(); ++i) spots[i] = AddSpots(ctx->pWorkImage, w, h, faces[i]);
    const std::vector<MByte> original(ctx->pWorkImage, ctx->pWorkImage + (size_t)2 * w * h);
    for (size_t i = 0; i < faces.size(); ++i) {
      const std::vector<MByte> before(ctx->pWorkImage, ctx->pWorkImage + (size_t)2 * w * h);
      const auto t0 = std::chrono::steady_clock::now();
      const MLong r = process_step(ctx, ctx->pWorkImage, w, h, (MLong)i, AFF_FX_DEBLEMISH, 50, nullptr, 0);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      long changed = 0;
      for (int px = 0; px < w * h; ++px) {
        const MByte *a = &before[2 * (size_t)px], *b = ctx->pWorkImage + 2 * (size_t)px;
        const size_t pair = 4 * ((size_t)px / 2);
        changed += a[0] != b[0] || before[pair + 1] != ctx->pWorkImage[pair + 1] ||
                   before[pair + 3] != ctx->pWorkImage[pair + 3];
      }
      if (addSpots) std::printf("%s face=%zu spots=%d result=%d changed=%ld ms=%.1f\n", p.c_str(), i, spots[i], (int)r, changed, ms);
      else std::printf("%s face=%zu result=%d changed=%ld ms=%.1f\n", p.c_str(), i, (int)r, changed, ms);
      failures += r != 0;
    }
    if (!outDir.empty() &&
        !WriteSheet(outDir + "/" + labels::BaseName(p) + "_blemish.ppm", original, ctx->pWorkImage, w, h, faces)) {
      std::fprintf(stderr, "sp-blemish: cannot write into %s\n", outDir.c_str());
      ++failures;
    }
  }
  aff_done(&ctx);
  return failures == 0 ? 0 : 1;
}
