// sp-pngbmp-decode FILE OUT.pam|OUT.ppm: decodes a PNG or BMP file.
#include <stdio.h>

#include "pngbmp_decode.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FILE.png|FILE.bmp OUT.pam|OUT.ppm\n", argv[0]);
    return 2;
  }
  return sp_codec_decode_pngbmp(argv[1], argv[2]);
}
