// sp-codec convert and the header line of sp-codec info: the codec framework's load, bitmap
// editing and save, as a host would call them, on many files in one process.
#include "convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "amcm.h"
#include "ampostprocess.h"
#include "mcodec.h"
#include "photo_decode.h"

namespace {

// One set of edits, applied in the same way to every input and output pair. An angle, flip or
// resize width of zero skips that step, and the quality is passed to the save.
struct Edit {
  long angle = 0;
  long flip = 0;
  bool crop = false;
  MRECT rect = {0, 0, 0, 0};
  long rw = 0, rh = 0;
  long quality = 90;
};

// The name printed for the framework's file type on the header line; any other type prints as
// "unknown".
const char *typeName(MDWord t) {
  switch (t) {
    case MD_FILE_BMP: return "BMP";
    case MD_FILE_JPEG: return "JPEG";
    case MD_FILE_GIF: return "GIF";
    case MD_FILE_PNG: return "PNG";
    case MD_FILE_WBMP: return "WBMP";
    case MD_FILE_SWF: return "SWF";
    case MD_FILE_SVG: return "SVG";
    case MD_FILE_TIFF: return "TIFF";
    case MD_FILE_ICO: return "ICO";
    default: return "unknown";
  }
}

// A bitmap of the framework's 24-bit B, G, R format whose planes the framework allocates.
struct Bitmap {
  MBITMAP b;
  // Sets only the format and the size and leaves the planes zeroed; the load or MdBitmapAlloc
  // fills them in later.
  Bitmap(long w, long h) {
    std::memset(&b, 0, sizeof(b));
    b.dwPixelArrayFormat = MCOLOR_BGR888;
    b.lWidth = static_cast<MLong>(w);
    b.lHeight = static_cast<MLong>(h);
  }
  // Frees through the framework on every path, including a bitmap whose allocation or edit failed.
  ~Bitmap() { MdBitmapFree(&b); }
};

// What a framework result means to a person (the load gives 2 for what is not a picture at all,
// 0x1006 for a picture whose data ends early or is damaged).
const char *meaning(MRESULT r) {
  switch (r) {
    case MDUTILS_ERR_INVALID_PARAM: return "not a picture the framework reads";
    case MDUTILS_ERR_UNSUPPORTED: return "a kind of picture the codecs do not handle";
    case MDUTILS_ERR_NO_MEMORY: return "out of memory (or a size too large)";
    case MDUTILS_ERR_READ: return "its data ends early or is corrupt";
    case MDUTILS_ERR_WRITE: return "the file could not be written";
    case MDUTILS_ERR_OPEN: return "the file could not be opened";
    default: return "the framework's result";
  }
}

// Prints the message only on a nonzero result and returns 1 for it. This lets callers chain the
// steps with "if (!rc)".
int step(const char *what, MRESULT r, const char *path) {
  if (r) std::fprintf(stderr, "error: %s failed on %s (%ld: %s)\n", what, path, static_cast<long>(r), meaning(r));
  return r ? 1 : 0;
}

// True when the file's header gives a side larger than the pixel converter takes.
bool beyondConverter(const char *path) {
  // Reads only the header; gives false when the file cannot be opened or its header cannot be
  // read.
  HMSTREAM s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) return false;
  MSIZE size = {0, 0};
  const bool beyond = MdUtilsGetImgInfo(s, nullptr, &size, nullptr) == 0 && (size.cx > MPP_MAX_EXTENT || size.cy > MPP_MAX_EXTENT);
  MStreamClose(s);
  return beyond;
}

// Loads the file, then crops, rotates, flips and resizes in that fixed order, each step into a new
// bitmap sized from the current one. Returns 0 on success, 1 when the framework fails and 2 when
// the output type is not JPEG or BMP.
int convertOne(MHandle mgr, const char *in, const char *out, const Edit &e) {
  Bitmap src(0, 0);
  const MRESULT loaded = MdBitmapLoad2(mgr, in, 0, &src.b);
  // An unsupported result is first checked against two more specific causes, a side that is too
  // large and then a split in the BMP masks. Only when neither applies does the generic message
  // follow.
  if (loaded == MDUTILS_ERR_UNSUPPORTED && beyondConverter(in)) {
    std::fprintf(stderr, "error: load failed on %s (3: wider or taller than the %d pixels a side the pixel converter takes)\n",
                 in, MPP_MAX_EXTENT);
    return 1;
  }
  if (loaded == MDUTILS_ERR_UNSUPPORTED) {
    HMSTREAM s = MStreamOpenFromFileS(in, MSTREAM_MODE_READ);
    const std::string split = s ? photo::BmpMasksSplit(s) : std::string();
    if (s) MStreamClose(s);
    if (!split.empty()) {
      std::fprintf(stderr, "error: load failed on %s (3: %s)\n", in, split.c_str());
      return 1;
    }
  }
  if (step("load", loaded, in)) return 1;
  MBITMAP *cur = &src.b;
  // keep owns every intermediate bitmap, while src owns the loaded one; all of them are freed
  // before the return.
  std::vector<Bitmap *> keep;
  auto next = [&](long w, long h) {
    Bitmap *n = new Bitmap(w, h);
    keep.push_back(n);
    return n;
  };
  int rc = 0;
  if (e.crop) {
    // The crop rectangle's right and bottom edges are exclusive: 10,20,110,70 gives a bitmap of
    // 100 x 50.
    Bitmap *n = next(e.rect.right - e.rect.left, e.rect.bottom - e.rect.top);
    rc = step("crop", MdBitmapAlloc(&n->b), in);
    if (!rc) rc = step("crop", MdBitmapCrop(mgr, cur, &n->b, &e.rect), in);
    // cur moves on even when the step fails; the nonzero rc then stops every later step and the
    // save.
    cur = &n->b;
  }
  if (!rc && e.angle) {
    const bool q = e.angle == 90 || e.angle == 270;
    // A quarter turn swaps the sides, so 640 x 480 rotated by 90 degrees needs a 480 x 640 target.
    Bitmap *n = next(q ? cur->lHeight : cur->lWidth, q ? cur->lWidth : cur->lHeight);
    rc = step("rotate", MdBitmapAlloc(&n->b), in);
    if (!rc) rc = step("rotate", MdBitmapRotate(mgr, cur, &n->b, static_cast<MLong>(e.angle)), in);
    cur = &n->b;
  }
  if (!rc && e.flip) {
    Bitmap *n = next(cur->lWidth, cur->lHeight);
    rc = step("flip", MdBitmapAlloc(&n->b), in);
    if (!rc) rc = step("flip", MdBitmapFlip(mgr, cur, &n->b, static_cast<MLong>(e.flip)), in);
    cur = &n->b;
  }
  if (!rc && e.rw > 0) {
    Bitmap *n = next(e.rw, e.rh);
    rc = step("resize", MdBitmapAlloc(&n->b), in);
    if (!rc) rc = step("resize", MdBitmapResample(mgr, cur, &n->b), in);
    cur = &n->b;
  }
  if (!rc) {
    // The output type comes from the output path through the framework's own detection.
    const MDWord type = MdUtilsGetFileType(out);
    if (type != MD_FILE_JPEG && type != MD_FILE_BMP) {
      std::fprintf(stderr, "error: %s: the output is written as JPEG (.jpg) or BMP (.bmp)\n", out);
      rc = 2;
    } else {
      // Saves in the current bitmap's own pixel format, so no conversion is asked of the
      // framework.
      rc = step("save", MdBitmapSaveEx2(mgr, out, type, cur, static_cast<MDWord>(e.quality), cur->dwPixelArrayFormat),
                out);
    }
  }
  for (Bitmap *b : keep) delete b;
  return rc;
}

}  // namespace

