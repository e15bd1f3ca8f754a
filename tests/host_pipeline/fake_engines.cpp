#include "fake_engines.h"

#include <algorithm>
#include <cstring>

#include "../../host/aff_engines.h"
#include "mpbase.h"

namespace fake {

std::vector<Call> log;
int failMouthStage = 0;
bool failSoften = false;
bool featuresFound = false;
MPOINT featurePoints[16] = {};
long featureOrient = 0;
FeatureImage featureImage;
MRECT placedBox{};
MPOINT placedFeatures[16] = {};

void Reset() {
  log.clear();
  failMouthStage = 0;
  failSoften = false;
  featuresFound = false;
  featureOrient = 0;
  featureImage = FeatureImage{};
  placedBox = MRECT{};
}

// Bounds are inclusive and clamped to the image. Luma is byte 2x of the row; U and V sit at bytes
// 1 and 3 of the pair starting at byte (x & ~1) * 2. Results saturate at 0 and 255.
void AddToChannel(MByte *yuyv, long w, long h, const MRECT &r, int channel, int delta) {
  const long x0 = std::max<long>(r.left, 0), x1 = std::min<long>(r.right, w - 1);
  const long y0 = std::max<long>(r.top, 0), y1 = std::min<long>(r.bottom, h - 1);
  for (long y = y0; y <= y1; ++y) {
    MByte *row = yuyv + y * 2 * w;
    for (long x = x0; x <= x1; ++x) {
      MByte *p;
      if (channel == 0) {
        p = row + 2 * x;
      } else {
        // Each pair is touched once: for x0 = 3 to 6, x = 3 marks pair 2-3, x = 4 marks pair 4-5,
        // x = 5 is skipped and x = 6 marks pair 6-7.
        if ((x & 1) != 0 && x != x0) continue;  // one chroma sample per pair
        p = row + (x & ~1L) * 2 + (channel == 1 ? 1 : 3);
      }
      *p = static_cast<MByte>(std::clamp(*p + delta, 0, 255));
    }
  }
}

// Inclusive bounding box of the SP_OUTLINE_POINTS points, seeded with point 0.
MRECT OutlineBox(const MPOINT *pts) {
  MRECT b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (int i = 1; i < SP_OUTLINE_POINTS; ++i) {
    b.left = std::min(b.left, pts[i].x);
    b.top = std::min(b.top, pts[i].y);
    b.right = std::max(b.right, pts[i].x);
    b.bottom = std::max(b.bottom, pts[i].y);
  }
  return b;
}

// Takes a block from the pool and fills it: what an engine's working memory looks like.
void *Scribble(MHandle mem, long bytes, int value) {
  void *p = MMemAlloc(mem, bytes);
  if (p != nullptr) std::memset(p, value, bytes);
  return p;
}

}  // namespace fake

using fake::log;

// ---- Warp ----
struct IygHandleRec {
  // Stored so the log can report which warp mode was asked for.
  MDWord mode;
  MLong intensity;
};

extern "C" MLong IYG_Init(MHandle mem, MDWord mode, IygHandleRec **h) {
  // 1 MiB filled with 0xAB before the record, so warp memory that leaks into the photograph is
  // easy to see.
  fake::Scribble(mem, 1 << 20, 0xAB);
  auto *rec = static_cast<IygHandleRec *>(MMemAlloc(mem, sizeof(IygHandleRec)));
  if (rec == nullptr) return 4;
  *rec = {mode, 50};
  *h = rec;
  return 0;
}
extern "C" MLong IYG_SetIntensity(IygHandleRec *h, MLong v) {
  h->intensity = v;
  return 0;
}
extern "C" MLong IYG_Transform(IygHandleRec *h, const ASVLOFFSCREEN *img, const AffWarpFaces *f,
                               const ASVLOFFSCREEN *) {
  // a is the mode, b the intensity; only the first face's rectangle and orientation are logged.
  log.push_back({"warp", static_cast<long>(h->mode), h->intensity, f->pRects[0], img->i32Width, img->i32Height,
                 static_cast<long>(f->pOrients[0])});
  // Luma rises by intensity / 10, for example +5 at intensity 50.
  fake::AddToChannel(img->ppu8Plane[0], img->i32Width, img->i32Height, f->pRects[0], 0, h->intensity / 10);
  return 0;
}
extern "C" MLong IYG_UnInit(IygHandleRec *) { return 0; }

