// sp-makeup: runs the makeup engine's effects on labelled photos, one engine per photo as the
// pipeline keeps one per face, and writes before/after pictures.
//
//   sp-makeup [--templates DIR] [--out DIR] [--effects LIST] [--intensity N] [--crop face|eyes|mouth]
//             PHOTO LABELS.json [PHOTO LABELS.json ...]
//
// PHOTO is a PNG or JPEG file; LABELS.json holds the face's 95-point contour (the first "contour95"
// array). Effects, in the pipeline's order: shadow, glitter, liner, lashes, blush, lipstick, gloss,
// tattoo, and look (all of them on one picture); default: every single effect. Each runs on a fresh
// copy of the photo's working image (YUYV, width rounded down to even) with the templates under DIR
// (default ./templates) and prints one line:
//
//   PHOTO EFFECT result=R changed=N left=[l,t,r,b] right=[l,t,r,b] ms=T
//
// R is the engine's result (0 success), N the number of changed pixels, left and right the effect's
// area as its area getter reports it (lipstick and tattoo: the lip mask's rectangle, once), T the
// time of the effect's calls. With --out, OUT/STEM_EFFECT.png shows the region (the whole face, the
// eyes or the mouth; by default the one the effect works on) before, with the contour in green, and
// after. Only this tool links libpng and libjpeg; the library never does.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "afm_base.h"
#include "afm_makeup.h"

namespace {

// Holds a decoded picture as tightly packed rows of three bytes per pixel. ReadPng with grey set
// fills the same vector with one byte per pixel instead, so px.size() is w*h*3 or w*h depending on
// the read.
struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // R, G, B
};

// Case-insensitive suffix test that lowers only the path's characters, so tail must be given in
// lower case: "IMG.JPG" matches ".jpg", but a tail of ".JPG" would never match.
bool EndsWith(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower((unsigned char)s[s.size() - n + i]) != tail[i]) return false;
  return true;
}

// Uses libpng's simplified API, which converts any stored PNG to the requested format. The buffer
// is sized from the format set after begin_read, and a row stride of 0 asks for tightly packed
// rows.
bool ReadPng(const std::string &path, Rgb *out, bool grey = false) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  out->w = (int)img.width;
  out->h = (int)img.height;
  out->px.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr) != 0;
}

// The libjpeg error manager must come first so that the error pointer the library hands back can
// be cast to the whole struct to reach the jump buffer.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

bool ReadJpeg(const std::string &path, Rgb *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  // libjpeg's default error_exit ends the process. Jumping back to the setjmp below turns a
  // decoding error into a false result instead.
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); };
  // Returns here a second time after any longjmp from error_exit, releasing the decoder and
  // closing the file before reporting failure.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  // Requests three-byte RGB output whatever the file's colour space, so each scanline lands
  // directly in its row of px.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out->w = (int)cinfo.output_width;
  out->h = (int)cinfo.output_height;
  out->px.resize((size_t)out->w * out->h * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out->px[(size_t)cinfo.output_scanline * out->w * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
  return true;
}

// Anything not ending in .jpg or .jpeg, in any letter case, is tried as PNG.
bool ReadPhoto(const std::string &path, Rgb *out) {
  return EndsWith(path, ".jpg") || EndsWith(path, ".jpeg") ? ReadJpeg(path, out) : ReadPng(path, out);
}

bool WritePng(const std::string &path, const Rgb &in) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = (png_uint_32)in.w;
  img.height = (png_uint_32)in.h;
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, path.c_str(), 0, in.px.data(), 0, nullptr) != 0;
}

