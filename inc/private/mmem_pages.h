/* Zero-filled blocks for whole images: a block of the size of a photograph is mapped on its own
 * from the system, whose fresh pages are zero already, so that nothing clears it before its first
 * writer fills it; smaller blocks come from the process heap's zeroed allocation. */
#ifndef SP_MMEM_PAGES_H
#define SP_MMEM_PAGES_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Blocks of at least this many bytes get pages of their own, except under AddressSanitizer
 * (MMEM_PAGES_MAPPED 0), where every block comes from the heap so that the sanitizer guards its
 * edges. */
#define MMEM_PAGES_MIN_BYTES (256 * 1024)
#if defined(__SANITIZE_ADDRESS__)
#define MMEM_PAGES_MAPPED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MMEM_PAGES_MAPPED 0
#endif
#endif
#ifndef MMEM_PAGES_MAPPED
#define MMEM_PAGES_MAPPED 1
#endif

/* A zero-filled block of size bytes (size > 0), aligned to 64 bytes; null when memory runs out.
 * Free it with MMemFreeZeroed only. Large blocks ask the system for huge pages where it has them
 * (one fault clears 2 MiB instead of 4 KiB). */
MPVoid MMemAllocZeroed(MLong size);
/* Frees a block of MMemAllocZeroed (the pages go back to the system at once); null does nothing. */
void MMemFreeZeroed(MPVoid block);
/* 1 when the block has pages of its own, 0 when it lives in the heap (for tests). */
MLong MMemZeroedIsMapped(const void *block);

SP_EXTERN_C_END

#endif
