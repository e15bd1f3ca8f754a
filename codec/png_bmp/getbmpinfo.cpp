// BMP header facts without a decoder.
#include <string.h>

#include "bmpdec_int.h"

extern "C" {

SP_EXPORT MRESULT BMP_GetFileInfo(HMSTREAM hStream, BMP_INFOHEADER *pInfo) {
  if (!hStream || !pInfo) return MERR_INVALID_PARAM;
  memset(pInfo, 0, sizeof *pInfo);
  MLong saved = MStreamTell(hStream);
  MRESULT r = 0;
  uint32_t hsize = 0;
  uint8_t h[40] = {0};
  if (MStreamSeek(hStream, 0, 14) != 0) return BMP_ERR_SEEK;
  if (ReadDWordFromBmpStream(hStream, &hsize) != 4) {
    r = MERR_INVALID_PARAM;
  } else if (hsize != 40 && hsize != 56 && hsize != 108 && hsize != 124) {
    // The 12-byte core header.
    if (MStreamRead(hStream, h, 8) != 8) {
      r = BMP_ERR_SHORT;
    } else {
      pInfo->biSize = hsize;
      pInfo->biWidth = GetWordEx(h);
      pInfo->biHeight = GetWordEx(h + 2);
      pInfo->biPlanes = GetWordEx(h + 4);
      pInfo->biBitCount = GetWordEx(h + 6);
      uint32_t depth = pInfo->biBitCount == 12 ? 16 : pInfo->biBitCount;
      uint64_t size = ((uint64_t(uint32_t(pInfo->biWidth)) * depth + 31) >> 5) * 4 * uint32_t(pInfo->biHeight);
      pInfo->biSizeImage = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<MDWord>(size);
      pInfo->biCompression = 0;
    }
  } else if (MStreamRead(hStream, h + 4, 36) != 36) {
    r = BMP_ERR_SHORT;
  } else {
    pInfo->biSize = hsize;
    pInfo->biWidth = static_cast<MLong>(GetDWordEx(h + 4));
    pInfo->biHeight = static_cast<MLong>(GetDWordEx(h + 8));
    pInfo->biPlanes = GetWordEx(h + 12);
    pInfo->biBitCount = GetWordEx(h + 14);
    pInfo->biCompression = GetDWordEx(h + 16);
    pInfo->biSizeImage = GetDWordEx(h + 20);
    pInfo->biXPelsPerMeter = static_cast<MLong>(GetDWordEx(h + 24));
    pInfo->biYPelsPerMeter = static_cast<MLong>(GetDWordEx(h + 28));
    pInfo->biClrUsed = GetDWordEx(h + 32);
    pInfo->biClrImportant = GetDWordEx(h + 36);
    if (pInfo->biHeight < 0 && pInfo->biHeight != INT32_MIN) pInfo->biHeight = -pInfo->biHeight;
  }
  MStreamSeek(hStream, 0, saved);
  return r;
}

SP_EXPORT MRESULT BMP_GetInfoFromFile(HMSTREAM hStream, MLong *plWidth, MLong *plHeight, MLong *plBitCount) {
  BMP_INFOHEADER info;
  MRESULT r = BMP_GetFileInfo(hStream, &info);
  if (r != 0) return r;
  if (plWidth) *plWidth = info.biWidth;
  if (plHeight) *plHeight = info.biHeight == INT32_MIN ? INT32_MAX : info.biHeight < 0 ? -info.biHeight : info.biHeight;
  if (plBitCount) *plBitCount = info.biBitCount;
  return 0;
}

}  // extern "C"