// The first "contour95" array of the label file, rounded to pixels.
bool ReadContour(const std::string &path, std::vector<MLong> *pts) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // Reads 190 numbers, an x then a y for each of the 95 points, starting after the first '[' that
  // follows the key. Commas, brackets and spaces between numbers are skipped by searching for the
  // next sign or digit.
  size_t p = text.find("\"contour95\"");
  if (p == std::string::npos) return false;
  p = text.find('[', p);
  pts->clear();
  for (int i = 0; i < 190; ++i) {
    p = text.find_first_of("-0123456789", p + 1);
    if (p == std::string::npos) return false;
    size_t used = 0;
    // stod parses at most 32 characters and reports how many it used, so the search resumes just
    // after the number, with any fraction or exponent consumed along with it.
    const double v = std::stod(text.substr(p, 32), &used);
    // Rounds half away from zero: 12.5 becomes 13 and -12.5 becomes -13.
    pts->push_back((MLong)(v + (v < 0 ? -0.5 : 0.5)));
    p += used;
  }
  return true;
}

// A template read from its .ini: key points, grey planes (GrayList) or one colour picture
// (ColorImage, kept as blue, green, red), and its colours.
struct Template {
  // Holds one byte vector per grey plane, or a single vector of three-byte pixels for a colour
  // picture. The model's plane pointers point into these vectors, so a copied Template still
  // points at the original's buffers.
  std::vector<std::vector<MByte>> planes;
  std::vector<MPOINT> keys;
  std::vector<MDWord> colours;
  // The engine-facing description that ReadTemplate fills: image size, format, plane pointers and
  // pitches, and the key points.
  AfmModel model{};
};

// Returns each text between successive pairs of double quotes; an unmatched final quote is
// ignored, so a line ending `"x" b "y` yields just x.
std::vector<std::string> Quoted(const std::string &line) {
  std::vector<std::string> out;
  for (size_t a = line.find('"'); a != std::string::npos;) {
    const size_t b = line.find('"', a + 1);
    if (b == std::string::npos) break;
    out.push_back(line.substr(a + 1, b - a - 1));
    a = line.find('"', b + 1);
  }
  return out;
}

// Reads DIR/NAME.ini line by line and uses only lines starting with KeyPoint, GrayList, ColorImage
// or ColorList. A repeated GrayList or ColorImage line replaces the earlier one, while KeyPoint
// and ColorList lines append.
bool ReadTemplate(const std::string &dir, const std::string &name, Template *t) {
  std::ifstream ini(dir + "/" + name + ".ini");
  if (!ini) return false;
  std::string line;
  std::vector<std::string> grey, colour;
  while (std::getline(ini, line)) {
    if (line.rfind("KeyPoint", 0) == 0) {
      for (size_t p = line.find('('); p != std::string::npos; p = line.find('(', p + 1)) {
        MPOINT k;
        // Each "(x,y)" pair on the line adds a key point; a parenthesis not followed by two
        // integers is skipped.
        if (std::sscanf(line.c_str() + p, "(%d,%d)", &k.x, &k.y) == 2) t->keys.push_back(k);
      }
    } else if (line.rfind("GrayList", 0) == 0) {
      grey = Quoted(line);
    } else if (line.rfind("ColorImage", 0) == 0) {
      colour = Quoted(line);
    } else if (line.rfind("ColorList", 0) == 0) {
      for (size_t p = line.find('#'); p != std::string::npos; p = line.find('#', p + 1)) {
        // Takes the six hex digits after each '#' and swaps the outer bytes: #C0405A reads as
        // 0xC0405A and is stored as 0x5A40C0, with red in the low byte.
        const unsigned v = (unsigned)std::stoul(line.substr(p + 1, 6), nullptr, 16);
        t->colours.push_back(((v >> 16) & 255) | (v & 0xFF00) | ((v & 255) << 16));
      }
    }
  }
  // A ColorImage line wins over any GrayList line. It must name exactly one file, while a grey
  // template takes one to four planes.
  const bool isColour = !colour.empty();
  const std::vector<std::string> &files = isColour ? colour : grey;
  if (files.empty() || files.size() > 4 || (isColour && files.size() != 1)) return false;
  for (const std::string &f : files) {
    Rgb img;
    if (!ReadPng(dir + "/" + f, &img, !isColour)) return false;
    if (isColour)
      for (size_t i = 0; i < img.px.size(); i += 3) std::swap(img.px[i], img.px[i + 2]);
    t->planes.push_back(std::move(img.px));
    // Width and height are overwritten by each file read, so all planes get the last file's size
    // and pitch.
    t->model.image.i32Width = img.w;
    t->model.image.i32Height = img.h;
  }
  // A grey template gets 0x10 plus its plane count, so two planes give 0x12.
  t->model.image.u32PixelArrayFormat = isColour ? (MDWord)AFM_FMT_BGR24 : 0x10 + (MDWord)files.size();
  for (size_t k = 0; k < t->planes.size(); ++k) {
    t->model.image.ppu8Plane[k] = t->planes[k].data();
    t->model.image.pi32Pitch[k] = t->model.image.i32Width * (isColour ? 3 : 1);
  }
  t->model.pKeyPoints = t->keys.data();
  t->model.lKeyPointNum = (MLong)t->keys.size();
  return true;
}

