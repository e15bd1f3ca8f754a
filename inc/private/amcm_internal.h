/* Component manager operations used inside the platform base and by its tests. */
#ifndef SP_AMCM_INTERNAL_H
#define SP_AMCM_INTERNAL_H

#include "amcm.h"

SP_EXTERN_C_BEGIN

/* Removes a registration: 0, 5 when the identifier is not registered. */
MRESULT AMCM_CMgrUnregister(MHandle hMgr, MDWord dwID);
/* Registration sequence number of a component: 0, 1 when not registered. */
MRESULT AMCM_CMgrGetComponentRecord(MHandle hMgr, MDWord dwID, MLong *plSequence);

SP_EXTERN_C_END

#endif
