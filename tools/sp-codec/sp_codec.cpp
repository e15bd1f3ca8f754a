// sp-codec: command-line front end of the library's image decoders.
//   sp-codec info FILE...
//   sp-codec convert IN OUT [IN OUT ...] [--rotate 90|180|270] [--flip h|v] [--crop L,T,R,B]
//                    [--resize WxH] [--quality Q]   (OUT: .jpg or .bmp)
//   sp-codec decode FILE --planes PREFIX [--scale 1|2|4|8] [--region L,T,R,B] [--keep-going]
//   sp-codec decode FILE OUT.pam|OUT.ppm        (PNG and BMP: RGB, or RGBA with transparency)
//   sp-codec encode IN.ppm|IN.pgm OUT.jpg [--quality Q] [--sampling 444|422|420]
// Decoders are chosen by the file's leading bytes from the table `kCodecs`; a new format adds a
// row with its detector and its two handlers.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ajljpeg.h"
#include "convert.h"
#include "mstream.h"
#include "pngbmp_decode.h"

namespace {

struct Options {
  std::string prefix;
  int scale = 1;
  bool hasRegion = false;
  long region[4] = {0, 0, 0, 0};
  bool keepGoing = false;  // planes of a JPEG whose data ends early or is damaged are written all the same
};

bool writePgm(const std::string &path, const MByte *p, long w, long h, long pitch) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P5\n%ld %ld\n255\n", w, h);
  for (long y = 0; y < h; ++y) std::fwrite(p + y * pitch, 1, static_cast<size_t>(w), f);
  return std::fclose(f) == 0;
}

// ---- JPEG ----

bool isJpeg(const std::vector<MByte> &d) { return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

// The decoder reads the file through a platform memory stream over the bytes already read.
struct JpegHandle {
  HMSTREAM stream = nullptr;
  MHandle h = nullptr;
  ~JpegHandle() {
    if (h) ajlJpgDecoderDestroy(h);
    if (stream) MStreamClose(stream);
  }
  MRESULT open(const std::vector<MByte> &d) {
    stream = MStreamOpenFromMemoryBlock(const_cast<MByte *>(d.data()), static_cast<MLong>(d.size()));
    if (!stream) return AJL_ERR_NOMEM;
    AjlJpgDecParam p = {};
    p.hStream = stream;
    return ajlJpgDecoderCreate(&h, &p);
  }
};

int jpegInfo(const std::vector<MByte> &data) {
  JpegHandle j;
  MRESULT r = j.open(data);
  if (r) {
    std::fprintf(stderr, "error: JPEG decoder refused the file (0x%X)\n", static_cast<unsigned>(r));
    return 1;
  }
  MLong size[2], ncomp, samp, mode, mcu[2];
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_SIZE, size, 8);
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_COMPONENTS, &ncomp, 4);
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_SAMPLING, &samp, 4);
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_SCAN_MODE, &mode, 4);
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_MCU_SIZE, mcu, 8);
  static const char *kNames[] = {"4:2:0", "4:2:2", "4:4:0", "4:4:4", "grey", "other"};
  std::printf("format: JPEG\nwidth: %ld\nheight: %ld\ncomponents: %ld\n", static_cast<long>(size[0]),
              static_cast<long>(size[1]), static_cast<long>(ncomp));
  std::printf("sampling: %s (MCU %ldx%ld", kNames[samp], static_cast<long>(mcu[0]), static_cast<long>(mcu[1]));
  if (ncomp > 1) {
    MLong ratio[2];
    ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_CHROMA_RATIO, ratio, 8);
    std::printf(", chroma 1/%ld x 1/%ld", static_cast<long>(ratio[0]), static_cast<long>(ratio[1]));
  }
  std::printf(")\nprogressive: %s\n", mode == 1 ? "yes" : "no");
  if (mode == 2) std::printf("scans: several sequential\n");
  return 0;
}

