// Screen copy and textures for the host's preview.
#include "sp_screen.h"

#include <GLES2/gl2.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Staging buffers beyond this are refused rather than attempted (a 8192 x 8192 texture).
constexpr uint64_t kMaxTextureBytes = 8192ull * 8192ull * 4ull;

// The GLES calls of the screen copy, from the GLES library opened at the first of them rather
// than linked: loaded with this library, it and the dispatch library it brings cost every process
// that loads ours 4 to 10 ms of processor time (the main command, which never draws, among
// them). ok is false where no GLES library can be opened; the calls then act as without a
// context.
struct Gles {
  bool ok;
  const GLubyte *(*GetString)(GLenum);
  void (*PixelStorei)(GLenum, GLint);
  void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *);
  GLenum (*GetError)();
  void (*BindTexture)(GLenum, GLuint);
  void (*TexParameteri)(GLenum, GLenum, GLint);
  void (*TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *);
};

template <typename F>
bool Resolve(void *lib, const char *name, F *f) {
  *f = reinterpret_cast<F>(dlsym(lib, name));
  return *f != nullptr;
}

const Gles &Gl() {
  static const Gles gl = [] {
    Gles g{};
    void *lib = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) lib = dlopen("libGLESv2.so", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) return g;
    g.ok = Resolve(lib, "glGetString", &g.GetString) && Resolve(lib, "glPixelStorei", &g.PixelStorei) &&
           Resolve(lib, "glReadPixels", &g.ReadPixels) && Resolve(lib, "glGetError", &g.GetError) &&
           Resolve(lib, "glBindTexture", &g.BindTexture) && Resolve(lib, "glTexParameteri", &g.TexParameteri) &&
           Resolve(lib, "glTexImage2D", &g.TexImage2D);
    return g;
  }();
  return gl;
}
}  // namespace

extern "C" {

MDWord ccNextPOT(MDWord n) {
  if (n == 0 || n > 0x80000000u) return 0;
  MDWord p = 1;
  while (p < n) p <<= 1;
  return p;
}

void convertPixels(MByte *pixels, MLong width, MLong height, MLong pitch) {
  if (pixels == nullptr || width < 1 || height < 2 || pitch < 4 * width) return;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  std::vector<MByte> tmp(rowBytes);
  for (MLong i = 0; i < height / 2; ++i) {
    MByte *a = pixels + static_cast<size_t>(i) * pitch;
    MByte *b = pixels + static_cast<size_t>(height - 1 - i) * pitch;
    std::memcpy(tmp.data(), a, rowBytes);
    std::memcpy(a, b, rowBytes);
    std::memcpy(b, tmp.data(), rowBytes);
  }
}

void RGB565_2_RGBA8888ex(MByte *dst, const MByte *src, MLong width, MLong height, MLong dstPitch, MLong srcPitch) {
  if (dst == nullptr || src == nullptr || width < 1 || height < 1) return;
  for (MLong y = 0; y < height; ++y) {
    const MByte *s = src + static_cast<size_t>(y) * srcPitch;
    MByte *d = dst + static_cast<size_t>(y) * dstPitch;
    for (MLong x = 0; x < width; ++x, s += 2, d += 4) {
      const unsigned v = static_cast<unsigned>(s[0]) | static_cast<unsigned>(s[1]) << 8;
      d[0] = static_cast<MByte>((v >> 8) & 0xF8);
      d[1] = static_cast<MByte>((v & 0x7E0) >> 3);
      d[2] = static_cast<MByte>((v << 3) & 0xFF);
      d[3] = 255;
    }
  }
}

// Without a current context every GL call is a no-op and the version string is null.
MBool sp_gl_context_current(void) { return Gl().ok && Gl().GetString(GL_VERSION) != nullptr ? 1 : 0; }

MLong sp_copy_screen(MLong x, MLong y, MLong width, MLong height, MByte *pixels, MLong bw, MLong bh, MLong stride) {
  if (pixels == nullptr || bw < 1 || bh < 1 || stride < 4 * static_cast<int64_t>(bw)) return -1;
  if (!sp_gl_context_current()) return -1;
  std::memset(pixels, 255, static_cast<size_t>(stride) * static_cast<size_t>(bh));
  // Only the part of the rectangle that the bitmap can hold is read.
  const MLong w = width < bw ? width : bw;
  const MLong h = height < bh ? height : bh;
  if (w < 1 || h < 1) return 0;
  std::vector<MByte> rows(static_cast<size_t>(w) * 4 * static_cast<size_t>(h));
  const Gles &gl = Gl();
  gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  gl.ReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // Rows arrive bottom-up: the last one read is the bitmap's top row.
  convertPixels(rows.data(), w, h, w * 4);
  for (MLong r = 0; r < h; ++r)
    std::memcpy(pixels + static_cast<size_t>(r) * stride, rows.data() + static_cast<size_t>(r) * w * 4,
                static_cast<size_t>(w) * 4);
  return 0;
}

MLong sp_load_texture(const MByte *pixels, MLong width, MLong height, MLong stride, MLong format, MDWord texture,
                      float *scale) {
  if (pixels == nullptr || width < 1 || height < 1 || !sp_gl_context_current()) return -1;
  const int bpp = (format == 1 || format == 0) ? 4 : (format == 4 ? 2 : 0);
  if (bpp == 0 || stride < static_cast<int64_t>(width) * bpp) return -1;
  const MDWord potW = ccNextPOT(static_cast<MDWord>(width));
  const MDWord potH = ccNextPOT(static_cast<MDWord>(height));
  if (potW == 0 || potH == 0 || static_cast<uint64_t>(potW) * potH * 4 > kMaxTextureBytes) return -1;
  std::vector<MByte> tex(static_cast<size_t>(potW) * potH * 4, 0);
  const size_t texPitch = static_cast<size_t>(potW) * 4;
  if (bpp == 4) {
    for (MLong r = 0; r < height; ++r)
      std::memcpy(tex.data() + r * texPitch, pixels + static_cast<size_t>(r) * stride, static_cast<size_t>(width) * 4);
  } else {
    RGB565_2_RGBA8888ex(tex.data(), pixels, width, height, static_cast<MLong>(texPitch), stride);
  }
  if (scale != nullptr) {
    scale[0] = static_cast<float>(width) / static_cast<float>(potW);
    scale[1] = static_cast<float>(height) / static_cast<float>(potH);
  }
  const Gles &gl = Gl();
  for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
  }  // errors left by earlier calls are not ours
  gl.BindTexture(GL_TEXTURE_2D, texture);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(potW), static_cast<GLsizei>(potH), 0, GL_RGBA,
                GL_UNSIGNED_BYTE, tex.data());
  return gl.GetError() == GL_NO_ERROR ? 0 : -1;
}

}  // extern "C"
