/* A PNG encoder of 8-bit RGB or RGBA rows, written for speed over size: each row goes through the
 * Up filter (the row above subtracted) and the filtered bytes are coded with Huffman codes alone
 * (dynamic blocks of literals, no search for repeated strings), one code per block of rows made
 * from the block's own byte counts. On the Up filter's remainders of a photograph this gives a
 * file a little larger than zlib's fastest level, in a fraction of its time. The file is written
 * as it is made through the caller's write function, in IDAT chunks of about 64 KiB. */
#ifndef SP_PNGENC_H
#define SP_PNGENC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the next n bytes of the file; returns 0, or not 0 to stop the encoder (its calls then
 * answer AM_PNGENC_E_WRITE). */
typedef int (*AmPngEncWriteFn)(void *user, const uint8_t *data, size_t n);

typedef struct AmPngEncoder AmPngEncoder;

enum {
  AM_PNGENC_OK = 0,
  AM_PNGENC_E_ARGUMENT = 1, /* a size, channel count or pointer it does not take */
  AM_PNGENC_E_MEMORY = 2,
  AM_PNGENC_E_WRITE = 3,    /* the write function refused */
  AM_PNGENC_E_ROWS = 4      /* a row beyond the height, or the file ended before the last row */
};

/* Starts a file of width x height pixels of `channels` samples (3: R, G, B; 4: R, G, B, A) and
 * writes its signature and header. *out is the encoder, or null with the result not 0. */
int Am_Png_Enc_Create(uint32_t width, uint32_t height, uint32_t channels, AmPngEncWriteFn write, void *user,
                      AmPngEncoder **out);
/* The next row: width * channels bytes, the samples of each pixel in the order above. */
int Am_Png_Enc_Row(AmPngEncoder *e, const uint8_t *row);
/* Writes the rest of the file once every row was given. */
int Am_Png_Enc_Finish(AmPngEncoder *e);
/* Lets the encoder go (finished or not); null does nothing. */
void Am_Png_Enc_Release(AmPngEncoder *e);
/* The Adler-32 of zlib's trailer after the n bytes at p, from the value before them (1 to start). */
uint32_t Am_Png_Adler32(uint32_t adler, const uint8_t *p, size_t n);

#ifdef __cplusplus
}
#endif

#endif
