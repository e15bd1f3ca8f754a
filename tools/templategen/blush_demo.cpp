// Before/after picture of blush on a labelled sample photo, for the documentation.
//
//   blush-demo PHOTO.png LABELS.json TEMPLATE_DIR OUT.png [intensity] [template]
//
// Reads the photo (8-bit RGB or RGBA PNG) and the first face's 95-point contour from its label file,
// runs the makeup engine's blush on the YUYV working image exactly as the pipeline does, and writes a
// picture of the face region: before (with the labelled contour drawn) on the left, after on the right.
// Only this tool links libpng; the library never does.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "afm_base.h"
#include "afm_makeup.h"

namespace {

// Packed RGB picture used for the photo read in and the picture written out; rows have no padding,
// so pixel (x, y) starts at byte (y * w + x) * 3.
struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // 3 bytes per pixel, R, G, B
};

// Setting the format after the header is read makes libpng convert any input (gray, palette, RGBA)
// to 3-byte RGB, and PNG_IMAGE_SIZE then sizes the buffer for that format; a zero row stride means
// rows packed back to back.
bool ReadPng(const char *path, Rgb *out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path)) return false;
  img.format = PNG_FORMAT_RGB;
  out->w = (int)img.width;
  out->h = (int)img.height;
  out->px.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out->px.data(), 0, nullptr) != 0;
}

bool WritePng(const char *path, const Rgb &in) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = (png_uint_32)in.w;
  img.height = (png_uint_32)in.h;
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, path, 0, in.px.data(), 0, nullptr) != 0;
}

// The first "contour95" array of the label file, rounded to pixels.
bool ReadContour(const char *path, std::vector<MLong> *pts) {
  // An unreadable file gives empty text, so the search below fails and the function returns false.
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  size_t p = text.find("\"contour95\"");
  if (p == std::string::npos) return false;
  p = text.find('[', p);
  pts->clear();
  // Reads exactly 190 numbers as x, y pairs for 95 points, skipping any brackets, commas or braces
  // between them; nested [[x, y], ...] and flat [x, y, ...] forms read alike.
  for (int i = 0; i < 190; ++i) {
    p = text.find_first_of("-0123456789", p + 1);
    if (p == std::string::npos) return false;
    size_t used = 0;
    const double v = std::stod(text.substr(p, 32), &used);
    // Adding 0.5 then truncating rounds halves up for positive values, e.g. 12.5 gives 13 and 12.4
    // gives 12.
    pts->push_back((MLong)(v + 0.5));
    p += used;
  }
  return true;
}

