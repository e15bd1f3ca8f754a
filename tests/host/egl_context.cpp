/*
 * Sets up a headless OpenGL ES 2 context on the surfaceless EGL platform, with no window or
 * pbuffer surface, drawing into an off-screen frame buffer object backed by one renderbuffer.
 * EglCreate must succeed before the other calls, because each of them issues GL commands on the
 * context it makes current. The file-scope handles are shared by all functions here.
 * EglReadTexture borrows a temporary frame buffer and then rebinds the main one, so EglFill keeps
 * drawing into it.
 */
#include "egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

namespace {
// EGL_NO_DISPLAY here means no context was ever set up, and EglDestroy returns early on it.
EGLDisplay g_dpy = EGL_NO_DISPLAY;
EGLContext g_ctx = EGL_NO_CONTEXT;
GLuint g_fbo = 0, g_rb = 0;
}  // namespace

bool EglCreate(int width, int height, std::string *why) {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) {
    *why = "no eglGetPlatformDisplayEXT";
    return false;
  }
  g_dpy = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (g_dpy == EGL_NO_DISPLAY || !eglInitialize(g_dpy, &major, &minor)) {
    *why = "no surfaceless display";
    return false;
  }
  const EGLint cfgAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig cfg = nullptr;
  EGLint n = 0;
  // Prefer an ES2 config that also allows pbuffers; if there is none, take any ES2 config; if that
  // fails too, cfg stays null and context creation is still tried.
  if (!eglChooseConfig(g_dpy, cfgAttrs, &cfg, 1, &n) || n < 1) {
    const EGLint anyAttrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    if (!eglChooseConfig(g_dpy, anyAttrs, &cfg, 1, &n) || n < 1) cfg = nullptr;
  }
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint ctxAttrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  g_ctx = eglCreateContext(g_dpy, cfg, EGL_NO_CONTEXT, ctxAttrs);
  if (g_ctx == EGL_NO_CONTEXT || !eglMakeCurrent(g_dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, g_ctx)) {
    *why = "no ES2 context";
    return false;
  }
  glGenFramebuffers(1, &g_fbo);
  glGenRenderbuffers(1, &g_rb);
  glBindRenderbuffer(GL_RENDERBUFFER, g_rb);
  // This RGBA4 storage stays in place if the RGBA8 request below is rejected, and the rejected
  // call leaves a GL error that the loop at the end drains.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA4, width, height);
  // RGBA8 where the implementation offers it (exact colours); RGBA4 only as a last resort.
  glRenderbufferStorage(GL_RENDERBUFFER, 0x8058 /* GL_RGBA8_OES */, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, g_fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, g_rb);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *why = "incomplete frame buffer";
    return false;
  }
  glViewport(0, 0, width, height);
  // Drain every pending GL error, such as one left by a rejected format, so callers checking
  // glGetError later see only their own errors.
  while (glGetError() != GL_NO_ERROR) {
  }
  return true;
}

void EglDestroy() {
  if (g_dpy == EGL_NO_DISPLAY) return;
  if (g_fbo != 0) glDeleteFramebuffers(1, &g_fbo);
  if (g_rb != 0) glDeleteRenderbuffers(1, &g_rb);
  g_fbo = g_rb = 0;
  // The GL objects are deleted above while the context is still current; only then is it released
  // and destroyed.
  eglMakeCurrent(g_dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (g_ctx != EGL_NO_CONTEXT) eglDestroyContext(g_dpy, g_ctx);
  g_ctx = EGL_NO_CONTEXT;
  eglTerminate(g_dpy);
  g_dpy = EGL_NO_DISPLAY;
}

void EglFill(int x, int y, int w, int h, int r, int g, int b, int a) {
  glEnable(GL_SCISSOR_TEST);
  // Example: EglFill(0, 0, 2, 2, 255, 0, 0, 255) clears only the bottom-left 2x2 pixels to opaque
  // red; the scissor test is switched off afterwards so later clears cover the whole buffer.
  glScissor(x, y, w, h);
  glClearColor(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

unsigned EglGenTexture() {
  GLuint t = 0;
  glGenTextures(1, &t);
  return t;
}

std::vector<uint8_t> EglReadTexture(unsigned tex, int w, int h) {
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  // If the texture cannot be attached completely, the zero-filled buffer is returned unread, for
  // example 24 bytes for a 3x2 texture.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_FRAMEBUFFER, g_fbo);
  glDeleteFramebuffers(1, &fbo);
  return out;
}
