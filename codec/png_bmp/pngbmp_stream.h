/* Platform calls used by the PNG and BMP decoders: memory and streams. */
#ifndef SP_PNGBMP_STREAM_H
#define SP_PNGBMP_STREAM_H

#include "mpbase.h"
#include "mstream.h"

#endif
