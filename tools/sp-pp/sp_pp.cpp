// sp-pp: runs photos through the pixel post-processor. Each binary PPM (P6) is converted from
// 24-bit RGB into an intermediate format (resized, rotated, mirrored and adjusted on the way)
// and back into 24-bit RGB, then written as PPM. Many photos in one process, one line each:
//   IN OUT WIDTHxHEIGHT VIA
// Usage: sp-pp [--via i420|yuyv|nv12|nv21|rgb565|grey] [--size WxH] [--rotate 0|90|180|270]
//              [--mirror] [--filter] [--dither] [--brightness N] [--contrast N] [--saturation N]
//              [--fit letterbox|crop] --out DIR IN.ppm...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ampostprocess.h"

namespace {

// Packed 24-bit RGB, three bytes per pixel with no row padding, as read from and written to P6
// files.
struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

// Accepts only binary P6 with maxval 255 and both sides from 1 to 16384; the file is closed on
// every path.
bool ReadPpm(const char *path, Image *im) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  int maxv = 0;
  char magic[3] = {0};
  bool ok = std::fscanf(f, "%2s", magic) == 1 && !std::strcmp(magic, "P6");
  // Skips whitespace and '#' comments up to the end of their line before each header number, so a
  // comment between header fields does not break the parse.
  auto num = [&](int *v) {
    int c;
    while ((c = std::fgetc(f)) == '#' || c == ' ' || c == '\n' || c == '\r' || c == '\t')
      if (c == '#')
        while ((c = std::fgetc(f)) != '\n' && c != EOF) {
        }
    std::ungetc(c, f);
    return std::fscanf(f, "%d", v) == 1;
  };
  ok = ok && num(&im->w) && num(&im->h) && num(&maxv) && maxv == 255 && im->w > 0 && im->h > 0 &&
       im->w <= 16384 && im->h <= 16384;
  if (ok) {
    // Consumes the single whitespace byte after maxval so the pixel data starts at the next byte;
    // a short file then fails the fread.
    std::fgetc(f);
    im->rgb.resize(static_cast<size_t>(im->w) * im->h * 3);
    ok = std::fread(im->rgb.data(), 1, im->rgb.size(), f) == im->rgb.size();
  }
  std::fclose(f);
  return ok;
}

// True only when every byte was written and the close succeeded, since buffered data can still
// fail to reach the file at close.
bool WritePpm(const std::string &path, const Image &im) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", im.w, im.h);
  bool ok = std::fwrite(im.rgb.data(), 1, im.rgb.size(), f) == im.rgb.size();
  return std::fclose(f) == 0 && ok;
}

// Planes of one image of colour id `id`.
struct Planes {
  // buf owns the bytes, and p and pitch are the per-plane pointers and strides passed to
  // MPProcess. p points into buf, so buf must not be reassigned after Make.
  std::vector<unsigned char> buf;
  MByte *p[3] = {nullptr, nullptr, nullptr};
  MLong pitch[3] = {0, 0, 0};
  // Chroma sizes round up for odd sides: 5 by 3 gives cw 3 and ch 2.
  void Make(MDWord id, int w, int h) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (id) {
      // The id main uses for i420: luma, then two separate chroma planes, giving 15 + 6 + 6 = 27
      // bytes for 5 by 3.
      case 0x50000811: buf.assign(static_cast<size_t>(w * h + 2 * cw * ch), 0); pitch[0] = w, pitch[1] = pitch[2] = cw;
        p[0] = buf.data(), p[1] = p[0] + w * h, p[2] = p[1] + cw * ch; break;
      // The nv12 and nv21 ids: one interleaved chroma plane follows the luma with pitch 2*cw. p[1]
      // and p[2] point at its first two bytes, in swapped order for nv21.
      case 0x70000003: case 0x70000002: buf.assign(static_cast<size_t>(w * h + 2 * cw * ch), 0);
        pitch[0] = w, pitch[1] = pitch[2] = 2 * cw, p[0] = buf.data();
        p[1] = p[0] + w * h + (id == 0x70000002 ? 1 : 0), p[2] = p[0] + w * h + (id == 0x70000002 ? 0 : 1); break;
      // yuyv uses four bytes per pixel pair, so odd width 5 gives pitch 12.
      case 0x50000010: pitch[0] = 4 * cw; buf.assign(static_cast<size_t>(pitch[0] * h), 0); p[0] = buf.data(); break;
      // rgb565 uses two bytes per pixel, with the row rounded up to a multiple of 4: width 5 gives
      // 10, rounded to 12.
      case 0x15000454: pitch[0] = (2 * w + 3) & ~3; buf.assign(static_cast<size_t>(pitch[0] * h), 0); p[0] = buf.data(); break;
      case 0x64000000: pitch[0] = w; buf.assign(static_cast<size_t>(w * h), 0); p[0] = buf.data(); break;
      // Any other id gets one plane of three bytes per pixel.
      default: pitch[0] = 3 * w; buf.assign(static_cast<size_t>(3 * w * h), 0); p[0] = buf.data(); break;
    }
  }
};


} // namespace

