// Decoding of JPEG, PNG and BMP photos into RGBA8888 with the library's own decoders (tooling,
// tests and benchmarks of face detection).
#ifndef SP_PHOTO_DECODE_H
#define SP_PHOTO_DECODE_H

#include <cstdint>
#include <string>
#include <vector>

#include "asvloffscreen.h"
#include "mstream.h"

namespace photo {

struct Rgba {
  int width = 0, height = 0;
  std::vector<uint8_t> px;  // width * 4 bytes per row: R, G, B, A
};

// The whole file. False with a reason when it cannot be opened or read (a directory, an I/O
// error), so that one bad path never ends a run over many photos.
bool ReadFileBytes(const std::string &path, std::vector<uint8_t> *out, std::string *error);

// The tools take pictures up to the JPEG decoder's frame cap, whatever their format: true (too
// large) with a reason naming the size.
bool TooLarge(uint64_t width, uint64_t height, std::string *error);

// Why the library's BMP decoder refuses the file's bit fields ("its bit-field masks are not each
// one run of bits (red 0x..., ...)"), or empty when they are not the reason.
std::string BmpMasksSplit(HMSTREAM s);

// A BMP through the library's BMP decoder into 8-bit RGB, three bytes a pixel, top row first
// (palette, bit-field, 24- and 32-bit files; palette indices past the table show black). False
// with a reason on failure.
bool DecodeBmpRgb(HMSTREAM s, int *width, int *height, std::vector<uint8_t> *rgb, std::string *error);

// Chooses the decoder by the file's leading bytes. False with a reason on failure.
bool DecodeFile(const std::string &path, Rgba *out, std::string *error);
bool DecodeBytes(const std::vector<uint8_t> &bytes, Rgba *out, std::string *error);

// The picture as the library's RGBA8888 input (one plane, four bytes a pixel, no padding). The
// library only reads it; the picture must outlive the returned record.
ASVLOFFSCREEN Offscreen(const Rgba &img);

// Rotates clockwise by 90, 180 or 270 degrees, or mirrors left-right (degrees -1).
Rgba Rotate(const Rgba &in, int degrees);

// The picture halved each way, as a host hands the library a preview of a photograph too large
// for its pool: each pixel the rounded mean of a 2 x 2 block (an odd last row or column left out).
Rgba Halved(const Rgba &in);

// Loads IMG through LOAD (the library's load, true when taken), halving the picture while LOAD
// refuses it, at most four times and while both sides stay at least 64: the number of halvings
// that loaded it (IMG then holds the picture loaded), or -1 when none did.
template <typename Load> int LoadHalving(Rgba *img, Load load) {
  for (int halvings = 0;; ++halvings) {
    if (load(*img)) return halvings;
    if (halvings == 4 || img->width < 128 || img->height < 128) return -1;
    *img = Halved(*img);
  }
}

}  // namespace photo

#endif