// Loaded once in main and shared by every photo and effect; RunEffect picks the templates each
// effect needs.
struct Templates {
  Template shadow, glitter, linerUp, linerLow, lashUp, lashLow, blush, tattoo;
  bool Load(const std::string &root) {
    struct {
      Template *t;
      const char *dir, *name;
    } list[] = {{&shadow, "EyeShadow", "shadow_trio"},   {&glitter, "EyeShadow", "glitter_lid"},
                {&linerUp, "EyeLine", "liner_upper"},    {&linerLow, "EyeLine", "liner_lower"},
                {&lashUp, "EyeLash", "lash_upper"},      {&lashLow, "EyeLash", "lash_lower"},
                {&blush, "Blush", "blush_soft"},         {&tattoo, "LipTattoo", "lip_tattoo_ombre"}};
    // Stops at the first template that cannot be read; main then exits with status 1.
    for (auto &l : list)
      if (!ReadTemplate(root + "/" + l.dir, l.name, l.t)) {
        std::fprintf(stderr, "cannot read template %s/%s/%s\n", root.c_str(), l.dir, l.name);
        return false;
      }
    return true;
  }
};

// Listed in the order RunEffect applies them; "look" is kept last so that main's default can take
// every entry but the final one.
const char *const kEffects[] = {"shadow", "glitter", "liner", "lashes", "blush", "lipstick", "gloss", "tattoo", "look"};

struct Settings {
  std::string templates = "templates", out;
  std::vector<std::string> effects;
  int intensity = -1;  // -1: each effect's own default
  std::string crop;
};

// Used when --intensity is absent or negative. Shadow, glitter, lipstick, gloss and look all fall
// to 65.
int DefaultIntensity(const std::string &fx) {
  if (fx == "lashes") return 90;
  if (fx == "liner") return 85;
  if (fx == "tattoo") return 80;
  if (fx == "blush") return 60;
  return 65;
}