int jpegDecode(const std::vector<MByte> &data, const Options &o) {
  JpegHandle j;
  MRESULT r = j.open(data);
  if (!r) {
    MLong sc = o.scale;
    r = ajlJpgDecoderSetProp(j.h, AJL_DEC_PROP_SCALE, &sc, 4);
  }
  if (r) {
    std::fprintf(stderr, "error: JPEG decoder refused the file (0x%X)\n", static_cast<unsigned>(r));
    return 1;
  }
  MLong size[2], ncomp, samp, mcu[2];
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_SIZE, size, 8);
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_COMPONENTS, &ncomp, 4);
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_SAMPLING, &samp, 4);
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_MCU_SIZE, mcu, 8);
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_CHROMA_RATIO, mcu, 8);  // reuses mcu for the ratio below
  MLong ratio[2] = {mcu[0], mcu[1]};
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_MCU_SIZE, mcu, 8);
  const int s = o.scale == 1 ? 0 : o.scale == 2 ? 1 : o.scale == 4 ? 2 : 3;
  int nplanes = samp == AJL_SAMPLING_GREY ? 1 : static_cast<int>(ncomp);
  long L = 0, T = 0, R = size[0], B = size[1];
  if (o.hasRegion) {
    L = o.region[0], T = o.region[1], R = o.region[2], B = o.region[3];
    if (L < 0 || T < 0 || R > size[0] || B > size[1] || L >= R || T >= B) {
      std::fprintf(stderr, "error: region outside the image\n");
      return 2;
    }
  }
  // Each plane at the decoder's resolution; the region maps onto each plane by its factors.
  struct Plane {
    long w, h, pitch, hx, vx;  // full plane size and the plane's divisors of the luma grid
    long l, t, r, b;           // region in plane samples
    std::vector<MByte> band, out;
  } pl[3];
  for (int c = 0; c < nplanes; ++c) {
    Plane &p = pl[c];
    p.hx = c == 0 ? 1 : ratio[0];
    p.vx = c == 0 ? 1 : ratio[1];
    long cw = (size[0] + p.hx - 1) / p.hx, ch = (size[1] + p.vx - 1) / p.vx;
    long div = 1L << s;
    p.w = (cw + div - 1) / div;
    p.h = (ch + div - 1) / div;
    p.pitch = (p.w + 15) & ~15L;
    p.l = (L / p.hx) >> s;
    p.t = (T / p.vx) >> s;
    p.r = std::min(p.w, (((R + p.hx - 1) / p.hx) + div - 1) >> s);
    p.b = std::min(p.h, (((B + p.vx - 1) / p.vx) + div - 1) >> s);
    long bandRows = ((mcu[1] / p.vx) >> s) + 1;
    p.band.assign(static_cast<size_t>(p.pitch * bandRows), 0);
    // Rows the decoder does not make (a file cut short, written with --keep-going) stay grey.
    p.out.assign(static_cast<size_t>((p.r - p.l) * (p.b - p.t)), 128);
  }
  MByte *planes[3] = {};
  MLong pitches[3] = {};
  long row = 0;  // image rows delivered
  while (row < size[1] && row < B + mcu[1]) {
    for (int c = 0; c < nplanes; ++c) {
      planes[c] = pl[c].band.data();
      pitches[c] = pl[c].pitch;
    }
    MLong lines = mcu[1];
    r = ajlJpgDecoderScanlines(j.h, planes, pitches, 0, &lines);
    // Data that ends or breaks where rows are still due stops the rows here; the decoder's damage
    // record says which, below.
    if (r == AJL_ERR_DATA_END || r == AJL_ERR_CORRUPT) break;
    if (r) {
      std::fprintf(stderr, "error: decoding failed at row %ld (0x%X)\n", row, static_cast<unsigned>(r));
      return 1;
    }
    if (lines <= 0) break;
    for (int c = 0; c < nplanes; ++c) {
      Plane &p = pl[c];
      long y0 = ((row / p.vx) >> s);
      long y1 = std::min(p.h, (((row + lines + p.vx - 1) / p.vx) + (1L << s) - 1) >> s);
      for (long y = std::max(y0, p.t); y < std::min(y1, p.b); ++y)
        std::memcpy(&p.out[static_cast<size_t>((y - p.t) * (p.r - p.l))], &p.band[static_cast<size_t>((y - y0) * p.pitch + p.l)],
                    static_cast<size_t>(p.r - p.l));
    }
    row += lines;
  }
  // A file whose data ends early or is damaged is refused as the library's load refuses it (the
  // framework's 0x1006: sp-codec convert, the full-size save and the main command say the same of
  // it), whether the rows stopped or the decoder made every one from the scans it found (a
  // progressive file cut before or inside a later scan). --keep-going writes them all the same,
  // as the main command's option writes its preview.
  MLong damage = 0;
  ajlJpgDecoderGetProp(j.h, AJL_DEC_PROP_DAMAGE, &damage, 4);
  if (r != 0 && damage == 0) damage = r == AJL_ERR_DATA_END ? AJL_DAMAGE_ENDED : AJL_DAMAGE_CORRUPT;
  if (damage) {
    const char *why = damage & AJL_DAMAGE_ENDED ? "its JPEG data ends before the image's does: the file is cut short"
                                                : "its JPEG data is damaged (codes that mean nothing, or a segment cut)";
    if (!o.keepGoing) {
      std::fprintf(stderr, "error: %s; nothing written (--keep-going writes the planes its decoder made)\n", why);
      return 1;
    }
    std::fprintf(stderr, "warning: %s; the planes its decoder made are written (rows it could not make grey), as"
                 " --keep-going asks\n", why);
  }
  static const char *kSuffix[] = {".y.pgm", ".cb.pgm", ".cr.pgm"};
  for (int c = 0; c < nplanes; ++c) {
    Plane &p = pl[c];
    if (!writePgm(o.prefix + kSuffix[c], p.out.data(), p.r - p.l, p.b - p.t, p.r - p.l)) {
      std::fprintf(stderr, "error: cannot write %s%s\n", o.prefix.c_str(), kSuffix[c]);
      return 1;
    }
  }
  return 0;
}

