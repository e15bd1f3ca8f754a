package com.tolvik.SilkPortrait.app;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The kind of a file that no decoder here reads, told by its first bytes: pictures phones and
 * browsers save (WebP, HEIF, AVIF, JPEG XL), and files often taken for pictures. Such a file was
 * refused as "not a JPEG, PNG or BMP picture, or cut short or damaged", which sent its owner
 * looking for damage in a good photo, whatever its name says (a WebP saved as .jpeg).
 */
final class PictureKind {
  private PictureKind() {}

  /** The file's kind in words ("a WebP picture"), or null when it is none of these. */
  static String unread(Path file) throws IOException {
    byte[] h = new byte[16];
    int n = 0;
    try (InputStream in = Files.newInputStream(file)) {
      for (int r; n < h.length && (r = in.read(h, n, h.length - n)) > 0;) n += r;
    }
    if (n >= 12 && at(h, 0, "RIFF") && at(h, 8, "WEBP")) return "a WebP picture";
    if (n >= 12 && at(h, 4, "ftyp")) {
      String brand = new String(h, 8, 4, StandardCharsets.US_ASCII);
      switch (brand) {
        case "avif": case "avis": return "an AVIF picture";
        case "heic": case "heix": case "hevc": case "hevx": case "heim": case "heis": case "mif1": case "msf1":
          return "an HEIF (HEIC) picture";
        case "isom": case "iso2": case "mp41": case "mp42": case "qt  ": case "M4V ": case "3gp4": case "3gp5":
          return "a video";
        default: return null;
      }
    }
    if ((n >= 2 && (h[0] & 255) == 0xFF && (h[1] & 255) == 0x0A)
        || (n >= 12 && h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 12 && at(h, 4, "JXL ")))
      return "a JPEG XL picture";
    if (n >= 4 && at(h, 0, "8BPS")) return "a Photoshop document";
    if (n >= 4 && at(h, 0, "%PDF")) return "a PDF document";
    return null;
  }

  private static boolean at(byte[] h, int i, String s) {
    for (int k = 0; k < s.length(); ++k)
      if (h[i + k] != (byte) s.charAt(k)) return false;
    return true;
  }
}