// Runs one effect (or the whole look) on the engine's image, as the pipeline's steps call it.
MLong RunEffect(AfmEngine *e, const ASVLOFFSCREEN *img, const std::string &fx, int intensity, const Templates &t,
                MRECT *l, MRECT *r) {
  const bool look = fx == "look";
  MLong rc = 0;
  // Keeps the first non-zero result, but every later call still runs, so rc reports the earliest
  // failing call of the whole sequence.
  auto step = [&](MLong v) {
    if (rc == 0) rc = v;
  };
  if (look || fx == "shadow" || fx == "glitter") {
    const bool glitter = fx == "glitter";
    // Shadow takes the requested intensity and sets glitter to 0. Glitter instead fixes the shadow
    // at 40 and gives glitter the requested intensity. The look passes its own intensity to the
    // shadow, which is 65 unless --intensity is given.
    step(AFM_SetEyeShadowIntensity(e, glitter ? 40 : intensity));
    step(AFM_SetEyeShadowModel(e, &t.shadow.model));
    step(AFM_SetEyeShadowMultiColor(e, t.shadow.colours.data(), (MLong)t.shadow.colours.size()));
    step(AFM_SetEyeGlitterIntensity(e, glitter ? intensity : 0));
    if (glitter) step(AFM_SetEyeGlitterModel(e, &t.glitter.model));
    step(AFM_EyeShadow(e, img));
    // l and r are overwritten by each getter in turn, so for the look they end with the blush
    // area, the last getter called.
    step(AFM_GetEyeShadowArea(e, l, r));
  }
  if (look || fx == "liner") {
    step(AFM_SetEyeLineColor(e, 0x141414));
    // In the look, the liner, lashes and blush use fixed intensities; only the shadow follows the
    // requested one.
    step(AFM_SetEyeLineIntensity(e, look ? 75 : intensity));
    step(AFM_EnableLowerEyeLine(e, 1));
    step(AFM_SetLowerEyeLineModel(e, &t.linerLow.model));
    step(AFM_SetUpperEyeLineModel(e, &t.linerUp.model));
    step(AFM_EyeLine(e, img));
    step(AFM_GetEyeLineArea(e, l, r));
  }
  if (look || fx == "lashes") {
    step(AFM_SetEyeLashColor(e, 0x0A0A0A));
    step(AFM_SetLashIntensity(e, look ? 90 : intensity));
    step(AFM_EnableLowerEyeLash(e, 1));
    step(AFM_SetLowerEyeLashModel(e, &t.lashLow.model));
    step(AFM_SetUpperEyeLashModel(e, &t.lashUp.model));
    step(AFM_EyeLash(e, img));
    step(AFM_GetEyeLashArea(e, l, r));
  }
  if (look || fx == "blush") {
    step(AFM_SetBlushIntensity(e, look ? 50 : intensity));
    step(AFM_SetBlushModel(e, &t.blush.model));
    step(AFM_SetBlushMultiColor(e, t.blush.colours.data(), (MLong)t.blush.colours.size()));
    step(AFM_Blush(e, img));
    step(AFM_GetBlushArea(e, l, r));
  }
  if (look || fx == "lipstick" || fx == "gloss") {
    step(AFM_SetLipStickColor(e, 0x5A40C0));  // red 0xC0, green 0x40, blue 0x5A
    // Gloss sets lipstick 45 and gloss at the requested intensity. The look sets 55 and 40.
    // Lipstick alone sets the requested intensity and gloss 0.
    step(AFM_SetLipStickIntensity(e, fx == "gloss" ? 45 : look ? 55 : intensity));
    step(AFM_SetLipGlossIntensity(e, fx == "gloss" ? intensity : look ? 40 : 0));
    step(AFM_EnableAdaptiveLipMask(e, 1));
    step(AFM_LipStick(e, img));
  }
  // Tattoo is not part of the look and runs only as its own effect.
  if (fx == "tattoo") {
    step(AFM_EnableAdaptiveLipMask(e, 1));  // the lip mask that lipstick uses
    step(AFM_SetLipTattoosIntensity(e, intensity));
    step(AFM_SetLipTattoosModel(e, &t.tattoo.model));
    step(AFM_LipTattoos(e, img));
  }
  // These effects report no left and right area, so both outputs get the lip mask's rectangle.
  if (fx == "lipstick" || fx == "gloss" || fx == "tattoo") {
    AfmAreaMask lip;
    step(AFM_GetLipMask(e, &lip));
    *l = *r = lip.rt;
  }
  return rc;
}

