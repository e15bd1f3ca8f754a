// A headless OpenGL ES 2 context on Mesa's surfaceless EGL platform, drawing into a frame-buffer
// object, for the screen-copy and texture tests.
#ifndef SP_TESTS_HOST_EGL_CONTEXT_H
#define SP_TESTS_HOST_EGL_CONTEXT_H

#include <cstdint>
#include <string>
#include <vector>

// Creates the context and a width x height RGBA frame buffer, current on this thread.
bool EglCreate(int width, int height, std::string *why);
void EglDestroy();
// Fills a rectangle of the frame buffer (GL coordinates, origin bottom-left) with one colour.
void EglFill(int x, int y, int w, int h, int r, int g, int b, int a);
// A new texture name.
unsigned EglGenTexture();
// The w x h RGBA contents of a texture, rows bottom-up as GL reads them.
std::vector<uint8_t> EglReadTexture(unsigned tex, int w, int h);

#endif
