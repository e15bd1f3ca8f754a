// BMP header facts without a decoder.
#include <string.h>

#include "bmpdec_int.h"

extern "C" {

// Parses only the info header after the 14-byte file header; the signature and colour table are
// not read. Once the seek to 14 succeeds, the stream position held on entry is restored on every
// path.
SP_EXPORT MRESULT BMP_GetFileInfo(HMSTREAM hStream, BMP_INFOHEADER *pInfo) {
  if (!hStream || !pInfo) return MERR_INVALID_PARAM;
  memset(pInfo, 0, sizeof *pInfo);
  MLong saved = MStreamTell(hStream);
  MRESULT r = 0;
  uint32_t hsize = 0;
  uint8_t h[40] = {0};
  if (MStreamSeek(hStream, 0, 14) != 0) return BMP_ERR_SEEK;
  if (ReadDWordFromBmpStream(hStream, &hsize) != 4) {
    // A stream too short to hold the header size is reported as an invalid parameter.
    r = MERR_INVALID_PARAM;
  } else if (hsize != 40 && hsize != 56 && hsize != 108 && hsize != 124) {
    // The 12-byte core header.
    if (MStreamRead(hStream, h, 8) != 8) {
      r = BMP_ERR_SHORT;
    } else {
      // Any header size other than the four long ones is read in the 12-byte core layout of 16-bit
      // fields, with the size kept as read.
      pInfo->biSize = hsize;
      pInfo->biWidth = GetWordEx(h);
      pInfo->biHeight = GetWordEx(h + 2);
      pInfo->biPlanes = GetWordEx(h + 4);
      pInfo->biBitCount = GetWordEx(h + 6);
      uint32_t depth = pInfo->biBitCount == 12 ? 16 : pInfo->biBitCount;
      // Core headers carry no image size, so it is computed as padded stride times height: width
      // 3, 24 bits, height 2 gives 12 * 2 = 24 bytes, and the 64-bit product is clamped to 32
      // bits.
      uint64_t size = ((uint64_t(uint32_t(pInfo->biWidth)) * depth + 31) >> 5) * 4 * uint32_t(pInfo->biHeight);
      pInfo->biSizeImage = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<MDWord>(size);
      pInfo->biCompression = 0;
    }
  } else if (MStreamRead(hStream, h + 4, 36) != 36) {
    r = BMP_ERR_SHORT;
  } else {
    // Longer headers are read only as far as their first 40 bytes, the fields all four sizes
    // share.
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
    // A negative height (rows stored top-down) is reported as positive; INT32_MIN is left as read
    // because its negation does not fit.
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
  // INT32_MIN becomes INT32_MAX for the same reason; any other height is made non-negative.
  if (plHeight) *plHeight = info.biHeight == INT32_MIN ? INT32_MAX : info.biHeight < 0 ? -info.biHeight : info.biHeight;
  if (plBitCount) *plBitCount = info.biBitCount;
  return 0;
}

// Shifting out the trailing zeros turns one run into 2^k - 1, the only values where run & (run +
// 1) is 0. 0xF0 gives 0xF, accepted; 0xA0 gives 0b101, and 5 & 6 = 4, refused. A zero mask is
// accepted, and checked first since __builtin_ctz(0) is undefined.
SP_EXPORT MBool BMP_BitFieldContiguous(MDWord dwMask) {
  if (!dwMask) return MTrue;
  const MDWord run = dwMask >> __builtin_ctz(dwMask);
  return (run & (run + 1)) == 0 ? MTrue : MFalse;
}

SP_EXPORT MRESULT BMP_GetMaskFromFile(HMSTREAM hStream, MDWord pMasks[3]) {
  if (!hStream || !pMasks) return MERR_INVALID_PARAM;
  BMP_INFOHEADER info;
  MRESULT r = BMP_GetFileInfo(hStream, &info);
  if (r != 0) return r;
  if (info.biCompression != 3) return MERR_BAD_STATE;
  // After a 40-byte header or inside a longer one, the masks start 54 bytes into the file.
  const MLong saved = MStreamTell(hStream);
  uint8_t m[12];
  if (MStreamSeek(hStream, 0, 54) != 0) return BMP_ERR_SEEK;
  r = MStreamRead(hStream, m, 12) == 12 ? 0 : BMP_ERR_SHORT;
  // The position is restored whether or not the read succeeded.
  MStreamSeek(hStream, 0, saved);
  if (r == 0)
    for (int i = 0; i < 3; ++i) pMasks[i] = GetDWordEx(m + 4 * i);
  return r;
}

// Scales a field to 0-255. Narrow fields repeat their bits until 8 are filled: a 5-bit 16 becomes
// 528 over 10 bits, shifted right by 2 to 132, and 31 gives 255. A zero mask gives 0.
SP_EXPORT MByte BMP_BitFieldTo8(MDWord dwValue, MDWord dwMask) {
  if (!dwMask) return 0;
  const int shift = __builtin_ctz(dwMask);
  const uint32_t bits = static_cast<uint32_t>(__builtin_popcount(dwMask));
  const uint32_t x = (dwValue & dwMask) >> shift;
  if (bits == 8) return static_cast<MByte>(x);
  if (bits > 8) {
    // To 16 bits, then down to 8 as viewers scale 16-bit samples.
    const uint32_t q = bits > 16 ? x >> (bits - 16) : x << (16 - bits);
    // 65535 / 257 = 255, so the 16-bit maximum maps to 255; a 10-bit 1023 becomes 65472 and then
    // 254.
    return static_cast<MByte>(q / 257);
  }
  uint32_t out = 0;
  uint32_t have = 0;
  while (have < 8) {
    out = (out << bits) | x;
    have += bits;
  }
  return static_cast<MByte>(out >> (have - 8));
}

// Each pixel is read little-endian, 4 bytes when lBits is 32 and 2 otherwise. The third mask fills
// the first output byte and the first mask the third, 3 bytes per pixel.
SP_EXPORT void BMP_BitFieldRowToBGR(const MByte *pSrc, MByte *pDst, MLong lWidth, MLong lBits, const MDWord pMasks[3]) {
  const int step = lBits == 32 ? 4 : 2;
  for (MLong x = 0; x < lWidth; ++x, pSrc += step, pDst += 3) {
    uint32_t v = pSrc[0] | uint32_t(pSrc[1]) << 8;
    if (step == 4) v |= uint32_t(pSrc[2]) << 16 | uint32_t(pSrc[3]) << 24;
    pDst[0] = BMP_BitFieldTo8(v, pMasks[2]);
    pDst[1] = BMP_BitFieldTo8(v, pMasks[1]);
    pDst[2] = BMP_BitFieldTo8(v, pMasks[0]);
  }
}

}  // extern "C"