// Region of the picture for the effect: the face, the eyes (brows to below the eyes) or the mouth.
MRECT Region(const std::vector<MLong> &c, const std::string &kind, int w, int h) {
  // Bounding box of contour points from..to inclusive. c holds x,y pairs, so point i is c[2i],
  // c[2i+1].
  auto box = [&](int from, int to) {
    MRECT r = {c[2 * from], c[2 * from + 1], c[2 * from], c[2 * from + 1]};
    for (int i = from; i <= to; ++i) {
      r.left = std::min(r.left, c[2 * i]), r.right = std::max(r.right, c[2 * i]);
      r.top = std::min(r.top, c[2 * i + 1]), r.bottom = std::max(r.bottom, c[2 * i + 1]);
    }
    return r;
  };
  MRECT r;
  MLong mx, my;
  if (kind == "eyes") {
    // Points 19 to 62 span brows and eyes. The margins add a sixth of the width on each side and a
    // third of the height above and below, so a 300 by 90 box grows by 50 and 30.
    r = box(19, 62);
    mx = (r.right - r.left) / 6, my = (r.bottom - r.top) / 3;
  } else if (kind == "mouth") {
    r = box(75, 94);
    mx = (r.right - r.left) / 3, my = (r.bottom - r.top) / 2;
  } else {
    // Any crop name other than eyes or mouth, including an unknown --crop value, gives the whole
    // face with a quarter margin.
    r = box(0, 94);
    mx = (r.right - r.left) / 4, my = (r.bottom - r.top) / 4;
  }
  // Clamped to 0..w and 0..h. Right and bottom act as exclusive, since Picture samples at most one
  // pixel inside them.
  r.left = std::max<MLong>(0, r.left - mx), r.right = std::min<MLong>(w, r.right + mx);
  r.top = std::max<MLong>(0, r.top - my), r.bottom = std::min<MLong>(h, r.bottom + my);
  return r;
}

// Before (with the contour) and after, side by side, the region scaled bilinearly to 420 pixels high.
Rgb Picture(const std::vector<MByte> &before, const std::vector<MByte> &after, int w, const MRECT &r,
            const std::vector<MLong> &contour) {
  // The scale fixes the height at 420. A 300 by 210 region gives scale 2 and panels 600 wide, so
  // the picture is 1208 by 420 with an 8-pixel white gap.
  const int rw = (int)(r.right - r.left), rh = (int)(r.bottom - r.top);
  const double scale = 420.0 / rh;
  const int cw = std::max(1, (int)(rw * scale)), ch = 420, gap = 8;
  Rgb out;
  out.w = 2 * cw + gap;
  out.h = ch;
  out.px.assign((size_t)out.w * out.h * 3, 255);
  // Bilinear read of channel c from a BGR image of full width w. Coordinates are clamped to the
  // region's last row and column, so edges repeat instead of reading outside the region.
  auto sample = [&](const std::vector<MByte> &bgr, double x, double y, int c) {
    x = std::min(std::max(x, 0.0), rw - 1.0), y = std::min(std::max(y, 0.0), rh - 1.0);
    const int x0 = (int)x, y0 = (int)y, x1 = std::min(x0 + 1, rw - 1), y1 = std::min(y0 + 1, rh - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) { return bgr[((size_t)(r.top + yy) * w + (r.left + xx)) * 3 + c]; };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
  };
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // Maps output pixel centres to source pixel centres. At scale 2, output x 0 and 1 read
      // source x -0.25 (clamped to 0) and 0.25.
      const double sx = (x + 0.5) / scale - 0.5, sy = (y + 0.5) / scale - 0.5;
      for (int c = 0; c < 3; ++c) {
        // Channel c of the BGR source goes to byte 2-c, turning it into RGB for the PNG writer.
        out.px[((size_t)y * out.w + x) * 3 + 2 - c] = (unsigned char)(sample(before, sx, sy, c) + 0.5);
        out.px[((size_t)y * out.w + cw + gap + x) * 3 + 2 - c] = (unsigned char)(sample(after, sx, sy, c) + 0.5);
      }
    }
  // Each of the 95 contour points is drawn as a 3 by 3 green square on the before panel only; the
  // bounds test drops any part outside that panel.
  for (int i = 0; i < 95; ++i) {
    const int px = (int)((contour[2 * i] - r.left + 0.5) * scale), py = (int)((contour[2 * i + 1] - r.top + 0.5) * scale);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int x = px + dx, y = py + dy;
        if (x < 0 || y < 0 || x >= cw || y >= ch) continue;
        unsigned char *d = &out.px[((size_t)y * out.w + x) * 3];
        d[0] = 40, d[1] = 220, d[2] = 60;
      }
  }
  return out;
}

