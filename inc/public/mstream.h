/* Platform base: streams over files and memory blocks, and file helpers. */
#ifndef SP_MSTREAM_H
#define SP_MSTREAM_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Handle of a stream: a file stream over a C library FILE, or a memory stream over a caller's
 * block (fixed length) or over a chain of blocks that the stream owns and extends (growable). */
typedef MPVoid HMSTREAM;

/* File open modes. Any other number opens for reading. */
#define MSTREAM_MODE_READ 1          /* "rb"  */
#define MSTREAM_MODE_WRITE 2         /* "wb"  */
#define MSTREAM_MODE_APPEND 3        /* "ab"  */
#define MSTREAM_MODE_READ_UPDATE 4   /* "rb+" */
#define MSTREAM_MODE_WRITE_UPDATE 5  /* "wb+" */
#define MSTREAM_MODE_APPEND_UPDATE 6 /* "ab+" */

/* Seek origins. */
#define MSTREAM_SEEK_BEGIN 0
#define MSTREAM_SEEK_END 1
#define MSTREAM_SEEK_CUR 2

/* Data bytes of each block that a growable memory stream adds. */
#define MSTREAM_MEM_BLOCK_SIZE 16384

SP_EXPORT HMSTREAM MStreamOpenFromFileS(const MChar *fullpath, MWord mode);
/* 16-bit path: converted to 8 bits; refused (null) when longer than 255 units or when it holds a
 * unit above 0xFF, which has no 8-bit form. */
SP_EXPORT HMSTREAM MStreamOpenFromFileW(const MWChar *fullpath, MWord mode);
/* mem != null: fixed stream over the caller's mem_size bytes (never freed by the stream).
 * mem == null: growable stream whose first block holds mem_size bytes (16,384 when mem_size is 0
 * or larger); its data length starts at the whole first block. Null for a negative size. */
SP_EXPORT HMSTREAM MStreamOpenFromMemoryBlock(MPVoid mem, MLong mem_size);

SP_EXPORT MLong MStreamRead(HMSTREAM stream, MPVoid buf, MLong size);
SP_EXPORT MLong MStreamWrite(HMSTREAM stream, const void *buf, MLong size);
/* 0 on success; memory streams clamp the position into 0..data length. */
SP_EXPORT MLong MStreamSeek(HMSTREAM stream, MShort start, MLong offset);
SP_EXPORT MLong MStreamTell(HMSTREAM stream);
SP_EXPORT MLong MStreamGetSize(HMSTREAM stream);
/* Memory streams: data length = min(lSize, storage), at least 0; returns it. -1 otherwise. */
SP_EXPORT MLong MStreamSetSize(HMSTREAM stream, MLong lSize);
SP_EXPORT MBool MStreamFlush(HMSTREAM stream);
SP_EXPORT MBool MStreamClose(HMSTREAM stream);
/* Copies up to nWriteSize bytes from the source's position to the destination's; bytes written. */
SP_EXPORT MLong MStreamCopy(HMSTREAM hSrcStream, HMSTREAM hDstStream, MLong nWriteSize);

/* File helpers: 1 on success, 0 on failure (the size: -1 on failure). */
SP_EXPORT MBool MStreamFileDeleteS(const MChar *path);
SP_EXPORT MBool MStreamFileDeleteW(const MWChar *path);
SP_EXPORT MBool MStreamFileMoveS(const MChar *dst_file_para, const MChar *src_file_para);
SP_EXPORT MBool MStreamFileRenameS(const MChar *old_file_para, const MChar *new_file_para);
SP_EXPORT MLong MStreamFileGetSizeS(const MChar *path);
SP_EXPORT HMSTREAM MStreamFileCreateS(const MChar *path);
SP_EXPORT HMSTREAM MStreamFileCreateW(const MWChar *path);
SP_EXPORT MBool MStreamFileExistsS(const MChar *path);
SP_EXPORT MBool MStreamFileExistsW(const MWChar *path);
/* Copies the source file over the destination; with bFailIfExists set, an existing destination
 * is left alone and 0 returned. Copying a file onto itself is refused. */
SP_EXPORT MBool MStreamFileCopyS(const MChar *dst_file_para, const MChar *src_file_para,
                                 MBool bFailIfExists);
SP_EXPORT MBool MStreamFileCopyW(const MWChar *dst_file_para, const MWChar *src_file_para,
                                 MBool bFailIfExists);

SP_EXTERN_C_END

#endif
