// Channel access of the retouch toolkit: moves one window of an interleaved, packed 4:2:2, two-plane
// or 3-byte image into planar blocks (read, non-zero direction) and back (write, zero). The callers
// hand over addresses already moved to the window's first pixel.
#include "gt31_base.h"
#include "gt31_internal.h"

using namespace gt31;

namespace {

// Moves samples between an image window and planar blocks in both directions: a nonzero read
// copies image to block, and zero writes the block back. A general strided accessor handles 1- and
// 2-byte samples; fixed layouts cover 3-sample interleaved images at 8 and 16 bits, packed 4:2:2
// in three byte orders, groups of 8 luma and 4 + 4 chroma bytes, and interleaved chroma pairs.
// Luma-only access is offered for packed and colour images. Colour luma uses fixed-point weights,
// and writing it back shifts every component by the change.
inline void Move(MByte *img, MByte *blk, MLong read) {
  if (read) *blk = *img;
  else *img = *blk;
}

// Packed 4:2:2: byte positions of Y0, C1, Y1, C2 inside the 4-byte pair, fixed at compile time so
// that the compiler moves whole vectors of pairs.
template <int iy0, int ic1, int iy1, int ic2>
void Packed422(MByte *img, MLong ip, MByte *y, MLong yp, MByte *c1, MLong c1p, MByte *c2, MLong c2p, MLong w, MLong h,
               MLong read) {
  // An odd width leaves the last column unmoved.
  const MLong pairs = w / 2;
  for (MLong r = 0; r < h; ++r) {
    MByte *__restrict p = img + (ptrdiff_t)r * ip;
    MByte *__restrict yr = y + (ptrdiff_t)r * yp;
    MByte *__restrict ar = c1 + (ptrdiff_t)r * c1p;
    MByte *__restrict br = c2 + (ptrdiff_t)r * c2p;
    if (read) {
      for (MLong k = 0; k < pairs; ++k) {
        yr[2 * k] = p[4 * k + iy0];
        yr[2 * k + 1] = p[4 * k + iy1];
        // One of each chroma sample per pair, so chroma rows are half the luma width.
        ar[k] = p[4 * k + ic1];
        br[k] = p[4 * k + ic2];
      }
    } else {
      for (MLong k = 0; k < pairs; ++k) {
        p[4 * k + iy0] = yr[2 * k];
        p[4 * k + iy1] = yr[2 * k + 1];
        p[4 * k + ic1] = ar[k];
        p[4 * k + ic2] = br[k];
      }
    }
  }
}

// Luminance bytes of each 4-byte pair only.
void PackedLuma(MByte *img, MLong ip, MByte *y, MLong yp, MLong w, MLong h, MLong read, int iy0, int iy1) {
  // Chroma bytes are never touched, not even on write.
  const MLong pairs = w / 2;
  for (MLong r = 0; r < h; ++r) {
    MByte *p = img + (ptrdiff_t)r * ip;
    MByte *yr = y + (ptrdiff_t)r * yp;
    for (MLong k = 0; k < pairs; ++k, p += 4) {
      Move(p + iy0, yr + 2 * k, read);
      Move(p + iy1, yr + 2 * k + 1, read);
    }
  }
}

// Luminance of colour pixels: read gives the luma; write adds the change to every component.
void ColourLuma(MByte *img, MLong ip, MByte *y, MLong yp, MLong w, MLong h, MLong read, int ri, int bi) {
  for (MLong r = 0; r < h; ++r) {
    MByte *p = img + (ptrdiff_t)r * ip;
    MByte *yr = y + (ptrdiff_t)r * yp;
    for (MLong x = 0; x < w; ++x, p += 3) {
      // The weights sum to 32769 with half of 32768 for rounding: grey 100 gives 3293284 >> 15 =
      // 100. Green is always the middle byte; ri and bi select red and blue.
      const MLong L = (9798 * p[ri] + 19235 * p[1] + 3736 * p[bi] + 16384) >> 15;
      if (read) {
        yr[x] = (MByte)L;
        continue;
      }
      const MLong d = yr[x] - L;
      // An unchanged luma leaves the pixel exactly as it was.
      if (d == 0) continue;
      for (int c = 0; c < 3; ++c) p[c] = (MByte)ClampU8(p[c] + d);
    }
  }
}

}  // namespace

