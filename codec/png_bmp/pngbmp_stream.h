/* Stream calls of the platform base used by the PNG and BMP decoders. */
#ifndef SP_PNGBMP_STREAM_H
#define SP_PNGBMP_STREAM_H

#include "mpbase.h"

SP_EXTERN_C_BEGIN
typedef void *HMSTREAM;
HMSTREAM MStreamOpenFromFileS(const MChar *fullpath, MWord mode);
HMSTREAM MStreamOpenFromMemoryBlock(MPVoid mem, MLong mem_size);
MLong MStreamRead(HMSTREAM stream, MPVoid buf, MLong size);
MLong MStreamWrite(HMSTREAM stream, MPVoid buf, MLong size);
MLong MStreamSeek(HMSTREAM stream, MShort start, MLong offset);
MLong MStreamTell(HMSTREAM stream);
MLong MStreamGetSize(HMSTREAM stream);
MBool MStreamClose(HMSTREAM stream);
SP_EXTERN_C_END

#endif
