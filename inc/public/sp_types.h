/* Basic types and result codes shared by every part of the library. */
#ifndef SP_TYPES_H
#define SP_TYPES_H

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
#define SP_EXTERN_C_BEGIN extern "C" {
#define SP_EXTERN_C_END }
#else
#define SP_EXTERN_C_BEGIN
#define SP_EXTERN_C_END
#endif

#define SP_EXPORT __attribute__((visibility("default")))

typedef int32_t MLong;
typedef uint32_t MDWord;
typedef int32_t MBool;
typedef int16_t MShort;
typedef uint16_t MWord;
typedef uint8_t MByte;
typedef char MChar;
typedef uint16_t MWChar;
typedef int64_t MInt64;
typedef uint64_t MUInt64;
typedef void *MPVoid;
typedef void *MHandle;
typedef char *MPChar;
typedef MLong MRESULT;

#define MTrue 1
#define MFalse 0
#define MNull 0

/* Result codes of the platform base, the codec framework and the small-code engines. */
enum MResultCode {
  MOK = 0,
  MERR_NOT_FOUND = 1,
  MERR_INVALID_PARAM = 2,
  MERR_UNSUPPORTED = 3,
  MERR_NO_MEMORY = 4,
  MERR_BAD_STATE = 5, /* also: already registered, nothing left */
  MERR_CANCELLED = 6,
  MERR_CALL_AGAIN = 8,
  MERR_BUFFER_OVERFLOW = 9
};

typedef struct __tag_rect {
  MLong left;
  MLong top;
  MLong right;
  MLong bottom;
} MRECT, *PMRECT;

typedef struct __tag_point {
  MLong x;
  MLong y;
} MPOINT, *PMPOINT;

typedef struct __tag_size {
  MLong cx;
  MLong cy;
} MSIZE, *PMSIZE;

/* Version record of an engine: code base, major, minor, build, then the version text, the build
 * date and a notice. */
#define SP_LIBRARY_VERSION_DEFINED
typedef struct LibraryVersion {
  MLong lCodebase;
  MLong lMajor;
  MLong lMinor;
  MLong lBuild;
  const MChar *Version;
  const MChar *BuildDate;
  const MChar *CopyRight;
} LibraryVersion;

#endif