extern "C" {

SP_EXPORT MLong GT31AccessChannel(MByte *img, MLong ip, MByte *blk, MLong bp, MLong w, MLong h, MLong step,
                                  MLong offset, MDWord format, MLong read) {
  // Pitches and offset count samples; offset selects a component and step spaces the pixels, so
  // step 3 with offset 1 picks the middle byte of each 3-byte pixel. Sample sizes other than 1 and
  // 2 return ZGT_ERR_SAMPLE.
  const MLong s = GT31_FMT_SAMPLE(format);
  if (s == 1) {
    for (MLong r = 0; r < h; ++r) {
      MByte *p = img + (ptrdiff_t)r * ip + offset;
      MByte *b = blk + (ptrdiff_t)r * bp;
      if (read) {
        for (MLong x = 0; x < w; ++x) b[x] = p[(ptrdiff_t)x * step];
      } else {
        for (MLong x = 0; x < w; ++x) p[(ptrdiff_t)x * step] = b[x];
      }
    }
    return ZGT_OK;
  }
  if (s == 2) {
    MWord *im = reinterpret_cast<MWord *>(img);
    MWord *bl = reinterpret_cast<MWord *>(blk);
    for (MLong r = 0; r < h; ++r) {
      MWord *p = im + (ptrdiff_t)r * ip + offset;
      MWord *b = bl + (ptrdiff_t)r * bp;
      for (MLong x = 0; x < w; ++x) {
        if (read) b[x] = p[(ptrdiff_t)x * step];
        else p[(ptrdiff_t)x * step] = b[x];
      }
    }
    return ZGT_OK;
  }
  return ZGT_ERR_SAMPLE;
}

SP_EXPORT void GT31AccessChannel_YC1C2(MByte *img, MLong ip, MDWord imgCode, MByte *y, MLong yp, MByte *c1,
                                       MLong c1p, MByte *c2, MLong c2p, MDWord blockFormat, MLong w, MLong h,
                                       MLong read) {
  // Combinations of image code and block format other than the two below move nothing.
  const MDWord icode = imgCode & 0xFFF0;
  MByte *out[3] = {y, c1, c2};
  const MLong op[3] = {yp, c1p, c2p};
  if (icode == 0x10 && blockFormat == GT31_SAMPLE_U8) {
    for (MLong r = 0; r < h; ++r) {
      MByte *p = img + (ptrdiff_t)r * ip;
      for (MLong x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) Move(p + 3 * x + c, out[c] + (ptrdiff_t)r * op[c] + x, read);
    }
  } else if (icode == 0x2020 && (blockFormat == GT31_SAMPLE_U8 || blockFormat == GT31_SAMPLE_U16)) {
    // 16-bit image samples; the image pitch counts samples, 16-bit block pitches too.
    const bool wide = blockFormat == GT31_SAMPLE_U16;
    MWord *im = reinterpret_cast<MWord *>(img);
    for (MLong r = 0; r < h; ++r) {
      MWord *p = im + (ptrdiff_t)r * ip;
      for (MLong x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          MWord &sample = p[3 * x + c];
          if (wide) {
            MWord &b = reinterpret_cast<MWord *>(out[c])[(ptrdiff_t)r * op[c] + x];
            // Wide blocks hold samples times 4, and writing rounds back: 1000 becomes 4000, then
            // (4000 + 2) >> 2 = 1000.
            if (read) b = (MWord)(sample * 4);
            else sample = (MWord)((b + 2) >> 2);
          } else {
            MByte &b = out[c][(ptrdiff_t)r * op[c] + x];
            // 8-bit blocks keep samples rounded to 1/64: 1000 reads as 1032 >> 6 = 16 and writes
            // back as 1024.
            if (read) b = (MByte)ClampU8((sample + 32) >> 6);
            else sample = (MWord)(b << 6);
          }
        }
      }
    }
  }
}

SP_EXPORT void GT31AccessChannel_YC1YC2(MByte *img, MLong ip, MByte *y, MLong yp, MByte *c1, MLong c1p, MByte *c2,
                                        MLong c2p, MLong w, MLong h, MLong read) {
  Packed422<0, 1, 2, 3>(img, ip, y, yp, c1, c1p, c2, c2p, w, h, read);
}

SP_EXPORT void GT31AccessChannel_C1YC2Y(MByte *img, MLong ip, MByte *y, MLong yp, MByte *c1, MLong c1p, MByte *c2,
                                        MLong c2p, MLong w, MLong h, MLong read) {
  Packed422<1, 0, 3, 2>(img, ip, y, yp, c1, c1p, c2, c2p, w, h, read);
}

SP_EXPORT void GT31AccessChannel_Y1VY0U(MByte *img, MLong ip, MByte *y, MLong yp, MByte *c1, MLong c1p, MByte *c2,
                                        MLong c2p, MLong w, MLong h, MLong read) {
  Packed422<2, 3, 0, 1>(img, ip, y, yp, c1, c1p, c2, c2p, w, h, read);
}

