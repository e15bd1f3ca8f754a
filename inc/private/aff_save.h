/* Host interface: the codec component manager made at start-up, and the full-resolution save. */
#ifndef SP_AFF_SAVE_H
#define SP_AFF_SAVE_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Makes the component manager on the process heap and registers the PNG, BMP and JPEG decoders
 * and the JPEG encoder (flags 3 each); null when the manager cannot be made. */
MHandle createAMCM(void);
MRESULT destroyAMCM(MHandle hMgr);

SP_EXTERN_C_END

#endif