// ---- Retouch: only skin softening draws ----
struct RetouchRec {
  MRECT rect;
  MLong level;
};
extern "C" MLong ZGT_Init(MHandle mem, MHandle *e) {
  fake::Scribble(mem, 4 << 20, 0xCD);
  auto *rec = static_cast<RetouchRec *>(MMemAlloc(mem, sizeof(RetouchRec)));
  if (rec == nullptr) return -201;
  *rec = {};
  *e = rec;
  return 0;
}
extern "C" MLong ZGT_ResetFacesInImage(MHandle e, const AffGtImage *, const AffGtFaceList *f) {
  // Only the first face is kept; SkinSoften marks that rectangle.
  static_cast<RetouchRec *>(e)->rect = f->pRects[0];
  return 0;
}
extern "C" MLong ZGT_SkinMaskDetect(MHandle, AfmEngine *, const AffGtImage *, AffGtImage *, AffGtImage *) {
  return 0;
}
extern "C" MLong ZGT_SetSoftenLevel(MHandle e, MLong level) {
  const MLong old = static_cast<RetouchRec *>(e)->level;
  static_cast<RetouchRec *>(e)->level = level;
  // Returns the previous level, not a status.
  return old;
}
extern "C" MLong ZGT_SkinSoften(MHandle e, const AffGtImage *src, AffGtImage *, MLong) {
  auto *rec = static_cast<RetouchRec *>(e);
  log.push_back({"retouch", 5, rec->level, rec->rect, src->lWidth, src->lHeight});
  // With failSoften the top half is marked first (top 100, bottom 200 gives bottom 150), then -201
  // is returned, so a step that does not undo partial work leaves a visible mark.
  if (fake::failSoften) {
    MRECT half = rec->rect;
    half.bottom = (half.top + half.bottom) / 2;
    fake::AddToChannel(src->pBuffer, src->lWidth, src->lHeight, half, 2, rec->level / 10);
    return -201;
  }
  fake::AddToChannel(src->pBuffer, src->lWidth, src->lHeight, rec->rect, 2, rec->level / 10);
  return 0;
}