// Parses the template's .ini lines: KeyPoint lines give (x,y) pairs, GrayList gives quoted PNG
// names of one to four gray planes, ColorList gives #RRGGBB colours. The model points into planes
// and keys, so both vectors must outlive every engine call that uses the model.
bool ReadTemplate(const std::string &dir, const std::string &name, std::vector<std::vector<MByte>> *planes,
                  std::vector<MPOINT> *keys, std::vector<MDWord> *colours, AfmModel *model) {
  std::ifstream ini(dir + "/" + name + ".ini");
  std::string line;
  std::vector<std::string> files;
  while (std::getline(ini, line)) {
    if (line.rfind("KeyPoint", 0) == 0) {
      for (size_t p = line.find('('); p != std::string::npos; p = line.find('(', p + 1)) {
        MPOINT k;
        if (std::sscanf(line.c_str() + p, "(%d,%d)", &k.x, &k.y) == 2) keys->push_back(k);
      }
    } else if (line.rfind("GrayList", 0) == 0) {
      for (size_t a = line.find('"'); a != std::string::npos;) {
        const size_t b = line.find('"', a + 1);
        files.push_back(line.substr(a + 1, b - a - 1));
        a = line.find('"', b + 1);
      }
    } else if (line.rfind("ColorList", 0) == 0) {
      for (size_t p = line.find('#'); p != std::string::npos; p = line.find('#', p + 1)) {
        const unsigned v = (unsigned)std::stoul(line.substr(p + 1, 6), nullptr, 16);
        // Swaps the first and third bytes, so #FF8000 is stored as 0x0080FF with red in the low
        // byte.
        colours->push_back(((v >> 16) & 255) | (v & 0xFF00) | ((v & 255) << 16));
      }
    }
  }
  if (files.empty() || files.size() > 4) return false;
  *model = AfmModel{};
  for (size_t k = 0; k < files.size(); ++k) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, (dir + "/" + files[k]).c_str())) return false;
    img.format = PNG_FORMAT_GRAY;
    planes->emplace_back(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, planes->back().data(), 0, nullptr)) return false;
    // Each plane overwrites the size, so the model takes the last file's width and height.
    model->image.i32Width = (MLong)img.width;
    model->image.i32Height = (MLong)img.height;
  }
  // The format value grows with the plane count, e.g. three planes give 0x13.
  model->image.u32PixelArrayFormat = 0x10 + (MDWord)files.size();
  // Plane pointers are taken only after every plane is loaded, so no later emplace_back can leave
  // one stale.
  for (size_t k = 0; k < planes->size(); ++k) {
    model->image.ppu8Plane[k] = (*planes)[k].data();
    // Gray planes use one byte per pixel, so the pitch equals the width.
    model->image.pi32Pitch[k] = model->image.i32Width;
  }
  model->pKeyPoints = keys->data();
  model->lKeyPointNum = (MLong)keys->size();
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s PHOTO.png LABELS.json TEMPLATE_DIR OUT.png [intensity] [template]\n", argv[0]);
    return 2;
  }
  // Intensity defaults to 80 and the template to blush_soft when the optional arguments are
  // absent.
  const int intensity = argc > 5 ? std::atoi(argv[5]) : 80;
  const std::string tmplName = argc > 6 ? argv[6] : "blush_soft";
  Rgb photo;
  std::vector<MLong> contour;
  if (!ReadPng(argv[1], &photo) || !ReadContour(argv[2], &contour)) {
    std::fprintf(stderr, "cannot read the photo or its labels\n");
    return 1;
  }
  std::vector<std::vector<MByte>> planes;
  std::vector<MPOINT> keys;
  std::vector<MDWord> colours;
  AfmModel model;
  if (!ReadTemplate(argv[3], tmplName, &planes, &keys, &colours, &model)) {
    std::fprintf(stderr, "cannot read template %s\n", tmplName.c_str());
    return 1;
  }
  // Working image: YUYV, width rounded down to even, as the pipeline makes it.
  const int w = photo.w & ~1, h = photo.h;
  std::vector<MByte> bgr((size_t)w * h * 3), yuyv((size_t)w * h * 2), before;
  // Copies RGB into BGR by reversing the channel order; reading with photo.w as the stride drops
  // the odd last column.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) bgr[((size_t)y * w + x) * 3 + c] = photo.px[((size_t)y * photo.w + x) * 3 + 2 - c];
  afmBGRIMG2YUYV(bgr.data(), 3 * w, yuyv.data(), 2 * w, w, h);
  // Round-tripping through YUYV makes the before picture carry the same chroma-sharing loss as the
  // after one, so the two differ only by the blush.
  afmYUYVIMG2BGR(yuyv.data(), 2 * w, bgr.data(), 3 * w, w, h);
  before = bgr;

  // A 10 MiB buffer (10 << 20 bytes) is handed to the memory manager as the engine's pool.
  std::vector<MByte> poolMem(10u << 20);
  MHandle pool = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
  AfmEngine *engine = nullptr;
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = AFM_FMT_YUYV;
  img.i32Width = w;
  img.i32Height = h;
  img.ppu8Plane[0] = yuyv.data();
  img.pi32Pitch[0] = 2 * w;
  MRECT areaL{}, areaR{};
  // Each call runs only while every earlier one returned 0; the engine is released whatever the
  // outcome.
  MLong rc = AFM_InitialEngine(pool, &engine);
  if (rc == 0) rc = AFM_SetInputFaceOutline(engine, contour.data(), 95);
  if (rc == 0) rc = AFM_SetInputImage(engine, &img);
  if (rc == 0) rc = AFM_SetBlushIntensity(engine, intensity);
  if (rc == 0) rc = AFM_SetBlushModel(engine, &model);
  // Colours are set only when the template had a ColorList line.
  if (rc == 0 && !colours.empty()) rc = AFM_SetBlushMultiColor(engine, colours.data(), (MLong)colours.size());
  if (rc == 0) rc = AFM_Blush(engine, &img);
  if (rc == 0) rc = AFM_GetBlushArea(engine, &areaL, &areaR);
  AFM_UnInitialEngine(engine);
  if (rc != 0) {
    std::fprintf(stderr, "blush failed: %d\n", (int)rc);
    return 1;
  }
  afmYUYVIMG2BGR(yuyv.data(), 2 * w, bgr.data(), 3 * w, w, h);

  // Face region: the contour's bounding box widened by a quarter, scaled up to about 400 pixels high.
  MLong x0 = contour[0], x1 = contour[0], y0 = contour[1], y1 = contour[1];
  for (int i = 0; i < 95; ++i) {
    x0 = std::min(x0, contour[2 * i]), x1 = std::max(x1, contour[2 * i]);
    y0 = std::min(y0, contour[2 * i + 1]), y1 = std::max(y1, contour[2 * i + 1]);
  }
  const MLong mx = (x1 - x0) / 4, my = (y1 - y0) / 4;
  // The box is widened by a quarter of its size on each side and clamped to the image, e.g. x
  // 100..300 becomes 50..350.
  x0 = std::max<MLong>(0, x0 - mx), x1 = std::min<MLong>(w, x1 + mx);
  y0 = std::max<MLong>(0, y0 - my), y1 = std::min<MLong>(h, y1 + my);
  // Integer zoom so the crop is about 400 pixels high: a 150-pixel crop gives 2, a 90-pixel one 4,
  // and anything over 400 gives 1.
  const int scale = std::max(1, (int)(400 / (y1 - y0)));
  const int cw = (int)(x1 - x0) * scale, ch = (int)(y1 - y0) * scale, gap = 8;
  Rgb out;
  out.w = 2 * cw + gap;
  out.h = ch;
  // Filling with 255 leaves the 8-pixel gap between the two halves white.
  out.px.assign((size_t)out.w * out.h * 3, 255);
  auto put = [&](int ox, int oy, const MByte *p) {
    unsigned char *d = &out.px[((size_t)oy * out.w + ox) * 3];
    // Converts the engine's BGR order back to RGB for the PNG.
    d[0] = p[2], d[1] = p[1], d[2] = p[0];
  };
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // Nearest-neighbour upscaling: each source pixel fills a scale by scale block, reached by
      // integer division of the output position.
      const size_t s = ((size_t)(y0 + y / scale) * w + (x0 + x / scale)) * 3;
      put(x, y, &before[s]);
      put(cw + gap + x, y, &bgr[s]);
    }
  for (int i = 0; i < 95; ++i) {
    // Adding scale / 2 centres each contour dot in its enlarged pixel.
    const int cx = (int)(contour[2 * i] - x0) * scale + scale / 2, cy = (int)(contour[2 * i + 1] - y0) * scale + scale / 2;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int px = cx + dx, py = cy + dy;
        // Clipping to cw and ch keeps the 3x3 green dots on the before half only.
        if (px < 0 || py < 0 || px >= cw || py >= ch) continue;
        const MByte green[3] = {40, 220, 60};
        put(px, py, green);
      }
  }
  if (!WritePng(argv[4], out)) {
    std::fprintf(stderr, "cannot write %s\n", argv[4]);
    return 1;
  }
  // Reports the cheek rectangles the engine returned from AFM_GetBlushArea.
  std::printf("blush %d%% with %s: left cheek [%d %d %d %d], right cheek [%d %d %d %d]\n", intensity,
              tmplName.c_str(), (int)areaL.left, (int)areaL.top, (int)areaL.right, (int)areaL.bottom,
              (int)areaR.left, (int)areaR.top, (int)areaR.right, (int)areaR.bottom);
  return 0;
}
