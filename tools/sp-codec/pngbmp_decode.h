/* Decoding PNG and BMP files to PAM or PPM files from the command line. */
#ifndef SP_PNGBMP_DECODE_H
#define SP_PNGBMP_DECODE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the PNG or BMP file `in` and writes `out`: a PAM file (name ending ".pam"; RGBA when
 * the image carries transparency, else RGB) or a PPM file (".ppm"; RGB, transparent pixels
 * composed over the image's background colour, white when it names none). 0 on success, 1 when
 * a file cannot be read, decoded or written, 2 for a bad argument; the reason goes to stderr. */
int sp_codec_decode_pngbmp(const char *in, const char *out);

#ifdef __cplusplus
}
#endif

#endif