// ---- Makeup: the engine core and blush ----
struct AfmEngine {
  MPOINT pts[SP_OUTLINE_POINTS];
  // Copy of the last image given to AFM_SetInputImage; AFM_Blush compares it with the image it
  // draws into.
  ASVLOFFSCREEN input;
  MLong intensity;
  MLong colours;
  // Set only by AFM_SetBlushModel; without it AFM_Blush returns -1506.
  bool haveModel;
};
extern "C" MLong AFM_InitialEngine(MHandle mem, AfmEngine **e) {
  fake::Scribble(mem, 6 << 20, 0xEF);
  auto *rec = static_cast<AfmEngine *>(MMemAlloc(mem, sizeof(AfmEngine)));
  if (rec == nullptr) return -201;
  std::memset(rec, 0, sizeof *rec);
  *e = rec;
  log.push_back({"makeup-engine"});
  return 0;
}
extern "C" MLong AFM_SetInputFaceOutline(AfmEngine *e, const MLong *pts, MLong n) {
  // Any count other than SP_OUTLINE_POINTS is refused with -1202 and the stored points stay as
  // they were.
  if (n != SP_OUTLINE_POINTS) return -1202;
  std::memcpy(e->pts, pts, sizeof e->pts);
  return 0;
}
extern "C" MLong AFM_SetInputImage(AfmEngine *e, const ASVLOFFSCREEN *img) {
  e->input = *img;
  log.push_back({"input", 0, 0, {}, img->i32Width, img->i32Height});
  return 0;
}
extern "C" MLong AFM_SetBlushIntensity(AfmEngine *e, MLong v) {
  e->intensity = v;
  return 0;
}
extern "C" MLong AFM_SetBlushModel(AfmEngine *e, const AfmModel *m) {
  e->haveModel = true;
  log.push_back({"blushmodel", m->image.i32Width});
  return 0;
}
extern "C" MLong AFM_SetBlushMultiColor(AfmEngine *e, const MDWord *, MLong n) {
  // The count is logged before it is checked, so a refused count of 0 or 5 still appears in the
  // log.
  log.push_back({"colors", n});
  if (n < 1 || n > 4) return -1507;
  e->colours = n;
  return 0;
}
extern "C" MLong AFM_Blush(AfmEngine *e, const ASVLOFFSCREEN *img) {
  if (!e->haveModel) return -1506;
  // The engine reads the input image it was handed: it must be the image it draws into.
  const bool current = e->input.ppu8Plane[0] == img->ppu8Plane[0] && e->input.i32Width == img->i32Width &&
                       e->input.i32Height == img->i32Height;
  const MRECT box = fake::OutlineBox(e->pts);
  log.push_back({"blush", current ? 1 : 0, e->intensity, box, img->i32Width, img->i32Height});
  // Marks U across the outline's bounding box by intensity / 10.
  fake::AddToChannel(img->ppu8Plane[0], img->i32Width, img->i32Height, box, 1, e->intensity / 10);
  return 0;
}
extern "C" MLong AFM_GetBlushArea(AfmEngine *, MRECT *l, MRECT *r) {
  *l = *r = MRECT{};
  return 0;
}

// ---- Outline search: the whole-face stage places the initial points (divided by 2 in mode 1,
// in place, as the real search divides by its factors) shifted into a working frame; the mouth
// stage maps them back. ----
struct GvsRec {
  int stage;
};
static MPVoid Create(MHandle mem, int stage) {
  fake::Scribble(mem, 2 << 20, 0x5A);
  auto *rec = static_cast<GvsRec *>(MMemAlloc(mem, sizeof(GvsRec)));
  if (rec != nullptr) rec->stage = stage;
  return rec;
}
// Only clears the caller's pointer; the record stays in the pool.
static void Release(MPVoid *s, MHandle) { *s = nullptr; }
extern "C" const MByte g_faceoutline_data[16] = {0};
extern "C" MPVoid gvs_create_global(MHandle m, const MByte *) { return Create(m, 0); }
extern "C" MPVoid gvs_create_eye(MHandle m, const MByte *) { return Create(m, 1); }
extern "C" MPVoid gvs_create_lefteye(MHandle m, const MByte *) { return Create(m, 2); }
extern "C" MPVoid gvs_create_righteye(MHandle m, const MByte *) { return Create(m, 3); }
extern "C" MPVoid gvs_create_mouth(MHandle m, const MByte *) { return Create(m, 4); }
extern "C" void gvs_release_global(MPVoid *s, MHandle m) { Release(s, m); }
extern "C" void gvs_release_eye(MPVoid *s, MHandle m) { Release(s, m); }
extern "C" void gvs_release_lefteye(MPVoid *s, MHandle m) { Release(s, m); }
extern "C" void gvs_release_righteye(MPVoid *s, MHandle m) { Release(s, m); }
extern "C" void gvs_release_mouth(MPVoid *s, MHandle m) { Release(s, m); }
extern "C" MLong gvs_search_global(MPVoid, MHandle, const GvsImage *, MLong x, MLong y, MLong w, MLong h,
                                   MLong *points, const GvsSearchParam *, MLong, MLong *initial, MLong mode) {
  // a is the mode; the rectangle is the search box (x, y, x + w, y + h).
  log.push_back({"outline", mode, 0, {x, y, x + w, y + h}});
  FaceOutline *out = reinterpret_cast<FaceOutline *>(points), *init = reinterpret_cast<FaceOutline *>(initial);
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
    // In mode 1 the initial points are halved in place, so the caller's buffer changes; 300
    // becomes 150.
    if (mode == 1) {
      init->pts[i].x /= 2;
      init->pts[i].y /= 2;
    }
    // Other modes return a diagonal instead: point i at (x + i, y + i).
    out->pts[i] = mode == 1 ? init->pts[i] : MPOINT{x + i, y + i};
    out->pts[i].x -= 1000;  // the working frame
  }
  return 0;
}
extern "C" MLong gvs_search_eye(MPVoid, MHandle, const GvsImage *, MLong, MLong, MLong, MLong, MLong *,
                                const GvsSearchParam *, MLong, MLong) {
  return 0;
}
extern "C" MLong gvs_search_lefteye(MPVoid, MHandle, const GvsImage *, MLong, MLong, MLong, MLong, MLong *,
                                    const GvsSearchParam *, MLong, MLong) {
  return 0;
}
extern "C" MLong gvs_search_righteye(MPVoid, MHandle, const GvsImage *, MLong, MLong, MLong, MLong, MLong *,
                                     const GvsSearchParam *, MLong, MLong) {
  return 0;
}
extern "C" MLong gvs_search_mouth(MPVoid, MHandle, const GvsImage *, MLong, MLong, MLong, MLong, MLong *points,
                                  const GvsSearchParam *, MLong, MLong) {
  // A non-zero failMouthStage is returned unchanged, and the points stay in the shifted frame.
  if (fake::failMouthStage != 0) return fake::failMouthStage;
  for (auto &p : reinterpret_cast<FaceOutline *>(points)->pts) p.x += 1000;  // back into image coordinates
  return 0;
}