SP_EXPORT void GT31AccessChannel_Y8C44(MByte *img, MLong ip, MByte *y, MLong yp, MByte *c1, MLong c1p, MByte *c2,
                                       MLong c2p, MLong w, MLong h, MLong read) {
  // Each 16-byte group holds 8 luma, 4 first-chroma and 4 second-chroma bytes; width beyond a
  // multiple of 8 is not moved.
  const MLong groups = w / 8;
  for (MLong r = 0; r < h; ++r) {
    MByte *p = img + (ptrdiff_t)r * ip;
    MByte *yr = y + (ptrdiff_t)r * yp, *ar = c1 + (ptrdiff_t)r * c1p, *br = c2 + (ptrdiff_t)r * c2p;
    for (MLong g = 0; g < groups; ++g, p += 16) {
      for (int k = 0; k < 8; ++k) Move(p + k, yr + 8 * g + k, read);
      for (int k = 0; k < 4; ++k) {
        Move(p + 8 + k, ar + 4 * g + k, read);
        Move(p + 12 + k, br + 4 * g + k, read);
      }
    }
  }
}

SP_EXPORT void GT31AccessChannel_C1C2(MByte *chroma, MLong pitch, MByte *c1, MLong c1p, MByte *c2, MLong c2p,
                                      MLong pairs, MLong h, MLong read) {
  // pairs counts interleaved chroma pairs, with the first chroma at even bytes and the second at
  // odd.
  for (MLong r = 0; r < h; ++r) {
    MByte *p = chroma + (ptrdiff_t)r * pitch;
    MByte *ar = c1 + (ptrdiff_t)r * c1p, *br = c2 + (ptrdiff_t)r * c2p;
    for (MLong k = 0; k < pairs; ++k) {
      Move(p + 2 * k, ar + k, read);
      Move(p + 2 * k + 1, br + k, read);
    }
  }
}

SP_EXPORT void GT31AccessLuminChannel_Y8C44(MByte *img, MLong ip, MByte *y, MLong yp, MLong w, MLong h, MLong read) {
  const MLong groups = w / 8;
  for (MLong r = 0; r < h; ++r) {
    MByte *p = img + (ptrdiff_t)r * ip;
    MByte *yr = y + (ptrdiff_t)r * yp;
    for (MLong g = 0; g < groups; ++g, p += 16)
      for (int k = 0; k < 8; ++k) Move(p + k, yr + 8 * g + k, read);
  }
}

SP_EXPORT void GT31AccessLuminChannel_Y1VY0U(MByte *img, MLong ip, MByte *y, MLong yp, MLong w, MLong h,
                                             MLong read) {
  // Y0 sits at byte 2 and Y1 at byte 0 of each pair, matching the order used by
  // GT31AccessChannel_Y1VY0U.
  PackedLuma(img, ip, y, yp, w, h, read, 2, 0);
}

SP_EXPORT void GT31AccessLuminChannel_Y2C11(MByte *img, MLong ip, MByte *y, MLong yp, MLong w, MLong h, MLong read) {
  PackedLuma(img, ip, y, yp, w, h, read, 0, 1);
}

SP_EXPORT void GT31AccessLuminChannel_RGB888(MByte *img, MLong ip, MByte *y, MLong yp, MLong w, MLong h,
                                             MLong read) {
  ColourLuma(img, ip, y, yp, w, h, read, 0, 2);
}

SP_EXPORT void GT31AccessLuminChannel_BGR888(MByte *img, MLong ip, MByte *y, MLong yp, MLong w, MLong h,
                                             MLong read) {
  ColourLuma(img, ip, y, yp, w, h, read, 2, 0);
}

SP_EXPORT void GT31AccessLuminChannel_RGB565(MByte *img, MLong ip, MByte *y, MLong yp, MLong w, MLong h,
                                             MLong read) {
  for (MLong r = 0; r < h; ++r) {
    MByte *p = img + (ptrdiff_t)r * ip;
    MByte *yr = y + (ptrdiff_t)r * yp;
    for (MLong x = 0; x < w; ++x, p += 2) {
      const MDWord wd = (MDWord)p[0] | ((MDWord)p[1] << 8);
      // The word is read little-endian; red and blue scale by 8 to 0..248 and green by 4 to
      // 0..252.
      const MLong R = (MLong)((wd >> 11) & 31) << 3, G = (MLong)((wd >> 5) & 63) << 2, B = (MLong)(wd & 31) << 3;
      const MLong L = (9798 * R + 19235 * G + 3736 * B + 16384) >> 15;
      if (read) {
        yr[x] = (MByte)L;
        continue;
      }
      const MLong d = yr[x] - L;
      if (d == 0) continue;
      // Components are shifted by the change, then truncated back to 5, 6 and 5 bits, so small
      // changes can vanish: red 80 plus 3 gives 83 >> 3 = 10, the same as before.
      const MDWord out = ((MDWord)(ClampU8(R + d) >> 3) << 11) | ((MDWord)(ClampU8(G + d) >> 2) << 5) |
                         (MDWord)(ClampU8(B + d) >> 3);
      p[0] = (MByte)out;
      p[1] = (MByte)(out >> 8);
    }
  }
}

}  // extern "C"
