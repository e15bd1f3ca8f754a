// A host file backend over stdio for the C++ tests: files are read from disk, and images are
// "decoded" from binary PGM (P5) and PPM (P6) files into RGBA pixels.
#ifndef SP_TESTS_HOST_STDIO_BACKEND_H
#define SP_TESTS_HOST_STDIO_BACKEND_H

#include <string>
#include <vector>

#include "host_file.h"

struct StdioHost {
  int opened = 0;            // streams open right now
  int decoded = 0;           // images decoded and not yet released
  int readExtra = 0;         // a faulty host: claims this many bytes more than asked for
  int forceFormat = 0;       // when non-zero, report decoded images in this format
  int extraStride = 0;       // bytes of padding at the end of each decoded row
  std::vector<std::string> opens;  // paths asked for
};

// Installs a stdio backend serving the given state (which must outlive its use).
void InstallStdioBackend(StdioHost *host);

// Test helpers: a fresh temporary directory (removed with its contents when the program ends), and
// files in it.
std::string MakeTempDir();
void WriteFile(const std::string &path, const std::string &bytes);
// A grey PGM image whose pixel (x, y) has the value f(x, y) = (x * 16 + y * 3 + seed) & 255.
void WritePgm(const std::string &path, int width, int height, int seed);
unsigned char PgmValue(int x, int y, int seed);

#endif