extern "C" MRESULT ZMJB_FeatureDetect(MHandle, FeatureDetectImage *image, FeatureDetectFace *face,
                                      FeatureDetectCallback, MPVoid) {
  // Returns 2 for null arguments, a mode other than 8, or a format that is neither YUYV nor grey.
  if (image == nullptr || face == nullptr || face->mode != 8 ||
      (image->format != ASVL_PAF_YUYV && image->format != ASVL_PAF_GRAY))
    return 2;
  // The orientation and the image are recorded before featuresFound is checked, so a detection
  // that fails still shows what it was given.
  fake::featureOrient = face->orientation;
  fake::featureImage = {image->width, image->height, image->format, MRECT{face->left, face->top, face->right, face->bottom}, {}};
  // Grey pixels are copied row by row, width bytes from each pitch-spaced row, so any row padding
  // is dropped.
  if (image->format == ASVL_PAF_GRAY)
    for (MLong y = 0; y < image->height; ++y)
      fake::featureImage.grey.insert(fake::featureImage.grey.end(), image->plane + y * image->pitch,
                                     image->plane + y * image->pitch + image->width);
  if (!fake::featuresFound) return 2;
  // Points are written interleaved, x then y: feature k goes to points[2k] and points[2k + 1].
  for (int k = 0; k < 16; ++k) {
    face->points[2 * k] = fake::featurePoints[k].x;
    face->points[2 * k + 1] = fake::featurePoints[k].y;
  }
  return 0;
}
extern "C" void InitialPnt(GvsPlacement *record, MLong x, MLong y, MLong w, MLong h, const GvsIPoint *features,
                           GvsIPoint *) {
  fake::placedBox = MRECT{x, y, x + w, y + h};
  for (int k = 0; k < 16; ++k) fake::placedFeatures[k] = MPOINT{features[k].x, features[k].y};
  // Point i goes to (x + w / 2, y + i); with x = 10, w = 20, y = 5, point 3 is (20, 8).
  for (int i = 0; i < SP_OUTLINE_POINTS; ++i) record->pts[i] = GvsIPoint{x + w / 2, y + i};
}