// ---- JPEG encoding of PPM and PGM files ----

bool readFile(const char *path, std::vector<MByte> &out);

// Reads a binary PPM (P6) or PGM (P5) file with a maximum value of 255.
bool readPnm(const std::vector<MByte> &d, int *channels, long *w, long *h, size_t *offset) {
  size_t i = 0;
  auto skip = [&]() {
    while (i < d.size()) {
      if (d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
      } else if (d[i] == ' ' || d[i] == '\t' || d[i] == '\n' || d[i] == '\r') {
        ++i;
      } else {
        break;
      }
    }
  };
  auto number = [&](long *out) {
    skip();
    long v = 0;
    size_t start = i;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9' && v < 1000000) v = v * 10 + (d[i++] - '0');
    *out = v;
    return i > start;
  };
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return false;
  *channels = d[1] == '6' ? 3 : 1;
  i = 2;
  long maxval = 0;
  if (!number(w) || !number(h) || !number(&maxval) || maxval != 255 || i >= d.size()) return false;
  ++i;  // the single white-space byte before the samples
  if (*w < 1 || *h < 1 || *w > 65535 || *h > 65535) return false;
  if (static_cast<unsigned long long>(*w) * static_cast<unsigned long long>(*h) * *channels > d.size() - i) return false;
  *offset = i;
  return true;
}

MLong fileStreamIO(MLong op, MHandle h, MPVoid arg) {
  FILE *f = static_cast<FILE *>(h);
  switch (op) {
    case AJL_STREAM_WRITE: {
      AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
      return static_cast<MLong>(std::fwrite(a->pBuffer, 1, static_cast<size_t>(a->lCount), f));
    }
    case AJL_STREAM_SEEK: {
      AjlJpgStreamSeekArg *a = static_cast<AjlJpgStreamSeekArg *>(arg);
      const int whence = a->lOrigin == 0 ? SEEK_SET : a->lOrigin == 1 ? SEEK_END : SEEK_CUR;
      return std::fseek(f, a->lOffset, whence) == 0 ? 0 : -1;
    }
    case AJL_STREAM_TELL:
      return static_cast<MLong>(std::ftell(f));
    case AJL_STREAM_FLUSH:
      return std::fflush(f) == 0 ? 0 : -1;
    default:
      return -1;
  }
}

int jpegEncode(const char *in, const char *out, int quality, int sampling) {
  std::vector<MByte> data;
  if (!readFile(in, data)) {
    std::fprintf(stderr, "error: cannot read %s\n", in);
    return 1;
  }
  int channels = 0;
  long w = 0, h = 0;
  size_t off = 0;
  if (!readPnm(data, &channels, &w, &h, &off)) {
    std::fprintf(stderr, "error: %s is not a binary PPM or PGM file with 8-bit samples\n", in);
    return 1;
  }
  FILE *f = std::fopen(out, "wb");
  if (!f) {
    std::fprintf(stderr, "error: cannot create %s\n", out);
    return 1;
  }
  AjlJpgEncParam p = {};
  p.hStream = f;
  p.lWidth = w;
  p.lHeight = h;
  p.lOutBufSize = 65536;
  p.lLayout = channels == 3 ? AJL_ENC_LAYOUT_RGB888 : AJL_ENC_LAYOUT_GREY;
  p.lSampling = channels == 3 ? sampling : AJL_SAMPLING_GREY;
  p.pfnStreamIO = fileStreamIO;
  MHandle e = nullptr;
  MRESULT r = ajlJpgEncoderCreate(&e, &p);
  if (!r) {
    MLong q = quality, mode = 1;  // rounding quantisation, as the library's own save does
    r = ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4);
    if (!r) r = ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &mode, 4);
    MByte *planes[3] = {data.data() + off, nullptr, nullptr};
    MLong pitches[3] = {static_cast<MLong>(w * channels), 0, 0}, first = 0, rows = static_cast<MLong>(h);
    if (!r) r = ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows);
    MRESULT rd = ajlJpgEncoderDestroy(e);
    if (!r) r = rd;
  }
  const bool closed = std::fclose(f) == 0;
  if (r || !closed) {
    std::fprintf(stderr, "error: JPEG encoding failed (0x%X)\n", static_cast<unsigned>(r));
    std::remove(out);
    return 1;
  }
  return 0;
}

