// Dynamic arrays: fixed-size elements stored by value in one buffer that grows in steps.
#include "adk.h"
#include "adk_internal.h"
#include "mpbase.h"

// Element i lives at buffer + i * elemSize; the element count is upper + 1 and never exceeds
// capacity.
struct _tagADK_DArray {
  MByte *buffer;   // elements, null until the first growth
  MLong capacity;  // elements the buffer holds
  MLong upper;     // index of the last element, -1 when empty
  MLong elemSize;  // bytes per element, a non-zero multiple of 4
  MHandle hMem;    // memory context of the record, the buffer and temporary copies
};

#if UINTPTR_MAX == 0xFFFFFFFF
// Five 4-byte fields on a 32-bit target.
static_assert(sizeof(ADK_DArray) == 20, "array record keeps its 32-bit layout");
#endif

namespace {

// Upper bound for a buffer's byte size and for a capacity, so both fit a positive 32-bit MLong.
constexpr int64_t kMaxBytes = 0x7FFFFFFF;

// Multiplies in size_t so a large index times elemSize cannot overflow MLong; there is no bounds
// check.
inline MByte *elem_at(ADK_DArray *a, MLong i) {
  return a->buffer + static_cast<size_t>(i) * static_cast<size_t>(a->elemSize);
}

inline bool valid_index(const ADK_DArray *a, MLong i) { return i >= 0 && i <= a->upper; }

// Growth step by the current capacity: fast at first, slower for large arrays.
MLong grow_step(MLong capacity) {
  // Capacity 0 or 64 grows by 32, 1000 by 320, 5000 by 1024, 20000 by 512, and anything above
  // 204800 by 32.
  if (capacity <= 64) return 32;
  if (capacity <= 1024) return 320;
  if (capacity <= 5120) return 1024;
  if (capacity <= 20480) return 512;
  if (capacity <= 204800) return 128;
  return 32;
}

// Resizes the element buffer to `capacity` elements keeping the elements. On the process heap
// this is a reallocation; a pool cannot reallocate, so the elements move to a new pool block.
MByte *resize_buffer(ADK_DArray *a, MLong capacity) {
  const int64_t bytes = static_cast<int64_t>(capacity) * a->elemSize;
  if (bytes > kMaxBytes) return nullptr;
  if (a->hMem == nullptr)
    return static_cast<MByte *>(MMemRealloc(nullptr, a->buffer, static_cast<MLong>(bytes)));
  auto *p = static_cast<MByte *>(MMemAlloc(a->hMem, static_cast<MLong>(bytes)));
  if (p == nullptr) return nullptr;
  if (a->buffer != nullptr) {
    // Copies no more elements than the new capacity holds; SetSize never lets the capacity fall to
    // the count or below.
    const MLong keep = (a->upper + 1) < capacity ? (a->upper + 1) : capacity;
    MMemCpy(p, a->buffer, keep * a->elemSize);
    MMemFree(a->hMem, a->buffer);
  }
  return p;
}

// Rotates one element from `from` to `to` through a temporary from hMem: for from = 1, to = 3 the
// elements at 2 and 3 move down to 1 and 2, and the old element 1 lands at 3.
MRESULT move_element(ADK_DArray *a, MLong from, MLong to, MBool *pbDone) {
  if (pbDone) *pbDone = 0;
  if (from == to || !valid_index(a, from) || !valid_index(a, to)) return MERR_INVALID_PARAM;
  void *tmp = MMemAlloc(a->hMem, a->elemSize);
  if (tmp == nullptr) return MERR_NO_MEMORY;
  const MLong es = a->elemSize;
  MMemCpy(tmp, elem_at(a, from), es);
  if (from < to)
    MMemMove(elem_at(a, from), elem_at(a, from + 1), (to - from) * es);
  else
    MMemMove(elem_at(a, to + 1), elem_at(a, to), (from - to) * es);
  MMemCpy(elem_at(a, to), tmp, es);
  MMemFree(a->hMem, tmp);
  if (pbDone) *pbDone = 1;
  return MOK;
}

}  // namespace

