// The skin extraction taken apart for measurement: every face is cut out, shrunk and turned as
// the extraction's face loop does, then matted step by step through the toolkit's own calls in
// the matting's order, and the mask after each step is merged back at the preview's size.
#include <algorithm>
#include <cstring>

#include "ase_base.h"
#include "skin_host.h"

namespace skinhost {

namespace {

// The matting of one upright face, a snapshot of the mask after every step.
void MatSteps(MHandle mem, const SkinImage *image, SkinImage *mask, MRECT *face, MPOINT *points, MLong count,
              SkinImage *const *snap) {
  // Each snapshot has the mask's size and receives a full copy of the current mask.
  auto take = [&](int k) { std::memcpy(snap[k]->imageData, mask->imageData, (size_t)mask->imageSize); };
  SkinImage *yuv = createimg(mem, image->width, image->height, 8, 3);
  SkinImage *wide = createimg(mem, image->width, image->height, 32, 1);
  // If either buffer is missing, the function returns before any step runs. The snapshots then
  // keep the seed mask that ExtractSteps copied into them.
  if (yuv == nullptr || wide == nullptr) {
    release_img(mem, &wide);
    release_img(mem, &yuv);
    return;
  }
  BGRIMG2YUV(image->imageData, image->widthStep, yuv->imageData, yuv->widthStep, image->width, image->height);
  MRECT region{0, 0, 0, 0};
  // The first region depends on the point count. Sixteen points read the BGR image, 95 points read
  // the YUV copy, and no points use a k-means labelling of the face crop with a colour prior,
  // trimmed by removeRegion_byGauss. Any other count leaves the mask as seeded.
  if (count == 16) {
    initial_region_by16points(mem, image, mask, face, points, count, &region);
  } else if (count == 95) {
    initial_region_by95points(mem, yuv, mask, face, points, count, &region);
  } else if (count == 0) {
    // The face rectangle is inclusive, hence the +1.
    const MLong fw = face->right - face->left + 1, fh = face->bottom - face->top + 1;
    SkinImage *crop = createimg(mem, fw, fh, 8, 3), *labels = createimg(mem, fw, fh, 8, 1);
    if (crop != nullptr && labels != nullptr) {
      for (MLong y = 0; y < fh; ++y)
        std::memcpy(crop->rows[y], skin_px(image, face->left, face->top + y), (size_t)fw * 3);
      kmeans(crop, labels);
      generate_prior_map4(mem, face, labels, mask, image, &region);
      removeRegion_byGauss(mem, yuv, mask, 1);
    }
    release_img(mem, &labels);
    release_img(mem, &crop);
  }
  take(kStageFirstRegion);
  // The region grows with factor 4 for 16 points and 3 for none or 95.
  if (count == 0 || count == 16 || count == 95)
    extend_initRegion(mem, yuv, mask, count == 16 ? 4.0f : 3.0f, face, &region, count, points);
  take(kStageGrown);
  const MLong pointMode = count == 16 ? 1 : count == 95 ? 2 : 0;
  // The enum orders the stages Cut1, Filtered1, Cut2, Filtered2, so adding 2*pass picks the second
  // pass's slots.
  for (int pass = 0; pass < 2; ++pass) {
    set_foreground(1);
    grabcuts(mem, image, 0, mask, mask, face);
    take(kStageCut1 + 2 * pass);
    region_filter(mem, mask, face, 1, pointMode, points, count);
    take(kStageFiltered1 + 2 * pass);
  }
  // Hole filling works on a 32-bit image, so the mask is widened and narrowed back before the
  // closing.
  U1to_I32(mask, wide);
  region_filling(mem, wide, 0);
  I32to_U1(wide, mask);
  closeOperation3(mem, mask, 2);
  take(kStageFinal);
  release_img(mem, &wide);
  release_img(mem, &yuv);
}

}  // namespace

const char *const kStageNames[kStages] = {"first", "grown", "cut1", "filtered1", "cut2", "filtered2", "final"};

bool ExtractSteps(MHandle mem, const Bgr &bgr, const std::vector<Face> &faces, int f,
                  std::vector<std::vector<uint8_t>> *masks) {
  // Every step's mask starts at zero at the preview's size, and each face is merged into all of
  // them.
  masks->assign(kStages, std::vector<uint8_t>((size_t)bgr.w * bgr.h, 0));
  const ASVLOFFSCREEN img = AsImage(bgr);
  bool ok = true;
  for (const Face &fc : faces) {
    MRECT face{fc.rect.left / f, fc.rect.top / f, fc.rect.right / f, fc.rect.bottom / f};
    std::vector<MPOINT> pts;
    for (const MPOINT &q : fc.points) pts.push_back(MPOINT{q.x / f, q.y / f});
    const FacePointList list{pts.empty() ? nullptr : pts.data(), (MLong)pts.size()};
    // A face is skipped when the enlarged rectangle E is empty or n is below 1.
    AdjustFaceRect(&face, &list, 1, bgr.w, bgr.h);
    MRECT E;
    MLong n = 0;
    GetLargerFaceRect(&face, fc.degrees, bgr.w, bgr.h, &E, &n);
    if (n < 1 || E.right <= E.left || E.bottom <= E.top) continue;
    const float s = GetFaceScale(n, E.right - E.left, E.bottom - E.top);
    // Coordinates move into E's frame and shrink by s. For example, left 120, E.left 100 and s=2
    // give 10.
    MRECT rect{(MLong)((float)(face.left - E.left) / s), (MLong)((float)(face.top - E.top) / s),
               (MLong)((float)(face.right - E.left) / s), (MLong)((float)(face.bottom - E.top) / s)};
    for (MPOINT &q : pts) q = MPOINT{(MLong)((float)(q.x - E.left) / s), (MLong)((float)(q.y - E.top) / s)};
    SkinImage *small = nullptr, *upright = nullptr;
    if (GetSmallInf2(mem, &img, &E, s, &small) != 0) return false;
    const SkinImage *work = small;
    // If the turn fails, work is null, no mask is made and the run fails.
    if (fc.degrees != 0) {
      rotateImg(mem, small, fc.degrees, &upright);
      rotatePoints(&rect, pts.data(), (MLong)pts.size(), fc.degrees, small->width, small->height);
      work = upright;
    }
    SkinImage *mask = work ? createimg(mem, work->width, work->height, 8, 1) : nullptr;
    SkinImage *snap[kStages] = {};
    // A failed snapshot sets ok to false. The rest are still attempted and all are released below.
    for (int k = 0; k < kStages && mask != nullptr; ++k)
      if ((snap[k] = createimg(mem, work->width, work->height, 8, 1)) == nullptr) ok = false;
    if (mask != nullptr && ok) {
      rect.right = std::min(rect.right, work->width - 1);
      rect.bottom = std::min(rect.bottom, work->height - 1);
      rect.left = std::max<MLong>(rect.left, 0);
      rect.top = std::max<MLong>(rect.top, 0);
      bool inside = true;
      // A point exactly one past an edge is pulled back by one. Any point farther out stops the
      // matting.
      for (MPOINT &q : pts) {
        if (q.x == work->width) q.x = work->width - 1;
        if (q.y == work->height) q.y = work->height - 1;
        inside = inside && q.x >= 0 && q.y >= 0 && q.x < work->width && q.y < work->height;
      }
      // Each face is seeded from the final mask that the earlier faces built, as the extraction's
      // loop merges them.
      const ASEMask current{(*masks)[kStageFinal].data(), bgr.w, bgr.w, bgr.h};
      GetSmallMask(&current, s, &E, mask);
      for (SkinImage *sk : snap) std::memcpy(sk->imageData, mask->imageData, (size_t)mask->imageSize);
      // Points outside the cut-out make the matting refuse: the mask stays as it was.
      if (inside) MatSteps(mem, work, mask, &rect, pts.empty() ? nullptr : pts.data(), (MLong)pts.size(), snap);
      for (int k = 0; k < kStages; ++k) {
        SkinImage *back = nullptr;
        // A snapshot is turned back by the opposite angle. If that turn fails, the snapshot is not
        // merged.
        if (fc.degrees != 0) rotateImg(mem, snap[k], -fc.degrees, &back);
        ASEMask m{(*masks)[k].data(), bgr.w, bgr.w, bgr.h};
        if (fc.degrees == 0 || back != nullptr) RevertSmallInf2(&m, s, &E, back ? back : snap[k]);
        release_img(mem, &back);
      }
    } else {
      ok = false;
    }
    for (SkinImage *&sk : snap) release_img(mem, &sk);
    release_img(mem, &mask);
    release_img(mem, &upright);
    release_img(mem, &small);
    // The face's images are released before a failure ends the run.
    if (!ok) return false;
  }
  return true;
}

}  // namespace skinhost