// Gives the base name without directory and last extension: "shots/a.b.png" gives "a.b", and a
// name with no dot is kept whole.
std::string Stem(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  std::string s = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = s.find_last_of('.');
  return dot == std::string::npos ? s : s.substr(0, dot);
}

// Decodes one photo and its labels, then runs each requested effect on its own copy of the same
// YUYV image and prints one line for it. Returns the count of failed effects and unwritten
// pictures, or 1 when the inputs cannot be read.
int RunPhoto(const std::string &photoPath, const std::string &labelPath, const Settings &set, const Templates &t,
             std::vector<MByte> *poolMem) {
  Rgb photo;
  std::vector<MLong> contour;
  if (!ReadPhoto(photoPath, &photo) || !ReadContour(labelPath, &contour)) {
    std::printf("%s error=unreadable\n", photoPath.c_str());
    return 1;
  }
  // YUYV stores pixels in pairs, so an odd width drops the last column (641 becomes 640). Photo
  // rows are still read with the photo's full width.
  const int w = photo.w & ~1, h = photo.h;
  std::vector<MByte> bgr((size_t)w * h * 3), yuyv0((size_t)w * h * 2), before;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bgr[((size_t)y * w + x) * 3 + c] = photo.px[((size_t)y * photo.w + x) * 3 + 2 - c];
  afmBGRIMG2YUYV(bgr.data(), 3 * w, yuyv0.data(), 2 * w, w, h);
  before.resize(bgr.size());
  // The before picture is the YUYV image converted back, so before and after differ only by the
  // effect and not by the colour conversion.
  afmYUYVIMG2BGR(yuyv0.data(), 2 * w, before.data(), 3 * w, w, h);
  int failures = 0;
  for (const std::string &fx : set.effects) {
    std::vector<MByte> yuyv = yuyv0;
    ASVLOFFSCREEN img{};
    img.u32PixelArrayFormat = AFM_FMT_YUYV;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = yuyv.data();
    img.pi32Pitch[0] = 2 * w;
    // A fresh engine in a fresh pool per effect, as the pipeline makes one per face.
    MHandle pool = MMemMgrCreate(poolMem->data(), (MLong)poolMem->size());
    AfmEngine *e = nullptr;
    MRECT l = {0, 0, 0, 0}, r = {0, 0, 0, 0};
    // The timer covers engine start, outline and image setup and all effect calls, and stops
    // before teardown.
    const auto t0 = std::chrono::steady_clock::now();
    // Each setup step runs only when the previous one succeeded, so a failed setup skips the
    // effect and rc keeps the first failure.
    MLong rc = AFM_InitialEngine(pool, &e);
    if (rc == 0) rc = AFM_SetInputFaceOutline(e, contour.data(), 95);
    if (rc == 0) rc = AFM_SetInputImage(e, &img);
    if (rc == 0) rc = RunEffect(e, &img, fx, set.intensity >= 0 ? set.intensity : DefaultIntensity(fx), t, &l, &r);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    AFM_UnInitialEngine(e);
    MMemMgrDestroy(pool);
    // A pixel changed when its luma or its pair's shared chroma did.
    long changed = 0;
    // Each 4-byte group is Y0 U Y1 V for two pixels. A changed U or V counts both pixels, while a
    // changed luma counts only its own, so a change to U and Y1 counts 2 and a change to only Y1
    // counts 1.
    for (size_t i = 0; i < yuyv.size(); i += 4) {
      const bool chroma = yuyv[i + 1] != yuyv0[i + 1] || yuyv[i + 3] != yuyv0[i + 3];
      changed += (chroma || yuyv[i] != yuyv0[i]) + (chroma || yuyv[i + 2] != yuyv0[i + 2]);
    }
    std::printf("%s %s result=%d changed=%ld left=[%d,%d,%d,%d] right=[%d,%d,%d,%d] ms=%.2f\n", photoPath.c_str(),
                fx.c_str(), (int)rc, changed, (int)l.left, (int)l.top, (int)l.right, (int)l.bottom, (int)r.left,
                (int)r.top, (int)r.right, (int)r.bottom, ms);
    // An effect with a non-zero result still gets its picture when --out is set.
    failures += rc != 0;
    if (set.out.empty()) continue;
    std::vector<MByte> after(bgr.size());
    afmYUYVIMG2BGR(yuyv.data(), 2 * w, after.data(), 3 * w, w, h);
    std::string crop = set.crop;
    if (crop.empty())
      crop = fx == "lipstick" || fx == "gloss" || fx == "tattoo" ? "mouth" : fx == "blush" || fx == "look" ? "face" : "eyes";
    // For example, shots/p1.jpg with lashes gives OUT/p1_lashes.png. Only the file is written, so
    // the OUT directory must already exist.
    const std::string path = set.out + "/" + Stem(photoPath) + "_" + fx + ".png";
    if (!WritePng(path, Picture(before, after, w, Region(contour, crop, w, h), contour))) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      ++failures;
    }
  }
  return failures;
}

}  // namespace

