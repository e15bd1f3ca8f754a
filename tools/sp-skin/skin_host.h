// The host's road to a skin mask, shared by sp-skin and the skin benchmark: LoadImage with
// detection (and the 95-point outline where the outline engine is part of the build), then the
// retouch engine's preview reduction and the skin extraction on every face.
#ifndef SP_SKIN_HOST_H
#define SP_SKIN_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "aff_context.h"
#include "ase_skin.h"
#include "photo_decode.h"

namespace skinhost {

struct Face {
  MRECT rect{};                // photo coordinates, inclusive
  MLong degrees = 0;           // clockwise turn that brings the face upright
  std::vector<MPOINT> points;  // 95 contour points or none
};

// A 24-bit BGR image (rows 4-byte aligned).
struct Bgr {
  int w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> px;
  void Resize(int width, int height) {
    w = width;
    h = height;
    pitch = (3 * width + 3) & ~3;
    px.assign((size_t)pitch * height, 0);
  }
};

// The host library's face context over its own 32 MiB pool.
class Host {
 public:
  Host();
  ~Host();
  bool ok() const { return ctx_ != nullptr; }
  // LoadImage with the detect flag: the working YUYV image and the faces. With `outline`, each
  // face gets the library's 95-point contour when the outline engine can fit one.
  bool Load(const photo::Rgba &img, bool outline, std::vector<Face> *faces);
  const MByte *yuyv() const { return ctx_->pWorkImage; }
  int width() const { return ctx_->lEvenWidth; }
  int height() const { return ctx_->lHeight; }

 private:
  void *buffer_ = nullptr;
  MHandle pool_ = nullptr;
  FaceContext *ctx_ = nullptr;
};

// The retouch engine's mask factor: 2, doubled while the reduced image holds over 65,536 pixels.
int PreviewFactor(int w, int h);
// The working YUYV image reduced by f in both directions (block means of luma and chroma), as BGR.
void ReduceYuyv(const MByte *yuyv, int w, int h, int f, Bgr *out);
// RGBA photo as BGR (the extraction's input at full size).
void RgbaToBgr(const photo::Rgba &img, Bgr *out);

// The BGR image as the extraction takes it (format 16, plane 0, pitch 0).
ASVLOFFSCREEN AsImage(const Bgr &bgr);

// Runs ASE_SkinExtract on `bgr` with the faces scaled down by `f` (rectangles and points divided,
// truncating), in `pool` (null: the heap). mask receives bgr's size. Returns the extraction's code.
MLong Extract(MHandle pool, const Bgr &bgr, const std::vector<Face> &faces, int f, std::vector<uint8_t> *mask);

// The matting's steps, in order: the first region (drawn from the points or the colour prior and
// trimmed by its colour), grown by colour, the first cut, its region filter, the second cut, its
// region filter, and the final mask (holes filled, closed).
enum { kStageFirstRegion, kStageGrown, kStageCut1, kStageFiltered1, kStageCut2, kStageFiltered2, kStageFinal, kStages };
extern const char *const kStageNames[kStages];
// As Extract, but masks[k] receives the mask (bgr's size) of every face after step k. false when
// memory runs out.
bool ExtractSteps(MHandle pool, const Bgr &bgr, const std::vector<Face> &faces, int f,
                  std::vector<std::vector<uint8_t>> *masks);

// The preview mask (w x h, one mask pixel for f x f photo pixels) enlarged to the photo's W x H.
std::vector<uint8_t> Enlarge(const std::vector<uint8_t> &mask, int w, int h, int f, int W, int H);

}  // namespace skinhost

#endif
