package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import java.util.List;
import java.util.Locale;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The light a face is lit by, and the lipstick's colour under it. Blush, eye shadow, liner and
 * lashes multiply the face's pixels by their colour, so a face in shadow keeps them in its own
 * light. The lipstick does not: it moves the lips' chroma to its colour's and their luma by the
 * difference between its colour's luma and theirs, so its colour comes out as bright and as
 * saturated on a face three stops under, or dark against a bright window, as on a well-lit one,
 * and looks painted on. A face darker than any well-lit one gets its lipstick's colour darkened
 * by as much as the face lies under that light: the colour as it would look in the face's light.
 */
final class FaceLight {
  private FaceLight() {}

  /**
   * The level the brightest 2 in 100 pixels of a well-lit face's middle reach at the least. The
   * middle holds the eyes' whites and the light on the nose, forehead and cheeks, whatever the
   * skin's tone: of 64 faces found in the photos of four projects and the bundled samples
   * (portraits, painted and generated faces, light and dark skin), the least lit reached 148 (a
   * small face against a grey sky) and 149 (a warm, dim painting), most 180 to 250; four of them
   * two to four stops under, or lit from behind, 52 to 128.
   */
  static final int WELL_LIT = 144;

  /** Percent of a face's middle counted as its light (the brightest 2 in 100 pixels). */
  static final int LIGHT_PERCENTILE = 98;

  /**
   * The luma (299 R + 587 G + 114 B) / 1000 that LIGHT_PERCENTILE in 100 of the pixels in BOX
   * (left, top, right, bottom, inclusive, clipped to the bitmap) lie at or under; -1 for a box
   * with no pixel on the bitmap. Every row is read up to 512 rows (a preview's face is smaller).
   */
  static int light(Bitmap b, int[] box) {
    final int x0 = Math.max(0, box[0]), y0 = Math.max(0, box[1]);
    final int w = Math.min(b.getWidth() - 1, box[2]) - x0 + 1, h = Math.min(b.getHeight() - 1, box[3]) - y0 + 1;
    if (w <= 0 || h <= 0) return -1;
    final int step = Math.max(1, h / 512);
    int[] histogram = new int[256];
    // The library's first pass of the black-and-white test counts the same histogram.
    long n = Monochrome.firstInBox(b, box, histogram, new long[3]);
    if (n > 0) return percentileOf(histogram, n);
    int[] row = new int[w];
    n = 0;
    for (int y = 0; y < h; y += step) {
      b.getPixels(row, 0, w, x0, y0 + y, w, 1);
      for (int p : row) {
        histogram[(299 * ((p >> 16) & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF)) / 1000]++;
        ++n;
      }
    }
    return percentileOf(histogram, n);
  }

  /** The level LIGHT_PERCENTILE in 100 of the n pixels counted in the histogram lie at or under. */
  private static int percentileOf(int[] histogram, long n) {
    long seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += histogram[v];
      if (seen * 100 >= LIGHT_PERCENTILE * n) return v;
    }
    return 255;
  }

  /**
   * How much darker a face whose light is LIGHT is lit than the least well-lit face: LIGHT /
   * WELL_LIT under it, 1 at or above it (and for no light, -1).
   */
  static double under(int light) {
    return light < 0 || light >= WELL_LIT ? 1.0 : (double) light / WELL_LIT;
  }

  /**
   * A section's "Color=#..." line as the library reads it: up to 8 hex digits after "Color=#".
   * Compiled at its first use, in a class of its own: every face's light is measured, but only a
   * dark face's look is read, and a run's first pattern brings in the regular expressions' and the
   * lambdas' machinery (about 20 ms of a run's start).
   */
  private static final class Colour {
    static final Pattern LINE = Pattern.compile("Color=#([0-9A-Fa-f]{1,8})(.*)", Pattern.DOTALL);
  }

  /**
   * The look with the lipstick's colour (its "Color=#RRGGBB" lines in a [Lipstick] section that
   * is enabled) multiplied by FACTOR (0 to 1, each channel rounded to the nearest level), the
   * line's other characters kept. The lipstick's colour as written and as darkened are added to
   * SAID (one entry, "#b02a48 -> #58152a"); nothing is changed or said when there is no such
   * line, the section is switched off, or the darkened colour is the same.
   */
  static String lipstickInLight(String look, double factor, List<String> said) {
    String[] lines = look.split("\n", -1);
    StringBuilder out = new StringBuilder();
    int i = 0;
    while (i < lines.length && Monochrome.header(lines[i]) == null) out.append(lines[i++]).append('\n');
    while (i < lines.length) {
      String name = Monochrome.header(lines[i]);
      int end = i + 1;
      while (end < lines.length && Monochrome.header(lines[end]) == null) ++end;
      out.append(lines[i]).append('\n');
      boolean lipstick = name.equalsIgnoreCase("Lipstick")
          && Monochrome.enabled(java.util.Arrays.asList(lines).subList(i + 1, end));
      for (int k = i + 1; k < end; ++k) {
        Matcher m = Colour.LINE.matcher(lines[k]);
        // A value of more than 8 digits is left as written (the library's reading of it overflows).
        if (lipstick && m.matches() && !m.group(2).matches("(?s)[0-9A-Fa-f].*")) {
          final String digits = m.group(1);
          final int rgb = (int) Long.parseLong(digits, 16);  // at most 8 digits: no overflow
          // The top byte, when written, is kept: only the three channels are darkened.
          final int dark = (rgb & 0xFF000000) | scaled(rgb, factor);
          if (dark != rgb) {
            final String width = digits.length() > 6 ? "%08x" : "%06x";
            said.add(String.format(Locale.ROOT, "#" + width + " -> #" + width, rgb, dark));
            out.append(String.format(Locale.ROOT, "Color=#" + width, dark)).append(m.group(2)).append('\n');
            continue;
          }
        }
        out.append(lines[k]).append('\n');
      }
      i = end;
    }
    // The split gave one more (empty) piece after the text's last line break.
    out.setLength(out.length() - 1);
    return out.toString();
  }

  /** RGB (0xRRGGBB, the bits above it dropped) with each channel times FACTOR, rounded half up. */
  static int scaled(int rgb, double factor) {
    int r = (int) Math.floor(((rgb >> 16) & 0xFF) * factor + 0.5);
    int g = (int) Math.floor(((rgb >> 8) & 0xFF) * factor + 0.5);
    int b = (int) Math.floor((rgb & 0xFF) * factor + 0.5);
    return Math.min(255, r) << 16 | Math.min(255, g) << 8 | Math.min(255, b);
  }
}
