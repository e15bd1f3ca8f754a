// The full-resolution save: the photograph read from its file at full size through the codec
// framework, every stored face scaled to it and its effects applied there, and the result
// encoded as a JPEG file. Also the library's own bitmap allocation and the translation between
// the framework's bitmap record and the engines' image record.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "aff_pipeline.h"
#include "aff_save.h"
#include "ajljpeg.h"
#include "ampostprocess.h"
#include "mcodec.h"
#include "mmem_pages.h"
#include "mpbase.h"
#include "sp_pixconv.h"

namespace {

// The largest block the process heap is asked for at once (a file, a bitmap).
constexpr int64_t kMaxBlockBytes = 0x7FFFFFF0;

// A row of b bits per pixel rounded up to whole 32-bit words.
int64_t RowBytes(int64_t width, int bits) { return ((width * bits + 31) >> 5) * 4; }

// A block of MMemAllocZeroed that the saves of one process pass on to each other: the source
// file's bytes, the working image, the encoded file. Its pages are faulted (and cleared by the
// system) once for the process, not once a save; a save that needs more takes a larger block.
struct Block {
  MByte *p;
  int64_t bytes;
};

// Sizes from half a huge page (2 MiB) up are rounded up to whole ones, the grain in which the
// system maps a large block where it offers them: one fault clears one instead of 512 faults of
// 4 KiB each. Smaller ones keep their size (a huge page would be resident whole for a small
// photograph's few pages).
constexpr int64_t kBlockGrain = int64_t(2) << 20;

// Makes *b hold at least n bytes: the block it holds when that is large enough (with whatever
// bytes the last save left in it), otherwise a fresh zero-filled one; *fresh (when asked for)
// tells which. False when memory runs out (b then holds nothing).
bool Reserve(Block *b, int64_t n, bool *fresh = nullptr) {
  if (fresh) *fresh = false;
  if (b->p != nullptr && b->bytes >= n) return true;
  MMemFreeZeroed(b->p);
  *b = Block{};
  if (n <= 0 || n > kMaxBlockBytes) return false;
  int64_t size = n < kBlockGrain / 2 ? n : (n + kBlockGrain - 1) / kBlockGrain * kBlockGrain;
  if (size > kMaxBlockBytes) size = n;
  b->p = static_cast<MByte *>(MMemAllocZeroed(static_cast<MLong>(size)));
  if (b->p == nullptr) return false;
  b->bytes = size;
  if (fresh) *fresh = true;
  return true;
}

void Drop(Block *b) {
  MMemFreeZeroed(b->p);
  *b = Block{};
}

// Reads a whole regular file into *into (a block kept from the save before when it is large
// enough); false when it cannot be read. The file is opened without waiting: a FIFO or a device
// would otherwise hold the call, and every call of the library behind it, until a writer appears.
bool ReadWhole(const MChar *path, Block *into, MLong *size) {
  *size = 0;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    aff_refuse("%s cannot be opened: %s", path, std::strerror(errno));
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    aff_refuse("%s is not a regular file", path);
    ok = false;
  }
  const int64_t n = ok ? static_cast<int64_t>(st.st_size) : 0;
  if (ok && (n <= 0 || n > kMaxBlockBytes)) {
    aff_refuse("%s holds %lld bytes: none, or more than one block of the heap", path, static_cast<long long>(n));
    ok = false;
  }
  ok = ok && Reserve(into, n);
  for (int64_t got = 0; ok && got < n;) {
    const ssize_t r = read(fd, into->p + got, static_cast<size_t>(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) ok = false;
    got += r > 0 ? r : 0;
  }
  close(fd);
  if (ok) *size = static_cast<MLong>(n);
  return ok;
}

// Writes the bytes beside the destination and moves them over it only when all are written, so a
// failed save never leaves a truncated file where a good one stood.
bool WriteBeside(const MChar *path, const MByte *data, MLong size) {
  const std::string side = std::string(path) + ".part";
  FILE *f = std::fopen(side.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(side.c_str(), path) == 0;
  if (!ok) std::remove(side.c_str());
  return ok;
}

// (MLong)((float)v * s), the save's scaling of the preview geometry, in 64 bits: a product beyond
// the int range (or not a number) keeps a side far beyond any photo instead of reaching an
// undefined conversion.
MInt64 Scaled(MLong v, float s) {
  constexpr float kFar = 1099511627776.0f;  // 2^40
  const float f = static_cast<float>(v) * s;
  if (!(f > -kFar)) return -static_cast<MInt64>(kFar);
  if (!(f < kFar)) return static_cast<MInt64>(kFar);
  return static_cast<MInt64>(f);
}

MLong Clamped(MInt64 v, MLong hi) { return static_cast<MLong>(v < 0 ? 0 : (v > hi ? hi : v)); }

// The preview geometry of the save at full size (width x height): the rectangle of the face saved
// clipped to the photo, the other faces' (which this save does not work on) held inside it, and
// the face's outline. -1, with the reason recorded, when the face's rectangle has no pixel on the
// photo, one of its points lies beyond its reach or none of them lies on it.
MLong BigGeometry(MLong faceIdx, MLong faceCount, const MRECT *rects, const FaceOutline &outline, float scale,
                  MLong width, MLong height, MRECT out[AFF_MAX_FACES], FaceOutline *outOutline) {
  for (MLong i = 0; i < faceCount; ++i) {
    const MRECT &r = rects[i];
    const MInt64 l = Scaled(r.left, scale), t = Scaled(r.top, scale), rt = Scaled(r.right, scale),
                 b = Scaled(r.bottom, scale);
    if (i != faceIdx) {
      out[i] = {Clamped(l, width - 1), Clamped(t, height - 1), Clamped(rt, width - 1), Clamped(b, height - 1)};
    } else if (aff_clip_rect(l, t, rt, b, width, height, &out[i]) != 0) {
      aff_refuse("the rectangle of face %d (%d, %d, %d, %d) does not lie on the photo %d x %d at the save's scale %g",
                 int(i), int(r.left), int(r.top), int(r.right), int(r.bottom), int(width), int(height), double(scale));
      return -1;
    }
  }
  for (int k = 0; k < SP_OUTLINE_POINTS; ++k) {
    const MPOINT &p = outline.pts[k];
    const MInt64 x = Scaled(p.x, scale), y = Scaled(p.y, scale);
    if (!aff_point_in_reach(x, y, width, height)) {
      aff_refuse("contour point %d (%d, %d) lies too far outside the photo %d x %d at the save's scale %g", k,
                 int(p.x), int(p.y), int(width), int(height), double(scale));
      return -1;
    }
    outOutline->pts[k] = {static_cast<MLong>(x), static_cast<MLong>(y)};
  }
  if (!aff_contour_on_photo(outOutline, width, height)) {
    aff_refuse("the contour of face %d has no point on the photo %d x %d at the save's scale %g", int(faceIdx),
               int(width), int(height), double(scale));
    return -1;
  }
  return 0;
}

// The working image is YUYV, two pixels sharing one chroma pair, so a photograph of odd width is
// held one column wider (the bitmap's pitch already covers the pair) and the photograph's own
// size is what is saved. The extra column repeats the last one, so that what reads across the
// right edge sees the photograph's edge, not zeros.
void RepeatLastColumn(MByte *yuyv, MLong pitch, MLong width, MLong rows) {
  if ((width & 1) == 0) return;
  for (MLong y = 0; y < rows; ++y) {
    MByte *pair = yuyv + static_cast<ptrdiff_t>(y) * pitch + 2 * (width - 1);
    pair[2] = pair[0];
  }
}

// Moves every row one pixel to the left (the first column falls away, the last one is
// repeated). Luma moves as it is; each new pair straddles two old ones and takes the mean of
// their chroma, the value centred on it.
void ShiftLeftOnePixel(MByte *yuyv, MLong pitch, MLong evenWidth, MLong rows) {
  const MLong pairs = evenWidth / 2;
  for (MLong y = 0; y < rows; ++y) {
    MByte *row = yuyv + static_cast<ptrdiff_t>(y) * pitch;
    for (MLong k = 0; k < pairs; ++k) {
      MByte *p = row + 4 * k;
      const MByte *n = k + 1 < pairs ? p + 4 : p;
      const MByte y1 = n == p ? p[2] : n[0];
      p[1] = static_cast<MByte>((p[1] + n[1] + 1) >> 1);
      p[3] = static_cast<MByte>((p[3] + n[3] + 1) >> 1);
      p[0] = p[2];
      p[2] = y1;
    }
  }
}

// A bitmap over rows of another one, starting `top` rows down, of its own width and height.
MBITMAP View(const MBITMAP &b, MLong top, MLong width, MLong height) {
  MBITMAP v = b;
  v.lWidth = width, v.lHeight = height;
  v.pPlane[0] = b.pPlane[0] + static_cast<ptrdiff_t>(top) * b.lPitch[0];
  return v;
}

// The blocks the saves of this process pass on, and what the last save kept in them. A host
// saves face by face, each save reading the file the one before wrote; decoding that JPEG again
// would add a generation of JPEG loss, and the decoder's truncating level shift a fall of about a
// level in red and blue, per face. When the source's bytes are exactly the ones written, the
// image they were encoded from is taken instead: the same picture without the loss.
//
// The next face's effects change a small part of that image, so its encode copies the coded bits
// of the MCUs whose pixels did not change from the file it reads: the encoder keeps, with each
// JPEG it writes, where every MCU's bits start (a record), and the image as it was before the
// effects is held beside it for the encoder to tell the MCUs that changed, byte by byte. (A
// digest of each MCU's pixels kept in the record, in place of that second full-size image, let
// changes that cancel out in it through: a stale MCU copied into the file.)
struct Saves {
  Block file;       // the source file's bytes
  Block image;      // the working image
  Block coded;      // the encoded file
  Block before;     // the kept image before this save's effects (rows of `shown`)
  Block templates;  // the save's template images (the preview keeps its own in the context)
  Block work;       // the save's engines' pools while the preview holds a makeup engine
  bool kept;        // the last save's image and file are kept for the next face's save
  MBITMAP whole;    // then: the working image (in `image`)
  MBITMAP shown;    // the photograph's own size within it
  MLong size;       // the written file's length (its bytes in `coded`)
  MHandle records[2];  // the encoder's records of MCU places, made on first use
  int recorded;        // the record of the kept file (-1: none)
};
Saves g_saves{{}, {}, {}, {}, {}, {}, false, {}, {}, 0, {nullptr, nullptr}, -1};

// What the preview holds in the context that the save's own work would write over: the folders
// and the templates its look loaded (the save reads its own look's into the same slots), the bits
// of the models its makeup engine is still to be handed, that engine (made over the start of the
// work buffer, where the save makes its own) and the iris circles the engine was handed. The save
// works on blocks of its own and puts all of it back, so that what a host previews after a save
// is what it previews without one: the save's look loaded into the preview's template buffers
// drew the save's eye shadow on the next preview whose look named another.
struct PreviewHeld {
  MChar dirs[AFF_DIR_SLOTS][AFF_NAME_LEN];
  MByte *planes[AFF_PLANE_SLOTS];
  AfmModel models[AFF_MODEL_SLOTS];
  MDWord pendingModels;
  MByte *workBuf;
  MHandle makeupMem;
  MHandle makeupEngine;
  MLong makeupInputSet;
  AfmIrisCircle irisCircles[2];
};

// Sets the preview's state aside and gives the save blocks of its own: its template images, and,
// while the preview holds a makeup engine, a work buffer for its engines' pools (without one the
// save's engines are made in the context's work buffer, which holds nothing of the preview's
// between calls). False, with the reason and nothing changed, when the template block cannot be
// had. When the work buffer cannot be, the preview's makeup engine is let go (it is made anew at
// its next step) and the save goes on in the context's.
bool HoldPreview(FaceContext *ctx, PreviewHeld *held) {
  if (!Reserve(&g_saves.templates, AFF_PLANEBLOCK_SIZE)) {
    aff_refuse("out of memory for the save's template images (%d bytes)", AFF_PLANEBLOCK_SIZE);
    return false;
  }
  std::memcpy(held->dirs, ctx->szDir, sizeof held->dirs);
  std::memcpy(held->planes, ctx->pPlane, sizeof held->planes);
  std::memcpy(held->models, ctx->models, sizeof held->models);
  std::memcpy(held->irisCircles, ctx->irisCircles, sizeof held->irisCircles);
  held->pendingModels = ctx->dwPendingModels;
  held->workBuf = ctx->pWorkBuf;
  held->makeupMem = ctx->hMakeupMem;
  held->makeupEngine = ctx->hMakeupEngine;
  held->makeupInputSet = ctx->bMakeupInputSet;
  MLong offset = 0;
  for (int i = 0; i < AFF_PLANE_SLOTS; ++i) {
    ctx->pPlane[i] = g_saves.templates.p + offset;
    offset += g_affPlaneSizes[i];
  }
  if (held->makeupMem != nullptr && Reserve(&g_saves.work, AFF_WORKBUF_SIZE)) {
    ctx->pWorkBuf = g_saves.work.p;
  } else if (held->makeupMem != nullptr) {
    aff_drop_makeup_engine(ctx);
    held->makeupMem = held->makeupEngine = nullptr;
    held->makeupInputSet = 0;
  }
  // The save's makeup engine is made anew (in its own pool) and holds no model yet.
  ctx->hMakeupMem = ctx->hMakeupEngine = nullptr;
  ctx->bMakeupInputSet = 0;
  return true;
}

// Lets the save's engines go and puts the preview's state back as HoldPreview found it.
void RestorePreview(FaceContext *ctx, const PreviewHeld &held) {
  aff_drop_retouch_engine(ctx);
  aff_drop_makeup_engine(ctx);
  std::memcpy(ctx->szDir, held.dirs, sizeof held.dirs);
  std::memcpy(ctx->pPlane, held.planes, sizeof held.planes);
  std::memcpy(ctx->models, held.models, sizeof held.models);
  std::memcpy(ctx->irisCircles, held.irisCircles, sizeof held.irisCircles);
  ctx->dwPendingModels = held.pendingModels;
  ctx->pWorkBuf = held.workBuf;
  ctx->hMakeupMem = held.makeupMem;
  ctx->hMakeupEngine = held.makeupEngine;
  ctx->bMakeupInputSet = held.makeupInputSet;
}

// Takes the kept image when the file is the one it was written as, at the size asked for. The
// comparison is a small part of the time a byte-wise checksum took. Either way nothing is kept
// afterwards (nor after any save that does not ask): the blocks serve this save.
bool TakeLastSave(const MByte *file, MLong size, MLong width, MLong height, MBITMAP *whole, MBITMAP *shown) {
  Saves &g = g_saves;
  const bool same = g.kept && g.size == size && g.shown.lWidth == width && g.shown.lHeight == height &&
                    std::memcmp(g.coded.p, file, static_cast<size_t>(size)) == 0;
  if (same) *whole = g.whole, *shown = g.shown;
  g.kept = false;
  return same;
}

// The working image of w x h YUYV pixels (whole pairs, rows in fours, as MBitmapAlloc lays it
// out) in the block the saves pass on. A block the save before used holds its pixels: whoever
// takes it writes every pixel it reads (the decoder or the conversion fills every row of the
// photograph, a turn's spare row is copied), and the rows beyond the height are cleared here.
MLong TakeWorkingImage(MBITMAP *b) {
  const int64_t pitch = RowBytes(b->lWidth, 16), rows = (int64_t(b->lHeight) + 3) & ~int64_t(3);
  bool fresh = false;
  if (!Reserve(&g_saves.image, pitch * rows, &fresh)) return 4;
  b->pPlane[0] = g_saves.image.p, b->pPlane[1] = b->pPlane[2] = nullptr;
  b->lPitch[0] = static_cast<MLong>(pitch), b->lPitch[1] = b->lPitch[2] = 0;
  if (!fresh) std::memset(b->pPlane[0] + b->lHeight * pitch, 0, static_cast<size_t>((rows - b->lHeight) * pitch));
  return 0;
}

// Ends with JPEG or BMP (in any case): the destination's kind, which picks the encoder.
bool EndsWith(const MChar *path, const char *ext) {
  const size_t n = std::strlen(path), e = std::strlen(ext);
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i)
    if (std::tolower(static_cast<unsigned char>(path[n - e + i])) != ext[i]) return false;
  return true;
}

}  // namespace