int main(int argc, char **argv) {
  MDWord via = 0x50000811;
  std::string viaName = "i420", outDir;
  int outW = 0, outH = 0;
  MPPParams prm;
  std::memset(&prm, 0, sizeof(prm));
  prm.lWord[MPP_PARAM_SAMPLING] = 1;
  prm.lWord[MPP_PARAM_BLOCK] = MPP_BLOCK_SPLIT;
  prm.lWord[MPP_PARAM_ALPHA] = 255;
  std::vector<const char *> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the following argument, or gives "" when there is none.
    auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--via") {
      viaName = next();
      // An unknown --via name falls back to the i420 id, while the printed name stays as typed.
      via = viaName == "yuyv" ? 0x50000010 : viaName == "nv12" ? 0x70000003 : viaName == "nv21" ? 0x70000002
            : viaName == "rgb565" ? 0x15000454 : viaName == "grey" ? 0x64000000 : 0x50000811;
    } else if (a == "--size") {
      if (std::sscanf(next(), "%dx%d", &outW, &outH) != 2) outW = outH = 0;
    } else if (a == "--rotate") {
      const int r = std::atoi(next());
      // --rotate assigns the whole orientation word, so a --mirror given before it is lost.
      // --mirror toggles its bit, so giving it twice cancels out.
      prm.lWord[MPP_PARAM_ORIENTATION] = r == 90 ? MPP_ROTATE_90 : r == 180 ? MPP_ROTATE_180 : r == 270 ? MPP_ROTATE_270 : 0;
    } else if (a == "--mirror") {
      prm.lWord[MPP_PARAM_ORIENTATION] ^= 2;
    } else if (a == "--filter") {
      prm.lWord[MPP_PARAM_SAMPLING] = 2;
    } else if (a == "--dither") {
      prm.lWord[MPP_PARAM_DITHER] = 1;
    } else if (a == "--brightness" || a == "--contrast" || a == "--saturation") {
      prm.lWord[a == "--brightness" ? 6 : a == "--contrast" ? 7 : 8] = std::atoi(next());
    } else if (a == "--fit") {
      // Anything but "crop", even an empty value, selects 1.
      prm.lWord[MPP_PARAM_FIT] = std::string(next()) == "crop" ? 2 : 1;
    } else if (a == "--out") {
      outDir = next();
    } else {
      inputs.push_back(argv[i]);
    }
  }
  if (inputs.empty() || outDir.empty()) {
    std::fprintf(stderr, "usage: sp-pp [--via FORMAT] [--size WxH] [--rotate DEG] [--mirror] [--filter] [--dither]\n"
                         "             [--brightness N] [--contrast N] [--saturation N] [--fit letterbox|crop]\n"
                         "             --out DIR IN.ppm...\n");
    return 2;
  }
  int failures = 0;
  for (const char *in : inputs) {
    Image src;
    if (!ReadPpm(in, &src)) {
      std::printf("%s - error unreadable\n", in);
      ++failures;
      continue;
    }
    // Bit 0 of the orientation swaps the default output size: a 640 by 480 photo with that bit set
    // and no --size gives 480 by 640.
    const bool turned = prm.lWord[MPP_PARAM_ORIENTATION] & 1;
    int w = outW ? outW : (turned ? src.h : src.w), h = outH ? outH : (turned ? src.w : src.h);
    // Step 1: 24-bit RGB into the intermediate format, resized and turned.
    Planes mid;
    mid.Make(via, w, h);
    MPPImageDesc sd = {0x16001777, src.w, src.h, nullptr}, md = {via, w, h, nullptr};
    MPPHandle h1 = nullptr, h2 = nullptr;
    MRESULT r = MPPCreate(&md, &sd, &prm, &h1);
    MByte *sp[3] = {src.rgb.data(), nullptr, nullptr};
    MLong spitch[3] = {3 * src.w, 0, 0};
    if (!r) r = MPProcess(h1, mid.p, nullptr, mid.pitch, sp, spitch);
    // Step 2: back into 24-bit RGB, unscaled.
    Image out;
    out.w = w, out.h = h;
    out.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    MPPParams back;
    std::memset(&back, 0, sizeof(back));
    back.lWord[MPP_PARAM_SAMPLING] = 2, back.lWord[MPP_PARAM_BLOCK] = MPP_BLOCK_SPLIT, back.lWord[MPP_PARAM_ALPHA] = 255;
    MPPImageDesc od = {0x16001777, w, h, nullptr};
    // back starts zeroed, so the return trip uses sampling 2 and none of the orientation, fit or
    // adjustment settings.
    if (!r) r = MPPCreate(&od, &md, &back, &h2);
    MByte *op[3] = {out.rgb.data(), nullptr, nullptr};
    MLong opitch[3] = {3 * w, 0, 0};
    if (!r) r = MPProcess(h2, op, nullptr, opitch, mid.p, mid.pitch);
    MPPDestroy(h1);
    MPPDestroy(h2);
    std::string name = in;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // The output keeps the input's base name, so inputs with the same name from different
    // directories write to the same file.
    const std::string outPath = outDir + "/" + name;
    if (r || !WritePpm(outPath, out)) {
      // r is 0 here when only the write failed.
      std::printf("%s - error %d\n", in, static_cast<int>(r));
      ++failures;
      continue;
    }
    std::printf("%s %s %dx%d %s\n", in, outPath.c_str(), w, h, viaName.c_str());
  }
  return failures ? 1 : 0;
}