int main(int argc, char **argv) {
  Settings set;
  std::vector<std::string> inputs;
  // An option that needs a value but comes last fails its own branch's test and is reported as
  // unknown.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--templates" && more) {
      set.templates = argv[++i];
    } else if (a == "--out" && more) {
      set.out = argv[++i];
    } else if (a == "--intensity" && more) {
      // atoi turns a non-number into 0, and a negative value leaves each effect at its default.
      set.intensity = std::atoi(argv[++i]);
    } else if (a == "--crop" && more) {
      set.crop = argv[++i];
    } else if (a == "--effects" && more) {
      std::stringstream ss(argv[++i]);
      for (std::string fx; std::getline(ss, fx, ',');) {
        if (std::find(std::begin(kEffects), std::end(kEffects), fx) == std::end(kEffects)) {
          std::fprintf(stderr, "unknown effect %s\n", fx.c_str());
          return 2;
        }
        set.effects.push_back(fx);
      }
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  // Inputs are taken in pairs, a photo then its labels, so an odd count is a usage error.
  if (inputs.empty() || inputs.size() % 2 != 0) {
    std::fprintf(stderr,
                 "usage: %s [--templates DIR] [--out DIR] [--effects LIST] [--intensity N] [--crop face|eyes|mouth] "
                 "PHOTO LABELS.json [PHOTO LABELS.json ...]\n",
                 argv[0]);
    return 2;
  }
  // The default is every entry except the last, which is every single effect without the look.
  if (set.effects.empty()) set.effects.assign(std::begin(kEffects), std::end(kEffects) - 1);
  Templates t;
  if (!t.Load(set.templates)) return 1;
  // 10u << 20 is 10485760 bytes, allocated once and reused by every engine pool of every photo.
  std::vector<MByte> poolMem(10u << 20);  // the pipeline's makeup pool
  int failures = 0;
  for (size_t i = 0; i < inputs.size(); i += 2) failures += RunPhoto(inputs[i], inputs[i + 1], set, t, &poolMem);
  // Exits 1 when any photo, effect or picture failed; 2 is kept for usage errors.
  return failures == 0 ? 0 : 1;
}