extern "C" {

void aff_save_big_release(void) {
  Drop(&g_saves.file);
  Drop(&g_saves.image);
  Drop(&g_saves.coded);
  Drop(&g_saves.before);
  Drop(&g_saves.templates);
  Drop(&g_saves.work);
  for (MHandle r : g_saves.records)
    if (r) ajlJpgReuseDestroy(r);
  g_saves = Saves{};
  g_saves.recorded = -1;
}

MLong MBitmapAlloc(MBITMAP *bm) {
  if (!bm) return 2;
  for (int i = 0; i < 3; ++i) bm->lPitch[i] = 0, bm->pPlane[i] = nullptr;
  const int64_t w = bm->lWidth, h = bm->lHeight, h4 = (h + 3) & ~int64_t(3);
  if (w <= 0 || h <= 0) return 3;
  int64_t p0 = 0, p1 = 0, size = 0, chromaRows = 0;
  int planes = 1;
  switch (bm->dwPixelArrayFormat) {
    case 0x15000454: case 0x15001454: p0 = RowBytes(w, 16), size = h * p0; break;
    case 0x16000777: case 0x16001777: p0 = RowBytes(w, 24), size = h * p0; break;
    case 0x17000777: case 0x17001777: case 0x37000777: case 0x37001777: case 0x37004777: case 0x37005777:
      p0 = RowBytes(w, 32), size = h * p0;
      break;
    case 0x50000000: case 0x50000200: case 0x50000310: case 0x50000400: case 0x50000600: case 0x50001000:
    case 0x50001200: case 0x50001400: case 0x50001600:
      p0 = RowBytes(w, 24), size = h4 * p0;
      break;
    case 0x50000010: case 0x50000210: case 0x50000410: case 0x50000610: case 0x50001010: case 0x50001210:
    case 0x50001410: case 0x50001610:
      p0 = RowBytes(w, 16), size = h4 * p0;
      break;
    case 0x50000810: case 0x50001810:
      p0 = RowBytes(w, 8), p1 = p0 / 2, chromaRows = h4, planes = 3, size = h4 * (p0 + 2 * p1);
      break;
    case 0x50000800: case 0x50001800:
      p0 = RowBytes(w, 8), p1 = p0, chromaRows = h4, planes = 3, size = h4 * p0 * 3;
      break;
    case 0x50000811: case 0x50000a11: case 0x50001811: case 0x50001a11:
      p0 = RowBytes(w, 8), p1 = p0 / 2, chromaRows = h4 / 2, planes = 3, size = h4 * p0 + (h4 / 2) * p1 * 2;
      break;
    case 0x50000801: case 0x50001801:
      p0 = RowBytes(w, 8), p1 = p0, chromaRows = h4 / 2, planes = 3, size = h4 * p0 + (h4 / 2) * p0 * 2;
      break;
    case 0x64000000: case 0x64001000: p0 = (w + 3) & ~int64_t(3), size = p0 * h4; break;
    case 0x70000002: case 0x70000003: case 0x70001002: case 0x70001003:
      p0 = RowBytes(w, 8), p1 = p0, planes = 2, size = h4 * p0 + (h4 / 2) * p0 * 2;
      break;
    default: return 3;
  }
  if (size > kMaxBlockBytes) return 4;
  // Zero-filled without a pass over it: the block of a photograph comes fresh from the system.
  MByte *block = static_cast<MByte *>(MMemAllocZeroed(static_cast<MLong>(size)));
  if (!block) return 4;
  bm->pPlane[0] = block;
  bm->lPitch[0] = static_cast<MLong>(p0);
  if (planes == 3) {
    bm->lPitch[1] = bm->lPitch[2] = static_cast<MLong>(p1);
    bm->pPlane[1] = block + p0 * h4;
    bm->pPlane[2] = bm->pPlane[1] + p1 * chromaRows;
  } else if (planes == 2) {
    bm->lPitch[1] = bm->lPitch[2] = static_cast<MLong>(p1);
    MByte *chroma = block + p0 * h4;
    const bool uFirst = (bm->dwPixelArrayFormat & 0xF) == 3;
    bm->pPlane[uFirst ? 1 : 2] = chroma;
    bm->pPlane[uFirst ? 2 : 1] = chroma + 1;
  }
  return 0;
}

MLong MBitmapFree(MBITMAP *bm) {
  if (bm && bm->pPlane[0]) {
    MMemFreeZeroed(bm->pPlane[0]);
    bm->pPlane[0] = nullptr;
  }
  return 0;
}

void BuildASVLOFFSCREEN(const MBITMAP *bm, ASVLOFFSCREEN *img) {
  if (!bm || !img) return;
  img->i32Width = bm->lWidth, img->i32Height = bm->lHeight;
  for (int i = 0; i < 3; ++i) img->pi32Pitch[i] = bm->lPitch[i];
  switch (bm->dwPixelArrayFormat) {
    case 0x50000010:
      img->u32PixelArrayFormat = ASVL_PAF_YUYV;
      img->ppu8Plane[0] = bm->pPlane[0], img->ppu8Plane[1] = img->ppu8Plane[2] = nullptr;
      break;
    case 0x50000811:
      img->u32PixelArrayFormat = 0x601;
      for (int i = 0; i < 3; ++i) img->ppu8Plane[i] = bm->pPlane[i];
      break;
    case 0x70000003:
      img->u32PixelArrayFormat = 0x801;
      img->ppu8Plane[0] = bm->pPlane[0], img->ppu8Plane[1] = bm->pPlane[1];
      img->ppu8Plane[2] = bm->pPlane[1] ? bm->pPlane[1] + 1 : nullptr;
      break;
    case 0x70000002:
      img->u32PixelArrayFormat = 0x802;
      img->ppu8Plane[0] = bm->pPlane[0], img->ppu8Plane[1] = bm->pPlane[2], img->ppu8Plane[2] = nullptr;
      break;
    case 0x16000777: case 0x16001777: case 0x15000454:
      img->u32PixelArrayFormat = bm->dwPixelArrayFormat == 0x16000777 ? 0x204 : bm->dwPixelArrayFormat == 0x16001777 ? 0x201 : 0x105;
      for (int i = 0; i < 3; ++i) img->ppu8Plane[i] = bm->pPlane[i];
      break;
    default:
      for (int i = 0; i < 3; ++i) img->ppu8Plane[i] = bm->pPlane[i];
      break;
  }
}

void BuildBmpFromASVLOFFSCREEN(const ASVLOFFSCREEN *img, MBITMAP *bm) {
  if (!bm || !img) return;
  bm->lWidth = img->i32Width, bm->lHeight = img->i32Height;
  for (int i = 0; i < 3; ++i) bm->lPitch[i] = img->pi32Pitch[i];
  switch (img->u32PixelArrayFormat) {
    case ASVL_PAF_YUYV:
      bm->dwPixelArrayFormat = 0x50000010;
      bm->pPlane[0] = img->ppu8Plane[0], bm->pPlane[1] = bm->pPlane[2] = nullptr;
      break;
    case 0x601:
      bm->dwPixelArrayFormat = 0x50000811;
      for (int i = 0; i < 3; ++i) bm->pPlane[i] = img->ppu8Plane[i];
      break;
    case 0x801:
      bm->dwPixelArrayFormat = 0x70000003;
      bm->pPlane[0] = img->ppu8Plane[0], bm->pPlane[1] = img->ppu8Plane[1];
      bm->pPlane[2] = img->ppu8Plane[1] ? img->ppu8Plane[1] + 1 : nullptr;
      break;
    case 0x802:
      bm->dwPixelArrayFormat = 0x70000002;
      bm->pPlane[0] = img->ppu8Plane[0], bm->pPlane[2] = img->ppu8Plane[1];
      bm->pPlane[1] = img->ppu8Plane[1] ? img->ppu8Plane[1] + 1 : nullptr;
      break;
    default:
      for (int i = 0; i < 3; ++i) bm->pPlane[i] = img->ppu8Plane[i];
      break;
  }
}

// Byte size of a 4:2:0 image of width x height (the first argument is not used).
MLong CalcBufSize(MLong, MLong width, MLong height) { return width * 3 * height / 2; }

// Wall-clock time in milliseconds.
MDWord gettime(void) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<MDWord>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// Writes bytes to a new file (a short write is retried once with the whole buffer); 0 or -1.
MLong saveDataToDebug(const MChar *path, const MByte *data, MLong length) {
  FILE *f = path ? std::fopen(path, "wb") : nullptr;
  if (!f) {
    std::printf("failed to open\n");
    return -1;
  }
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  bool ok = std::fwrite(data, 1, n, f) == n;
  if (!ok) ok = std::fwrite(data, 1, n, f) == n;
  std::fclose(f);
  return ok ? 0 : -1;
}

// The BMP encoder takes 24-bit rows: the working image goes through the host's own conversion
// (the one the preview is shown with), over whole pairs, into a bitmap of its own.
static MLong ToBgr(const MBITMAP *yuyv, MBITMAP *rgb) {
  *rgb = MBITMAP{};
  rgb->dwPixelArrayFormat = 0x16000777, rgb->lWidth = (yuyv->lWidth + 1) & ~1, rgb->lHeight = yuyv->lHeight;
  const MLong r = MBitmapAlloc(rgb);
  if (r) return r;
  YUYV_to_BGR888(yuyv->pPlane[0], rgb->pPlane[0], rgb->lWidth, rgb->lHeight, yuyv->lPitch[0], rgb->lPitch[0]);
  rgb->lWidth = yuyv->lWidth;
  return 0;
}

// Encodes a bitmap as a file of the framework's type into the stream from its start; a JPEG with
// the reuse asked for (when not null).
static MLong EncodeTo(MHandle mgr, MBITMAP *bm, MDWord type, HMSTREAM s, AjlJpgReuse *reuse = nullptr) {
  MStreamSetSize(s, 0);
  const MDWord id = bm->dwPixelArrayFormat;
  if (id == 0x70000002) bm->dwPixelArrayFormat = 0x70001002;
  const MLong r = reuse != nullptr && type == MD_FILE_JPEG
                      ? MdBitmapSaveWithProp(mgr, s, type, bm, 90, bm->dwPixelArrayFormat, 0x2110, reuse,
                                             static_cast<MLong>(sizeof(*reuse)))
                      : MdBitmapSave(mgr, s, type, bm);
  bm->dwPixelArrayFormat = id;
  return r;
}

// Encodes a bitmap as a file of the framework's type into memory; the buffer is the caller's.
static MLong Encode(MHandle mgr, MBITMAP *bm, MDWord type, MByte **data, MLong *size) {
  if (!bm || !data || !size) return 2;
  *data = nullptr;
  *size = 0;
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  if (!s) return 1;
  MLong r = EncodeTo(mgr, bm, type, s);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  const MLong n = MStreamGetSize(s);
  if (n > 0) {
    *data = static_cast<MByte *>(MMemAlloc(nullptr, n));
    if (*data && MStreamRead(s, *data, n) == n) {
      *size = n;
    } else {
      if (*data) MMemFree(nullptr, *data);
      *data = nullptr;
      if (!r) r = 4;
    }
  } else if (!r) {
    r = MDUTILS_ERR_WRITE;
  }
  MStreamClose(s);
  return r;
}

// Encodes a bitmap into the block the saves pass on, from its start: no chain of pieces copied
// out into a fresh buffer once complete. The block is sized by `guess` first (more than a file of
// the bitmap takes); a file that fills it may not have fit, and is encoded again into one twice
// as large.
static MLong EncodeIntoBlock(MHandle mgr, MBITMAP *bm, MDWord type, int64_t guess, Block *out, MLong *size,
                             AjlJpgReuse *reuse = nullptr) {
  *size = 0;
  for (int64_t want = guess;; want = 2 * out->bytes) {
    if (want > kMaxBlockBytes || !Reserve(out, want)) return 4;
    HMSTREAM s = MStreamOpenFromMemoryBlock(out->p, static_cast<MLong>(out->bytes));
    if (!s) return 1;
    MLong r = EncodeTo(mgr, bm, type, s, reuse);
    const MLong n = MStreamGetSize(s);
    MStreamClose(s);
    if (n < out->bytes) {
      if (!r && n <= 0) r = MDUTILS_ERR_WRITE;
      if (!r) *size = n;
      return r;
    }
  }
}

// The saved image encoded as the destination's file (JPEG, with the reuse given, or BMP when
// asked for) into `out`.
static MLong EncodeSaved(MHandle mgr, MBITMAP *shown, bool bmp, Block *out, MLong *size, AjlJpgReuse *reuse) {
  constexpr int64_t kRoom = 64 * 1024;  // beyond the pixels: headers, markers, tables
  if (!bmp)
    return EncodeIntoBlock(mgr, shown, MD_FILE_JPEG, RowBytes(shown->lWidth, 16) * shown->lHeight + kRoom, out, size,
                           reuse);
  MBITMAP rgb{};
  MLong r = ToBgr(shown, &rgb);
  if (!r) r = EncodeIntoBlock(mgr, &rgb, MD_FILE_BMP, RowBytes(rgb.lWidth, 24) * rgb.lHeight + kRoom, out, size);
  MBitmapFree(&rgb);
  return r;
}

MLong EncodingJpeg(MHandle mgr, MBITMAP *bm, MByte **data, MLong *size) {
  return Encode(mgr, bm, MD_FILE_JPEG, data, size);
}

MLong EncodingBmp(MHandle mgr, MBITMAP *bm, MByte **data, MLong *size) {
  if (!bm || bm->dwPixelArrayFormat != 0x50000010 || !bm->pPlane[0]) return Encode(mgr, bm, MD_FILE_BMP, data, size);
  MBITMAP rgb{};
  MLong r = ToBgr(bm, &rgb);
  if (!r) r = Encode(mgr, &rgb, MD_FILE_BMP, data, size);
  MBitmapFree(&rgb);
  return r;
}

MLong aff_save_big_image(FaceContext *ctx, MLong faceIdx, MLong faceCount, const MRECT *rects, const MLong *orients,
                         const FaceOutline *outline, const MChar *paramText, const MChar *dirConfig, float scale,
                         MBITMAP *image) {
  aff_clear_refusal();
  if (!ctx || !image || !image->pPlane[0] || image->dwPixelArrayFormat != 0x50000010) return -1;
  // Eight slots exist: a count beyond them, or a face outside the count, is refused unchanged.
  if (faceCount < 1 || faceCount > AFF_MAX_FACES || faceIdx < 0 || faceIdx >= faceCount) return -1;
  if (!rects || !orients || !outline || !paramText || image->lWidth < 2 || image->lHeight < 1) return -1;
  // The engines take packed rows of whole pairs: an odd width is worked one column wider.
  const MInt64 evenWidth = (static_cast<MInt64>(image->lWidth) + 1) & ~MInt64(1);
  if (image->lPitch[0] != 2 * evenWidth) return -1;
  // Slots beyond the count stay cleared: stale ones would be worked again on every save.
  MRECT bigRects[AFF_MAX_FACES] = {};
  FaceOutline bigOutline;
  if (BigGeometry(faceIdx, faceCount, rects, *outline, scale, image->lWidth, image->lHeight, bigRects, &bigOutline) !=
      0)
    return -1;
  PreviewHeld held;
  if (!HoldPreview(ctx, &held)) return -1;
  RepeatLastColumn(image->pPlane[0], image->lPitch[0], image->lWidth, image->lHeight);
  ctx->lBigImageMode = 1;
  ctx->bigOutlines[faceIdx] = bigOutline;
  std::memset(ctx->bigFaces.pOrients, 0, sizeof(MLong) * AFF_MAX_FACES);
  std::memcpy(ctx->bigFaces.pOrients, orients, sizeof(MLong) * static_cast<size_t>(faceCount));
  std::memcpy(ctx->bigFaces.pRects, bigRects, sizeof bigRects);
  ctx->bigFaces.lFaceNum = faceCount;
  // The face's eyes are placed as the second look at the preview's face placed them when the save
  // is handed that face (its box and fitted outline); other points were never looked at.
  const bool previewFace = faceIdx < ctx->faces.lFaceNum &&
                           std::memcmp(&rects[faceIdx], &ctx->faces.pRects[faceIdx], sizeof(MRECT)) == 0 &&
                           std::memcmp(outline, &ctx->outlines[faceIdx], sizeof(FaceOutline)) == 0;
  aff_set_eye_look(ctx, faceIdx, 1, previewFace ? aff_eye_look(ctx, faceIdx, 0) : AFF_EYES_NOT_LOOKED);
  // The photograph at full size is another image than any call before this one worked on: the
  // save's makeup engine is its own, made anew (HoldPreview set the preview's aside), so that
  // nothing the preview's derived from its pixels (the lip mask fitted to the lips' colours, kept
  // while the contour stays, as it does at the preview's own size) is laid on it. The save's file
  // is then the same whether or not the preview was shown.
  aff_drop_retouch_engine(ctx);
  // The save's folders and templates go into the slots HoldPreview gave it.
  aff_load_model(ctx, paramText, dirConfig);
  // The face's stored parameters and the face processed last stay the preview's: a preview
  // rebuilt for another face of the photograph, and a clone, replay this face with the look the
  // host previewed on it, not the one it saved.
  // A step that fails on this face (an iris not found, a template missing) is reported and the
  // rest of the chain still runs: the save keeps every effect that worked, and the photograph.
  aff_clear_step_failures();
  aff_run_big_chain(ctx, faceIdx, image->pPlane[0], static_cast<MLong>(evenWidth), image->lHeight, 0);
  // Nor does a preview processed after the save see what the engines derived at full size, or
  // anything else of the save.
  RestorePreview(ctx, held);
  ctx->lBigImageMode = 0;
  return 0;
}

MLong aff_save_big_file(FaceContext *ctx, MHandle mgr, const AffSaveBigRequest *q) {
  return aff_save_big_file_ex(ctx, mgr, q, nullptr);
}

MLong aff_save_big_file_ex(FaceContext *ctx, MHandle mgr, const AffSaveBigRequest *q, const MChar **failedStep) {
  const MChar *unused = nullptr;
  const MChar *&step = failedStep ? *failedStep : unused;
  step = "checking the arguments";
  aff_clear_refusal();
  aff_save_big_clear_note();
  if (!q || !q->srcPath || !q->faceNum || !q->rects || !q->orients || !q->outline || !q->paramText || !q->dirConfig ||
      !q->dstPath)
    return 2;
  if (std::strlen(q->srcPath) <= 4 || std::strlen(q->dstPath) <= 4) return 2;
  MDWord type;
  switch (q->srcType) {
    case 1: type = MD_FILE_JPEG; break;
    case 2: type = MD_FILE_PNG; break;
    case 3: type = MD_FILE_BMP; break;
    default: return 2;
  }
  const bool turn = q->rotate && q->angle != 0;
  const MLong count = q->faceNum[0];
  // Refused before anything is read or allocated: a turn that is not a quarter, a face count
  // outside the eight slots, arrays shorter than the count, a preview width of 0.
  if (turn && q->angle != 90 && q->angle != 180 && q->angle != 270) return 2;
  if (count < 1 || count > AFF_MAX_FACES || q->rectInts < 4 * count || q->orientInts < count ||
      q->outlineInts < 2 * SP_OUTLINE_POINTS)
    return 2;
  const MLong previewW = turn ? q->rotatedPreviewWidth : q->previewWidth;
  if (previewW <= 0 || q->width < 2 || q->height < 1) return 2;
  if (!ctx || q->faceIdx < 0 || q->faceIdx >= count) return -1;
  // The working image, 2 bytes a pixel over whole pairs and rows in fours (one row more for a
  // turn), is one block of the heap: a size beyond it is refused before any arithmetic on it.
  const int64_t wide = (int64_t(q->width) + 1) & ~int64_t(1), high = (int64_t(q->height) + 1) & ~int64_t(1);
  const bool huge = wide > (int64_t(1) << 30) || high > (int64_t(1) << 30);  // and the product beyond 64 bits
  const int64_t imageBytes = huge ? INT64_MAX : RowBytes(wide, 16) * ((high + 3) & ~int64_t(3));
  if (imageBytes > kMaxBlockBytes) {
    step = "checking the full size";
    aff_refuse("the full size %d x %d is too large: its working image would take %s%lld bytes", int(q->width),
               int(q->height), huge ? "more than " : "", static_cast<long long>(huge ? kMaxBlockBytes : imageBytes));
    return 4;
  }
  // Conversion and turning go through the pixel converter, which takes at most MPP_MAX_EXTENT
  // pixels a side (a turn works on whole pairs: an odd side one larger): a larger photograph is
  // refused with the reason before anything is read.
  static_assert(MPP_MAX_EXTENT == 32767, "the step below names the limit");
  if ((turn ? wide : q->width) > MPP_MAX_EXTENT || (turn ? high : q->height) > MPP_MAX_EXTENT) {
    step = "checking the photograph's size (the pixel converter takes at most 32767 pixels a side)";
    return 3;
  }
  // The faces at full size, checked before the photograph is read (aff_save_big_image places them
  // by the same rule).
  const float sc = static_cast<float>(q->width) / static_cast<float>(previewW);
  const bool across = turn && q->angle != 180;
  MRECT bigRects[AFF_MAX_FACES];
  FaceOutline bigOutline;
  if (BigGeometry(q->faceIdx, count, reinterpret_cast<const MRECT *>(q->rects),
                  *reinterpret_cast<const FaceOutline *>(q->outline), sc, across ? q->height : q->width,
                  across ? q->width : q->height, bigRects, &bigOutline) != 0) {
    step = "checking the faces at full size";
    return 2;
  }

  Saves &g = g_saves;
  MLong fileSize = 0, codedSize = 0;
  MBITMAP b{}, t{}, rb{};
  HMSTREAM s = nullptr;
  MLong r = 0;
  // The photograph is worked and saved at its own size W x H, never resampled, in a bitmap one
  // column wider when W is odd (YUYV holds whole pairs) and, for a turn, one row taller when H
  // is odd. That spare row is put where the turn carries it to the right edge: on top before a
  // turn by 90 or 180 degrees, below before 270. The spare column lands at the bottom (90), on
  // top (270: the saved image starts one row down) or on the left (180: the rows move one
  // pixel left).
  const MLong W = q->width, H = q->height, evenW = (W + 1) & ~1, evenH = (H + 1) & ~1;
  const bool oddW = (W & 1) != 0, oddH = (H & 1) != 0;
  const MLong padTop = turn && oddH && (q->angle == 90 || q->angle == 180) ? 1 : 0;
  b.dwPixelArrayFormat = 0x50000010, b.lWidth = W, b.lHeight = turn ? evenH : H;
  // Each step names itself first: a failure leaves the name of the step that failed.
  step = "reading the photograph's file";
  if (!ReadWhole(q->srcPath, &g.file, &fileSize)) r = 4;
  // The file the last save wrote, at the size it was written: its image is taken as it was.
  // Any other file: the kept image's block becomes this photograph's working image, so that the
  // full-size image exists once.
  MBITMAP kept{};
  const bool reuse = !r && !turn && TakeLastSave(g.file.p, fileSize, W, H, &b, &kept);
  g.kept = false;
  if (!r && !reuse) {
    step = "allocating the working image";
    r = TakeWorkingImage(&b);
  }
  if (!r && !reuse) {
    step = "opening a stream over the photograph's bytes";
    if (!(s = MStreamOpenFromMemoryBlock(g.file.p, fileSize))) r = 1;
  }
  MBITMAP photo = b.pPlane[0] ? View(b, padTop, W, H) : b;
  if (!r && !reuse) {
    if (type == MD_FILE_JPEG) {
      step = "decoding the JPEG photograph into the working image";
      r = MdBitmapLoad(mgr, s, type, &photo);
    }
    // A JPEG whose chroma the decoder delivers only as colour (4:1:1 and the other samplings
    // beyond 2 x 2) is read the way PNG and BMP photographs are. A kind the codecs do not take
    // at all (CMYK, arithmetic coding, other samplings) is refused again there, with the same
    // result, and goes to the host's decoder below.
    const bool asColour = type != MD_FILE_JPEG || r == MDUTILS_ERR_UNSUPPORTED;
    if (type == MD_FILE_JPEG && asColour) r = 0;
    if (!r && asColour) {
      // 24-bit colour, transparency over white, then the host's own full-range conversion to
      // the working image (the one the preview was made with), over whole pairs.
      // Rows of whole pairs, the spare pixel of an odd width repeating the last one.
      t.dwPixelArrayFormat = 0x16000777, t.lWidth = evenW, t.lHeight = H;
      step = "allocating the photograph's 24-bit image";
      r = MBitmapAlloc(&t);
      t.lWidth = W;
      if (!r) {
        step = type == MD_FILE_PNG   ? "decoding the PNG photograph"
               : type == MD_FILE_BMP ? "decoding the BMP photograph"
                                     : "decoding the JPEG photograph as 24-bit colour";
        r = MdBitmapLoad(mgr, s, type, &t);
      }
      for (MLong y = 0; !r && oddW && y < H; ++y) {
        MByte *last = t.pPlane[0] + static_cast<ptrdiff_t>(y) * t.lPitch[0] + 3 * (W - 1);
        std::memcpy(last + 3, last, 3);
      }
      if (!r) BGR888_to_YUYV(t.pPlane[0], photo.pPlane[0], evenW, H, t.lPitch[0]);
      MBitmapFree(&t);
    }
    // A JPEG or BMP of a kind the codecs do not take at all: the host's own decoder, which made
    // the preview the host shows, decodes it, so that every host gets its photograph at full size.
    if (r == MDUTILS_ERR_UNSUPPORTED && (type == MD_FILE_JPEG || type == MD_FILE_BMP)) {
      step = type == MD_FILE_BMP ? "decoding the BMP photograph through the host's decoder"
                                 : "decoding the JPEG photograph through the host's decoder";
      r = aff_save_from_host_decode(q->srcPath, type, g.file.p, fileSize, W, H, photo.pPlane[0], photo.lPitch[0]);
    }
  }
  MLong shownW = W, shownH = H, shownTop = 0;
  if (!r && turn) {
    if (oddH) {
      const MLong from = padTop ? 1 : H - 1, to = padTop ? 0 : H;
      std::memcpy(b.pPlane[0] + to * b.lPitch[0], b.pPlane[0] + from * b.lPitch[0], static_cast<size_t>(b.lPitch[0]));
    }
    b.lWidth = evenW;
    rb.dwPixelArrayFormat = 0x50000010;
    rb.lWidth = q->angle == 180 ? evenW : evenH;
    rb.lHeight = q->angle == 180 ? evenH : evenW;
    step = "turning the working image";
    r = MBitmapAlloc(&rb);
    if (!r) r = MdBitmapRotate(mgr, &b, &rb, q->angle);
    if (!r) {
      // The turned image's block is the one passed on from now (the turn needs both at once).
      Drop(&g.image);
      g.image = {rb.pPlane[0], int64_t(rb.lPitch[0]) * ((int64_t(rb.lHeight) + 3) & ~int64_t(3))};
      b = rb;
      rb = MBITMAP{};
      if (q->angle != 180) shownW = H, shownH = W;
      if (q->angle == 270 && oddW) shownTop = 1;
      if (q->angle == 180 && oddW) ShiftLeftOnePixel(b.pPlane[0], b.lPitch[0], b.lWidth, b.lHeight);
    }
  }
  MBITMAP shown = reuse ? kept : b.pPlane[0] ? View(b, shownTop, shownW, shownH) : b;
  // A JPEG of a photograph with more faces keeps its record of MCU places; one saved from the
  // kept image copies the MCUs its effects leave as they were from the file it read, told by the
  // image as it was before them.
  const bool bmp = EndsWith(q->dstPath, ".bmp");
  const int from = reuse ? g.recorded : -1;
  g.recorded = -1;
  AjlJpgReuse reusing{};
  if (!r && !bmp && count > 1) {
    // The record costs little while every MCU is coded and more while they are copied: a save
    // that copies keeps one only when a face after its own is still to be saved (faces are saved
    // in turn; a save out of turn codes every MCU, to the same bytes).
    const int keep = from == 0 ? 1 : 0;
    if (!g.records[keep] && ajlJpgReuseCreate(&g.records[keep]) != 0) g.records[keep] = nullptr;
    if (from < 0 || q->faceIdx + 1 < count) reusing.hKeep = g.records[keep];
    const int64_t bytes = int64_t(shown.lPitch[0]) * shown.lHeight;
    if (from >= 0 && Reserve(&g.before, bytes)) {
      std::memcpy(g.before.p, shown.pPlane[0], static_cast<size_t>(bytes));
      reusing.hFrom = g.records[from];
      reusing.pFile = g.file.p, reusing.lFileSize = fileSize;
      reusing.ppPlanes[0] = g.before.p;
    }
  }
  if (!r) {
    step = "applying the face's effects at full size";
    r = aff_save_big_image(ctx, q->faceIdx, count, reinterpret_cast<const MRECT *>(q->rects), q->orients,
                           reinterpret_cast<const FaceOutline *>(q->outline), q->paramText, q->dirConfig, sc, &shown);
  }
  if (!r) {
    // A bitmap asked for is written as one (there is no PNG encoder: other names get JPEG).
    step = bmp ? "encoding the saved BMP" : "encoding the saved JPEG";
    r = EncodeSaved(mgr, &shown, bmp, &g.coded, &codedSize, reusing.hKeep || reusing.hFrom ? &reusing : nullptr);
  }
  if (!r) {
    step = "writing the destination file";
    if (!WriteBeside(q->dstPath, g.coded.p, codedSize)) r = 4;
  }
  if (!r) step = nullptr;
  // With more faces to save, the image is kept for the save that reads this file next.
  if (!r && count > 1) g.kept = true, g.whole = b, g.shown = shown, g.size = codedSize;
  if (!r && reusing.hKeep) g.recorded = reusing.hKeep == g.records[0] ? 0 : 1;
  if (s) MStreamClose(s);
  MBitmapFree(&rb);
  return r;
}

}  // extern "C"
