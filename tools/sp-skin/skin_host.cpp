// The host's road to a skin mask (see skin_host.h).
#include "skin_host.h"

#include <cstdlib>
#include <cstring>

#include "afm_base.h"
#include "aff_pipeline.h"
#include "mpbase.h"

namespace skinhost {

// The pool's buffer comes from the heap. If the allocation, the memory manager or aff_init fails,
// ctx_ is left null, so ok() reports false and no other member may be used.
Host::Host() {
  buffer_ = std::malloc(AFF_POOL_SIZE);
  pool_ = buffer_ ? MMemMgrCreate(buffer_, AFF_POOL_SIZE) : nullptr;
  if (pool_ == nullptr || aff_init(pool_, &ctx_) != 0) ctx_ = nullptr;
}

// The context is released before the pool it was created in, and the pool before the raw buffer
// under it.
Host::~Host() {
  if (ctx_ != nullptr) aff_done(&ctx_);
  if (pool_ != nullptr) MMemMgrDestroy(pool_);
  std::free(buffer_);
}

bool Host::Load(const photo::Rgba &img, bool outline, std::vector<Face> *faces) {
  // The list is cleared first, so a refused image or detection leaves no stale faces behind.
  faces->clear();
  ASVLOFFSCREEN in = photo::Offscreen(img);
  if (aff_load_image(ctx_, &in) != 0) return false;
  MLong count = 0, orients[AFF_MAX_FACES] = {};
  MRECT rects[AFF_MAX_FACES] = {};
  if (aff_detect_face(ctx_, &count, orients, rects, 1) != 0) return false;
  for (MLong i = 0; i < count; ++i) {
    Face f;
    f.rect = rects[i];
    f.degrees = aff_orientation_degrees(orients[i]);
    MLong n = 0, pts[2 * SP_OUTLINE_POINTS];
    // A contour is kept only when the outline call succeeds and yields exactly SP_OUTLINE_POINTS
    // points. Otherwise the face is kept with its rectangle and turn but no points.
    if (outline && aff_get_outline(ctx_, i, nullptr, 0, &n, pts) == 0 && n == SP_OUTLINE_POINTS)
      for (int k = 0; k < SP_OUTLINE_POINTS; ++k) f.points.push_back(MPOINT{pts[2 * k], pts[2 * k + 1]});
    faces->push_back(f);
  }
  return true;
}

// The image is always reduced at least by 2. For 4000x3000, f=2 gives 3,000,000 pixels, 4 gives
// 750,000, 8 gives 187,500, and 16 gives 250*187=46,750, so the result is 16. The division
// truncates per axis, as ReduceYuyv's output size does.
int PreviewFactor(int w, int h) {
  unsigned f = 2;
  while ((unsigned)w / f * ((unsigned)h / f) > 65536u) f *= 2;
  return (int)f;
}

// In YUYV each 4 bytes hold Y0 U Y1 V for a pixel pair. A block has f*f luma samples but only
// f*f/2 chroma samples, hence the factor 2. With f=2, two U samples give 2*su/4, their mean.
// Columns and rows past ow*f and oh*f are dropped.
void ReduceYuyv(const MByte *yuyv, int w, int h, int f, Bgr *out) {
  const int ow = w / f, oh = h / f;
  std::vector<MByte> yuv((size_t)ow * oh * 3);
  const int pitch = 2 * w;
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      int sy = 0, su = 0, sv = 0;
      for (int j = 0; j < f; ++j) {
        const MByte *row = yuyv + (size_t)(y * f + j) * pitch;
        for (int i = 0; i < f; ++i) sy += row[2 * (x * f + i)];
        // The chroma samples of the block's pixel pairs.
        for (int i = 0; i < f; i += 2) {
          // (x*f+i)/2 is the pair index. An even f keeps each block on whole pairs.
          const MByte *pair = row + 4 * ((x * f + i) / 2);
          su += pair[1];
          sv += pair[3];
        }
      }
      MByte *d = &yuv[((size_t)y * ow + x) * 3];
      d[0] = (MByte)(sy / (f * f));
      d[1] = (MByte)(2 * su / (f * f));
      d[2] = (MByte)(2 * sv / (f * f));
    }
  // Resize sets the padded pitch before the conversion writes into px.
  out->Resize(ow, oh);
  afmYUVIMG2BGR(yuv.data(), ow * 3, out->px.data(), out->pitch, ow, oh);
}

