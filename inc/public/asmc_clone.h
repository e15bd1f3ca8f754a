/* Smart clone: pastes an image template into an image inside a mask template and re-solves the
 * pasted pixels so that they keep the template's own detail while meeting the surrounding image
 * without a seam (a gradient-domain fill, solved along every row and column run of the mask).
 *
 * Use: ASMC_Create, ASMC_SetImgTemplate, ASMC_SetMskTemplate, optionally ASMC_SetBoundary, then
 * ASMC_Clone as often as needed, and ASMC_Release. All memory comes from the pool given to
 * ASMC_Create; the templates' pixels stay the caller's and must stay valid until Clone returns. */
#ifndef SP_ASMC_CLONE_H
#define SP_ASMC_CLONE_H

#include "mpbase.h"
#include "sp_types.h"
#include "zgt_retouch.h"

SP_EXTERN_C_BEGIN

/* Public format codes of the smart clone (numbered apart from the retouch engine's). */
enum ASMCImgFormat {
  ASMC_FMT_GRAY = 1,
  ASMC_FMT_BGR = 2,
  ASMC_FMT_BGR_ALT = 4, /* the same layout as ASMC_FMT_BGR */
  ASMC_FMT_YUYV = 6,
  ASMC_FMT_UYVY = 7,
  ASMC_FMT_YUV = 8, /* three bytes a pixel: Y, U, V */
  ASMC_FMT_YUV422P = 9,
  ASMC_FMT_YUV420P = 10,
  ASMC_FMT_YUV422LP = 11,
  ASMC_FMT_YUV420LP = 12,
  ASMC_FMT_Y1VY0U = 13,
  ASMC_FMT_YUV444P = 14
};

/* Result codes beside 0. */
#define ASMC_ERR_NULL_ARGUMENT (-2)
#define ASMC_ERR_UNSUPPORTED (-101)
#define ASMC_ERR_SIZE (-102)
#define ASMC_ERR_NULL_HANDLE (-200)
#define ASMC_ERR_NO_MEMORY (-201)
#define ASMC_ERR_EMPTY_MASK (-1201)

/* Image record: the retouch engine's record (width, height, format, four pitch words, four
 * planes; an image in one buffer carries its buffer in the second pitch word) with an ASMCImgFormat
 * code in its format word. */
typedef ZGTImage ASMCImage;

typedef struct ASMCContext *ASMCHandle;

/* Allocates the context in mem. parameter 1 solves large areas coarse to fine (at most about 50
 * pixels a side at the coarse level), 0 solves at full resolution, any other value pastes the
 * template without solving. 0, or -201 with *handle null. */
SP_EXPORT MLong ASMC_Create(MHandle mem, MLong parameter, ASMCHandle *handle);
SP_EXPORT MLong ASMC_SetImgTemplate(ASMCHandle handle, const ASMCImage *image);
SP_EXPORT MLong ASMC_SetMskTemplate(ASMCHandle handle, const ASMCImage *mask);
/* Feathering width at the mask's edge in pixels; below 1 turns feathering off (the default). */
SP_EXPORT MLong ASMC_SetBoundary(ASMCHandle handle, MLong width);
/* Clones the templates into target with the mask template's top-left corner at (x, y). backup
 * first receives a copy of target's pixels (it may be target itself). Each 4-connected part of
 * the mask is cloned on its own; the result is the worst status met: 0, -1201 for a part without
 * any inside pixel (left unchanged), or an error that stopped the call. */
SP_EXPORT MLong ASMC_Clone(ASMCHandle handle, ASMCImage *backup, MLong x, MLong y, ASMCImage *target,
                           MLong reserved1, MLong reserved2);
SP_EXPORT MLong ASMC_Release(ASMCHandle handle);
SP_EXPORT const LibraryVersion *ASMC_GetVersion(void);

SP_EXTERN_C_END

#endif
