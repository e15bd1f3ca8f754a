/* Stdio-like access to files that only the host application can reach (its assets or storage),
 * over the host's static methods, and decoding of a template image by the host. */
#ifndef SP_HOST_FILE_H
#define SP_HOST_FILE_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Bitmap formats as the host reports them. */
#define SP_HOST_FORMAT_RGBA_8888 1
#define SP_HOST_FORMAT_RGB_565 4

/* An image the host decoded, locked for reading. */
typedef struct tag_SpHostImage {
  MLong lWidth;
  MLong lHeight;
  MLong lStride; /* bytes per row */
  MLong lFormat; /* SP_HOST_FORMAT_* */
  const MByte *pPixels;
  void *pHandle; /* backend's own reference to the bitmap */
} SpHostImage;

/* The host's side of the layer. read delivers at most count bytes into dst and returns how many
 * (0 or less: nothing); decode returns 0 with a locked image, or non-zero (nothing to release). */
typedef struct tag_SpHostFileBackend {
  void *(*open)(void *user, const MChar *path);
  MLong (*length)(void *user, void *stream);
  MLong (*seek)(void *user, void *stream, MLong offset);
  MLong (*read)(void *user, void *stream, MByte *dst, MLong count);
  void (*close)(void *user, void *stream);
  MLong (*decode)(void *user, const MChar *path, SpHostImage *image);
  void (*release)(void *user, SpHostImage *image);
  void *user;
} SpHostFileBackend;

/* Installs the backend (copied); null removes it, after which every open fails. */
void sp_host_set_file_backend(const SpHostFileBackend *backend);

/* Has the host decode the picture at path (its own decoder, as for a template image): 0 with the
 * bitmap locked for reading, to be let go with sp_host_release_image; -1 without a backend or
 * when the host gave no bitmap (nothing to let go). */
MLong sp_host_decode_image(const MChar *path, SpHostImage *image);
void sp_host_release_image(SpHostImage *image);

/* The file handle: the host's stream, bytes read so far (or the last seek), the length at open. */
typedef struct tag_JAVA_FILE {
  void *stream;
  MLong position;
  MLong length;
} JAVA_FILE;

SP_EXPORT JAVA_FILE *fopen_JAVA(const MChar *path);
SP_EXPORT MLong fread_JAVA(JAVA_FILE *file, void *dst, MLong count);
SP_EXPORT MLong feof_JAVA(JAVA_FILE *file);
SP_EXPORT MLong ftell_JAVA(JAVA_FILE *file);
SP_EXPORT MLong fseek_JAVA(JAVA_FILE *file, MLong offset);
SP_EXPORT void fclose_JAVA(JAVA_FILE *file);

/* Row pitch of a grey template plane: the width rounded up to a multiple of four. */
#define SP_GRAY_PITCH(w) (((w) + 3) & ~3)

/* Has the host decode the image at path and writes its grey plane (red channel, rows
 * SP_GRAY_PITCH(width) apart) at *cursor, which must leave room up to end; advances *cursor
 * past the plane. 0 on success; -1 on any failure (nothing written, cursor unchanged). */
SP_EXPORT MLong fread_jpg(MByte **cursor, const MByte *end, const MChar *path, MByte **plane, MLong *width,
                          MLong *height, MLong *bits);

/* Row pitch of a 24-bit colour template: three bytes a pixel, rounded up to a multiple of four. */
#define SP_BGR_PITCH(w) ((3 * (w) + 3) & ~3)

/* As fread_jpg, but keeps the colour: three bytes a pixel in the order blue, green, red, rows
 * SP_BGR_PITCH(width) apart. */
SP_EXPORT MLong fread_jpg_bgr(MByte **cursor, const MByte *end, const MChar *path, MByte **plane, MLong *width,
                              MLong *height);

SP_EXTERN_C_END

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(JAVA_FILE) == 12, "file handle of the host layer");
#endif

#endif