struct Codec {
  const char *name;
  bool (*detect)(const std::vector<MByte> &);
  int (*info)(const std::vector<MByte> &);
  int (*decode)(const std::vector<MByte> &, const Options &);
};

const Codec kCodecs[] = {
    {"JPEG", isJpeg, jpegInfo, jpegDecode},
};

int usage() {
  std::fprintf(stderr,
               "usage: sp-codec info FILE...\n"
               "       sp-codec convert IN OUT [IN OUT ...] [--rotate 90|180|270] [--flip h|v] [--crop L,T,R,B]\n"
               "                        [--resize WxH] [--quality Q]   (OUT: .jpg or .bmp)\n"
               "       sp-codec decode FILE --planes PREFIX [--scale 1|2|4|8] [--region L,T,R,B] [--keep-going]\n"
               "       sp-codec decode FILE OUT.pam|OUT.ppm   (PNG, BMP)\n"
               "       sp-codec encode IN.ppm|IN.pgm OUT.jpg [--quality Q] [--sampling 444|422|420]\n");
  return 2;
}

bool readFile(const char *path, std::vector<MByte> &out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  MByte buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return true;
}

bool endsWith(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

static int run(int argc, char **argv) {
  if (argc < 3) return usage();
  std::string cmd = argv[1];
  if (cmd == "convert") {
    const int r = sp_codec_convert(argc, argv);
    return r == 2 ? usage() : r;
  }
  if (cmd == "info") {
    // The header line of every file, then the decoder's own description where one exists.
    int rc = 0;
    for (int i = 2; i < argc; ++i) {
      if (argc > 3) std::printf("file: %s\n", argv[i]);
      int r = sp_codec_header_info(argv[i]);
      std::vector<MByte> data;
      if (!r && readFile(argv[i], data) && data.size() <= 0x7FFFFFF0)
        for (const Codec &c : kCodecs)
          if (c.detect(data)) r = c.info(data);
      if (r > rc) rc = r;
    }
    return rc;
  }
  if (cmd == "decode" && argc == 4 && (endsWith(argv[3], ".pam") || endsWith(argv[3], ".ppm")))
    return sp_codec_decode_pngbmp(argv[2], argv[3]);
  if (cmd == "encode") {
    if (argc < 4) return usage();
    int quality = 90, sampling = AJL_SAMPLING_420;
    for (int i = 4; i < argc; ++i) {
      std::string a = argv[i];
      if (a == "--quality" && i + 1 < argc) {
        char *end = nullptr;
        long q = std::strtol(argv[++i], &end, 10);
        if (*end || q < 1 || q > 100) return usage();
        quality = static_cast<int>(q);
      } else if (a == "--sampling" && i + 1 < argc) {
        std::string v = argv[++i];
        if (v == "444") sampling = AJL_SAMPLING_444;
        else if (v == "422") sampling = AJL_SAMPLING_422;
        else if (v == "420") sampling = AJL_SAMPLING_420;
        else return usage();
      } else {
        return usage();
      }
    }
    return jpegEncode(argv[2], argv[3], quality, sampling);
  }
  Options o;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--planes" && i + 1 < argc) {
      o.prefix = argv[++i];
    } else if (a == "--scale" && i + 1 < argc) {
      o.scale = std::atoi(argv[++i]);
      if (o.scale != 1 && o.scale != 2 && o.scale != 4 && o.scale != 8) return usage();
    } else if (a == "--region" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ld,%ld,%ld,%ld", &o.region[0], &o.region[1], &o.region[2], &o.region[3]) != 4)
        return usage();
      o.hasRegion = true;
    } else if (a == "--keep-going") {
      o.keepGoing = true;
    } else {
      return usage();
    }
  }
  if (cmd != "info" && !(cmd == "decode" && !o.prefix.empty())) return usage();
  std::vector<MByte> data;
  if (!readFile(argv[2], data)) {
    std::fprintf(stderr, "error: cannot read %s\n", argv[2]);
    return 1;
  }
  if (data.size() > 0x7FFFFFF0) {
    std::fprintf(stderr, "error: file too large\n");
    return 1;
  }
  for (const Codec &c : kCodecs) {
    if (!c.detect(data)) continue;
    return cmd == "info" ? c.info(data) : c.decode(data, o);
  }
  std::fprintf(stderr, "error: unknown file type\n");
  return 1;
}

int main(int argc, char **argv) {
  // A picture whose buffers cannot be had ends with a message, not an abort.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "error: out of memory\n");
    return 1;
  }
}
