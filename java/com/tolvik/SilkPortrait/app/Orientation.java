package com.tolvik.SilkPortrait.app;

import java.io.BufferedInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/** A JPEG's or a PNG's orientation tag, and the turn that shows the photograph upright. */
final class Orientation {
  private Orientation() {}

  /**
   * The orientation tag (EXIF 0x0112, in a JPEG's APP1 segment) of the photograph: 1 (stored
   * upright) to 8; 0 for other files, no tag or a bad one (shown as stored, as 1). The segments
   * before the image's scan are walked whatever their size: an editor's or a printer's colour
   * profile, extended XMP or maker notes may come before the EXIF segment and take hundreds of
   * kilobytes (a reader of the file's first 128 KB lost the tag behind a 400 KB ICC profile and
   * the photo was saved on its side). Only the EXIF segment itself is read. A PNG carries the
   * same tag in its eXIf chunk (see pngTag).
   */
  static int tag(Path photo) throws IOException {
    try (InputStream in = new BufferedInputStream(Files.newInputStream(photo), 1 << 16)) {
      int first = in.read(), second = in.read();
      if (first == 0x89 && second == 'P') return pngTag(in, Files.size(photo));
      if (first != 0xFF || second != 0xD8) return 0;
      while (true) {
        int b = in.read();
        if (b != 0xFF) return 0;
        int marker = in.read();
        while (marker == 0xFF) marker = in.read(); // fill bytes before a marker
        if (marker < 0 || marker == 0xDA || marker == 0xD9) return 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue; // no length
        int hi = in.read(), lo = in.read();
        if (lo < 0) return 0;
        int len = (hi << 8) | lo;
        if (len < 2) return 0;
        if (marker == 0xE1) {
          byte[] d = in.readNBytes(len - 2);
          if (d.length != len - 2) return 0;
          if (d.length >= 14 && d[0] == 'E' && d[1] == 'x' && d[2] == 'i' && d[3] == 'f' && d[4] == 0 && d[5] == 0) {
            int o = fromTiff(d, 6, d.length);
            return o >= 1 && o <= 8 ? o : 0;
          }
        } else if (!skip(in, len - 2)) {
          return 0;
        }
      }
    }
  }

  /**
   * The largest eXIf chunk read: EXIF as cameras write it, thumbnail included, fits a JPEG
   * segment's 64 KB; a larger chunk is taken for damage rather than read into memory.
   */
  static final int MAX_PNG_EXIF = 1 << 20;

  /**
   * The orientation tag of the PNG read by IN just past its signature's first two bytes, the file
   * SIZE bytes long: the chunks (length, type, data, CRC) walked up to IEND, every one but the
   * eXIf chunk skipped unread, which may come before or after the image data. A length over
   * 2^31 - 1 or reaching past the file's end, an eXIf chunk over MAX_PNG_EXIF or too short for
   * a TIFF header, or the file ending before an eXIf chunk: no tag (0), the photo shown as stored.
   */
  private static int pngTag(InputStream in, long size) throws IOException {
    byte[] sig = in.readNBytes(6);
    if (sig.length != 6 || sig[0] != 'N' || sig[1] != 'G' || sig[2] != '\r' || sig[3] != '\n' || sig[4] != 0x1A
        || sig[5] != '\n')
      return 0;
    long at = 8; // the next chunk's offset in the file
    while (true) {
      byte[] head = in.readNBytes(8);
      if (head.length != 8) return 0;
      long len = (head[0] & 255L) << 24 | (head[1] & 255) << 16 | (head[2] & 255) << 8 | (head[3] & 255);
      if (len > Integer.MAX_VALUE || at + 12 + len > size) return 0;
      String type = new String(head, 4, 4, java.nio.charset.StandardCharsets.ISO_8859_1);
      if (type.equals("IEND")) return 0;
      if (type.equals("eXIf")) {
        if (len < 8 || len > MAX_PNG_EXIF) return 0;
        byte[] d = in.readNBytes((int) len);
        if (d.length != len) return 0;
        int o = fromTiff(d, 0, d.length);
        return o >= 1 && o <= 8 ? o : 0;
      }
      if (!skip(in, len + 4)) return 0;
      at += 12 + len;
    }
  }

  /** Skips N bytes of IN; false when the file ends first. */
  private static boolean skip(InputStream in, long n) throws IOException {
    while (n > 0) {
      long k = in.skip(n);
      if (k <= 0) {
        if (in.read() < 0) return false;
        k = 1;
      }
      n -= k;
    }
    return true;
  }

  /**
   * The clockwise quarter turn that shows a photograph of orientation TAG upright, after the
   * mirroring left to right that tags 2, 4, 5 and 7 ask for first (4: upside down, 5 and 7:
   * across the diagonals).
   */
  static int turn(int tag) {
    switch (tag) {
      case 3: case 4: return 180;
      case 6: case 7: return 90;
      case 5: case 8: return 270;
      default: return 0;
    }
  }

  /** Tag 0x0112 of the first directory of the TIFF structure in d[t, end); 0 when absent or bad. */
  private static int fromTiff(byte[] d, int t, int end) {
    if (end - t < 8) return 0;
    final boolean le = d[t] == 'I' && d[t + 1] == 'I';
    if (!le && !(d[t] == 'M' && d[t + 1] == 'M')) return 0;
    java.util.function.IntBinaryOperator get = (at, n) -> {
      int v = 0;
      for (int k = 0; k < n; ++k) v |= (d[at + k] & 255) << (8 * (le ? k : n - 1 - k));
      return v;
    };
    long ifd = get.applyAsInt(t + 4, 4) & 0xFFFFFFFFL;
    if (ifd < 8 || t + ifd + 2 > end) return 0;
    int at = (int) (t + ifd), count = get.applyAsInt(at, 2);
    for (int k = 0; k < count && at + 2 + 12 * (k + 1) <= end; ++k) {
      int e = at + 2 + 12 * k;
      if (get.applyAsInt(e, 2) == 0x0112 && get.applyAsInt(e + 2, 2) == 3) return get.applyAsInt(e + 8, 2);
    }
    return 0;
  }
}
