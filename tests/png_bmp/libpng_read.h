// Test helper: a whole PNG file held in memory decoded by libpng to 8-bit RGBA.
#ifndef SP_TESTS_LIBPNG_READ_H
#define SP_TESTS_LIBPNG_READ_H

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pngtest {

struct MemReader {
  const std::vector<uint8_t> *data;
  size_t pos;
};

inline void read_fn(png_structp p, png_bytep out, png_size_t n) {
  auto *m = static_cast<MemReader *>(png_get_io_ptr(p));
  if (m->pos + n > m->data->size()) png_error(p, "short");
  memcpy(out, m->data->data() + m->pos, n);
  m->pos += n;
}

inline void quiet(png_structp, png_const_charp) {}

// libpng's decoding to 8-bit RGBA (16-bit samples cut to their high byte, transparency expanded
// to alpha, alpha 255 where the file has none), or false when libpng refuses the file.
inline bool libpng_rgba(const std::vector<uint8_t> &file, uint32_t &w, uint32_t &h, std::vector<uint8_t> &rgba) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quiet);
  png_infop info = png_create_info_struct(p);
  MemReader m{&file, 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  png_set_read_fn(p, &m, read_fn);
  png_read_info(p, info);
  w = png_get_image_width(p, info);
  h = png_get_image_height(p, info);
  int ct = png_get_color_type(p, info);
  png_set_expand(p);
  png_set_strip_16(p);
  if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  rgba.assign(size_t(w) * h * 4, 0);
  rows.resize(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = rgba.data() + size_t(y) * w * 4;
  png_read_image(p, rows.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  return true;
}

}  // namespace pngtest

#endif