// Arguments start at index 2, after the program and the subcommand name. Options and files may be
// mixed, and the files are taken in input and output pairs. Any bad option or value returns 2
// before any file is touched.
int sp_codec_convert(int argc, char **argv) {
  std::vector<const char *> files;
  Edit e;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--rotate" && more) {
      e.angle = std::strtol(argv[++i], nullptr, 10);
      if (e.angle != 90 && e.angle != 180 && e.angle != 270) return 2;
    } else if (a == "--flip" && more) {
      const std::string v = argv[++i];
      if (v == "h") e.flip = 1;
      else if (v == "v") e.flip = 2;
      else return 2;
    } else if (a == "--crop" && more) {
      long l, t, r, b;
      // Checks only that the rectangle has positive width and height and a non-negative origin;
      // the picture's size is not checked here.
      if (std::sscanf(argv[++i], "%ld,%ld,%ld,%ld", &l, &t, &r, &b) != 4 || r <= l || b <= t || l < 0 || t < 0) return 2;
      e.crop = true;
      e.rect = {static_cast<MLong>(l), static_cast<MLong>(t), static_cast<MLong>(r), static_cast<MLong>(b)};
    } else if (a == "--resize" && more) {
      if (std::sscanf(argv[++i], "%ldx%ld", &e.rw, &e.rh) != 2 || e.rw < 1 || e.rh < 1 || e.rw > 65535 || e.rh > 65535)
        return 2;
    } else if (a == "--quality" && more) {
      e.quality = std::strtol(argv[++i], nullptr, 10);
      if (e.quality < 1 || e.quality > 100) return 2;
    } else if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  // An odd count leaves an input without an output, so it is refused.
  if (files.empty() || files.size() % 2) return 2;
  MHandle mgr = nullptr;
  if (AMCM_Create(nullptr, &mgr) != 0) {
    std::fprintf(stderr, "error: no component manager\n");
    return 1;
  }
  // The codecs must be registered before any load or save through this manager.
  MdUtilsRegisterCodecs(mgr);
  int rc = 0;
  for (size_t i = 0; i < files.size(); i += 2) {
    const int r = convertOne(mgr, files[i], files[i + 1], e);
    // Every pair is tried, and the highest result is kept, so a 2 outranks a 1.
    if (r > rc) rc = r;
  }
  AMCM_Destroy(mgr);
  return rc;
}

// Prints the header line from the header alone, without decoding the pixels.
int sp_codec_header_info(const char *path) {
  HMSTREAM s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (!s) {
    std::fprintf(stderr, "error: cannot read %s\n", path);
    return 1;
  }
  MDWord type = 0;
  MSIZE size = {0, 0};
  MLong kind = 0, bits = 0, components = 0;
  const MRESULT r = MdUtilsGetImgInfoEx(s, &type, &size, &kind, &bits);
  // The header information counts a JPEG's four components as 24 bits; the file holds 32.
  const bool four = !r && type == MD_FILE_JPEG && MdUtilsGetJpegComponents(s, &components) == 0 && components == 4;
  // The stream is closed before either outcome is reported, so neither return path leaks it.
  MStreamClose(s);
  if (r) {
    std::fprintf(stderr, "error: %s: not an image the framework recognises (%ld)\n", path, static_cast<long>(r));
    return 1;
  }
  // Reports 32 bits for a four-component JPEG instead of the header's 24.
  std::printf("header: %s %ldx%ld bits=%ld kind=%ld\n", typeName(type), static_cast<long>(size.cx),
              static_cast<long>(size.cy), static_cast<long>(four ? 32 : bits), static_cast<long>(kind));
  if (four) std::printf("components: 4 (CMYK or YCCK, which the JPEG decoder does not take)\n");
  return 0;
}