// R and B are swapped and alpha is dropped. The row padding stays zero from Resize.
void RgbaToBgr(const photo::Rgba &img, Bgr *out) {
  out->Resize(img.width, img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t *s = &img.px[((size_t)y * img.width + x) * 4];
      uint8_t *d = &out->px[(size_t)y * out->pitch + 3 * x];
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
}

ASVLOFFSCREEN AsImage(const Bgr &bgr) {
  ASVLOFFSCREEN img;
  std::memset(&img, 0, sizeof img);
  img.u32PixelArrayFormat = ASE_IMAGE_BGR24;
  img.i32Width = bgr.w;
  img.i32Height = bgr.h;
  img.ppu8Plane[0] = const_cast<uint8_t *>(bgr.px.data());
  img.pi32Pitch[0] = bgr.pitch;
  return img;
}

// The mask is zeroed at bgr's size first, so no faces means an all-zero mask and ASE_OK. With f=8,
// a left edge of 1001 becomes 125.
MLong Extract(MHandle pool, const Bgr &bgr, const std::vector<Face> &faces, int f, std::vector<uint8_t> *mask) {
  mask->assign((size_t)bgr.w * bgr.h, 0);
  if (faces.empty()) return ASE_OK;
  std::vector<MRECT> rects;
  std::vector<MLong> degrees;
  std::vector<std::vector<MPOINT>> points(faces.size());
  std::vector<FacePointList> lists;
  bool anyPoints = false;
  for (size_t i = 0; i < faces.size(); ++i) {
    const MRECT &r = faces[i].rect;
    rects.push_back(MRECT{r.left / f, r.top / f, r.right / f, r.bottom / f});
    degrees.push_back(faces[i].degrees);
    for (const MPOINT &q : faces[i].points) points[i].push_back(MPOINT{q.x / f, q.y / f});
    anyPoints = anyPoints || !points[i].empty();
  }
  // The lists are built only after every points vector is filled, so their data pointers stay
  // valid through the extraction.
  for (auto &p : points) lists.push_back(FacePointList{p.empty() ? nullptr : p.data(), (MLong)p.size()});
  ASEFaceInfo info{rects.data(), degrees.data(), anyPoints ? lists.data() : nullptr, (MLong)faces.size()};
  const ASVLOFFSCREEN img = AsImage(bgr);
  // One byte per mask pixel, so the pitch equals the width.
  ASEMask m{mask->data(), bgr.w, bgr.w, bgr.h};
  ASEHandle h = nullptr;
  MLong r = ASE_Create(pool, &h);
  if (r != ASE_OK) return r;
  r = ASE_SkinExtract(h, &img, &info, &m);
  // The engine is released whether or not the extraction succeeded.
  ASE_Release(h);
  return r;
}

// Each photo pixel takes the mask pixel of its f x f block. Pixels past the truncated preview are
// clamped to its last row or column. For example, W=1003 and f=8 give w=125, and x=1000..1002 read
// column 124. An empty preview yields zeros.
std::vector<uint8_t> Enlarge(const std::vector<uint8_t> &mask, int w, int h, int f, int W, int H) {
  std::vector<uint8_t> out((size_t)W * H, 0);
  if (w < 1 || h < 1) return out;
  for (int y = 0; y < H; ++y) {
    const int sy = y / f < h ? y / f : h - 1;
    for (int x = 0; x < W; ++x) out[(size_t)y * W + x] = mask[(size_t)sy * w + (x / f < w ? x / f : w - 1)];
  }
  return out;
}

}  // namespace skinhost
