/* Dynamic-array operations used inside the platform base and by its tests. */
#ifndef SP_ADK_INTERNAL_H
#define SP_ADK_INTERNAL_H

#include "adk.h"

SP_EXTERN_C_BEGIN

/* Number of elements the buffer holds. */
MRESULT ADK_DArrayGetCapacity(ADK_DArray *pArray, MLong *plCapacity);

SP_EXTERN_C_END

#endif