extern "C" {

// The record comes from hMem and is zeroed, so buffer is null and capacity 0 until the first
// growth.
MRESULT ADK_DArrayCreate(MLong lElemSize, MHandle hMem, ADK_DArray **ppArray) {
  if (ppArray == nullptr || lElemSize <= 0 || lElemSize % 4 != 0) return MERR_INVALID_PARAM;
  auto *a = static_cast<ADK_DArray *>(MMemAlloc(hMem, sizeof(ADK_DArray)));
  if (a == nullptr) return MERR_NO_MEMORY;
  MMemSet(a, 0, sizeof(ADK_DArray));
  a->upper = -1;
  a->elemSize = lElemSize;
  a->hMem = hMem;
  *ppArray = a;
  return MOK;
}

MRESULT ADK_DArrayDestroy(ADK_DArray *pArray) {
  if (pArray == nullptr) return MERR_INVALID_PARAM;
  pArray->upper = -1;
  // Both buffer and record are released through the hMem they came from.
  if (pArray->buffer) MMemFree(pArray->hMem, pArray->buffer);
  MMemFree(pArray->hMem, pArray);
  return MOK;
}

MRESULT ADK_DArraySetSize(ADK_DArray *pArray, MLong lNewCapacity) {
  if (pArray == nullptr) return MERR_INVALID_PARAM;
  // Only an empty array may drop its buffer; asking for zero capacity while elements remain
  // returns MERR_INVALID_PARAM.
  if (pArray->upper == -1 && lNewCapacity == 0) {
    if (pArray->buffer) MMemFree(pArray->hMem, pArray->buffer);
    pArray->buffer = nullptr;
    pArray->capacity = 0;
    return MOK;
  }
  if (lNewCapacity < 1 || lNewCapacity <= pArray->upper) return MERR_INVALID_PARAM;
  // Capacity is rounded up to a multiple of 8, so 13 becomes 16 and capacities are always 0 or
  // multiples of 8.
  const int64_t rounded = (static_cast<int64_t>(lNewCapacity) + 7) & ~static_cast<int64_t>(7);
  if (rounded > kMaxBytes) return MERR_NO_MEMORY;
  const MLong cap = static_cast<MLong>(rounded);
  if (cap == pArray->capacity) return MOK;
  MByte *p = resize_buffer(pArray, cap);
  if (p == nullptr) return MERR_NO_MEMORY;
  pArray->buffer = p;
  pArray->capacity = cap;
  return MOK;
}

MRESULT ADK_DArrayFreeExtra(ADK_DArray *pArray) {
  if (pArray == nullptr) return MERR_INVALID_PARAM;
  // For an empty array this passes 0 and releases the buffer; otherwise capacity shrinks to the
  // count rounded up to 8.
  return ADK_DArraySetSize(pArray, pArray->upper + 1);
}

MRESULT ADK_DArrayGrow(ADK_DArray *pArray, MLong lGrowBy) {
  if (pArray == nullptr) return MERR_INVALID_PARAM;
  const int64_t upper = pArray->upper, cap = pArray->capacity;
  int64_t target;
  // Positive lGrowBy makes room for that many more elements, growing by exactly lGrowBy when
  // needed; negative lGrowBy asks for room for -lGrowBy elements but grows by grow_step; zero
  // always grows by grow_step. Add on a new array sees upper -1 and capacity 0, so it grows to 32.
  if (lGrowBy > 0) {
    if (upper + lGrowBy < cap) return MOK;
    target = cap + lGrowBy;
  } else {
    if (lGrowBy < 0 && upper - lGrowBy < cap) return MOK;
    target = cap + grow_step(pArray->capacity);
  }
  if (target > kMaxBytes) return MERR_NO_MEMORY;
  return ADK_DArraySetSize(pArray, static_cast<MLong>(target));
}

MRESULT ADK_DArrayAdd(ADK_DArray *pArray, const void *pElem, MLong *pIndex) {
  if (pIndex) *pIndex = -1;
  if (pArray == nullptr || pElem == nullptr) return MERR_INVALID_PARAM;
  const MRESULT r = ADK_DArrayGrow(pArray, -1);
  if (r != MOK) return r;
  // Growth succeeded, so slot upper + 1 exists before upper is advanced.
  MMemCpy(elem_at(pArray, pArray->upper + 1), pElem, pArray->elemSize);
  ++pArray->upper;
  if (pIndex) *pIndex = pArray->upper;
  return MOK;
}

// Appends the element, then rotates it into lIndex; an insert at the end returns 1 rather than
// MOK.
MRESULT ADK_DArrayInsertAt(ADK_DArray *pArray, MLong lIndex, const void *pElem) {
  if (pArray == nullptr || pElem == nullptr || lIndex < 0 || lIndex > pArray->upper + 1)
    return MERR_INVALID_PARAM;
  MLong at = -1;
  MRESULT r = ADK_DArrayAdd(pArray, pElem, &at);
  if (r != MOK) return r;
  if (at == lIndex) return 1;  // inserting at the end is an append
  r = move_element(pArray, at, lIndex, nullptr);
  if (r != MOK) --pArray->upper;  // take the appended copy back: the array stays as it was
  return r;
}

MRESULT ADK_DArrayRemoveAt(ADK_DArray *pArray, MLong lIndex, MLong lCount) {
  if (pArray == nullptr) return MERR_INVALID_PARAM;
  const int64_t count = static_cast<int64_t>(pArray->upper) + 1;
  if (lIndex < 0 || lIndex > pArray->upper || lCount < 1 || static_cast<int64_t>(lIndex) + lCount > count)
    return MERR_INVALID_PARAM;
  // With 10 elements, lIndex 2 and lCount 3, tail is 5, elements 5 to 9 move to 2 to 6, and upper
  // goes from 9 to 6; capacity is kept.
  const MLong tail = static_cast<MLong>(count - lIndex - lCount);
  if (tail > 0) MMemMove(elem_at(pArray, lIndex), elem_at(pArray, lIndex + lCount), tail * pArray->elemSize);
  pArray->upper -= lCount;
  return MOK;
}

MRESULT ADK_DArrayRemoveAll(ADK_DArray *pArray) {
  if (pArray == nullptr) return MERR_INVALID_PARAM;
  // Keeps the buffer and capacity for reuse.
  pArray->upper = -1;
  return MOK;
}

MRESULT ADK_DArrayGetAt(ADK_DArray *pArray, MLong lIndex, MPVoid *ppElem) {
  if (pArray == nullptr || ppElem == nullptr) return MERR_INVALID_PARAM;
  *ppElem = valid_index(pArray, lIndex) ? elem_at(pArray, lIndex) : nullptr;
  return MOK;
}

MRESULT ADK_DArraySetAt(ADK_DArray *pArray, MLong lIndex, const void *pElem) {
  if (pArray == nullptr || pElem == nullptr) return MERR_INVALID_PARAM;
  // An out-of-range index is ignored and still returns MOK.
  if (valid_index(pArray, lIndex)) MMemCpy(elem_at(pArray, lIndex), pElem, pArray->elemSize);
  return MOK;
}

MRESULT ADK_DArrayFind(ADK_DArray *pArray, const void *pElem, MLong *pIndex) {
  if (pArray == nullptr || pElem == nullptr) return MERR_INVALID_PARAM;
  // Searches from the end with a bytewise compare, so the last matching index comes back, or -1
  // when none matches.
  MLong i = pArray->upper;
  while (i >= 0 && MMemCmp(elem_at(pArray, i), pElem, pArray->elemSize) != 0) --i;
  if (pIndex) *pIndex = i;
  return MOK;
}

MRESULT ADK_DArraySwapElement(ADK_DArray *pArray, MLong lIndexA, MLong lIndexB, MBool *pbDone) {
  if (pArray == nullptr) return MERR_INVALID_PARAM;
  if (pbDone) *pbDone = 0;
  // Equal indices count as invalid.
  if (lIndexA == lIndexB || !valid_index(pArray, lIndexA) || !valid_index(pArray, lIndexB))
    return MERR_INVALID_PARAM;
  void *tmp = MMemAlloc(pArray->hMem, pArray->elemSize);
  if (tmp == nullptr) return MERR_NO_MEMORY;
  const MLong es = pArray->elemSize;
  MMemCpy(tmp, elem_at(pArray, lIndexA), es);
  MMemCpy(elem_at(pArray, lIndexA), elem_at(pArray, lIndexB), es);
  MMemCpy(elem_at(pArray, lIndexB), tmp, es);
  MMemFree(pArray->hMem, tmp);
  if (pbDone) *pbDone = 1;
  return MOK;
}

MRESULT ADK_DArrayMoveElement(ADK_DArray *pArray, MLong lFrom, MLong lTo, MBool *pbDone) {
  if (pArray == nullptr) return MERR_INVALID_PARAM;
  return move_element(pArray, lFrom, lTo, pbDone);
}

MRESULT ADK_DArrayGetCount(ADK_DArray *pArray, MLong *plCount) {
  if (pArray == nullptr || plCount == nullptr) return MERR_INVALID_PARAM;
  *plCount = pArray->upper + 1;
  return MOK;
}

MRESULT ADK_DArrayGetUpperBound(ADK_DArray *pArray, MLong *plUpperBound) {
  if (pArray == nullptr || plUpperBound == nullptr) return MERR_INVALID_PARAM;
  *plUpperBound = pArray->upper;
  return MOK;
}

MRESULT ADK_DArrayGetBuffer(ADK_DArray *pArray, MPVoid *ppBuffer) {
  if (pArray == nullptr || ppBuffer == nullptr) return MERR_INVALID_PARAM;
  *ppBuffer = pArray->buffer;
  return MOK;
}

MRESULT ADK_DArrayGetCapacity(ADK_DArray *pArray, MLong *plCapacity) {
  if (pArray == nullptr || plCapacity == nullptr) return MERR_INVALID_PARAM;
  *plCapacity = pArray->capacity;
  return MOK;
}

MRESULT ADK_DArrayIsValidIndex(ADK_DArray *pArray, MLong lIndex, MBool *pbValid) {
  if (pArray == nullptr || pbValid == nullptr) return MERR_INVALID_PARAM;
  *pbValid = valid_index(pArray, lIndex) ? 1 : 0;
  return MOK;
}

}  // extern "C"
