package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import java.util.ArrayList;
import java.util.List;

/**
 * Black-and-white photographs and the look's colours. A blush, a lipstick or green irises drawn in
 * colour on a black-and-white (or faintly toned) photograph look painted on, so the main command
 * leaves out the makeup whose colours the photograph cannot show, and the whitening (it pulls the
 * skin towards a warm tone), and says which; the rest of the look (softening, blemishes, teeth,
 * eyes, reshaping, liner and lashes in black or grey) runs as asked.
 */
final class Monochrome {
  private Monochrome() {}

  /** Largest difference between a pixel's channels that still counts as grey. */
  static final int GREY_SPREAD = 16;

  /**
   * True when 99 pixels in 100 have their three channels within GREY_SPREAD levels of one another:
   * grey photographs, as decoded, and those toned a little by scanning or printing. Colour
   * portraits, even dark or faded ones, have a hundredth of their pixels (lips, eyes, clothes)
   * well past it.
   */
  static boolean blackAndWhite(Bitmap b) {
    return blackAndWhite(sampled(b));
  }

  /** blackAndWhite's test on pixels sampled(b) gave (null: false). */
  static boolean blackAndWhite(int[] px) {
    return px != null && grey(px);
  }

  /**
   * blackAndWhite's test on the part of the photograph a face's box covers (left, top, right,
   * bottom, inclusive, clipped to it): a grey face among colour ones (a video call's gallery with
   * a black-and-white tile, a grey print held up in a colour photo). False for a box with no pixel
   * on the photograph.
   */
  static boolean blackAndWhite(Bitmap b, int[] box) {
    int[] px = sampled(b, box);
    return px != null && grey(px);
  }

  /** The most pixels in 100 of a face's middle that may be coloured while the face counts as grey. */
  static final int FACE_COLOURED_PERCENT = 10;

  /**
   * Whether the middle of a face's box (left, top, right, bottom, inclusive, clipped to the
   * photograph) is black and white: at most FACE_COLOURED_PERCENT pixels in 100 with channels more
   * than GREY_SPREAD levels apart. A photograph's few coloured pixels may be all its colour (a
   * red scarf), so it is held to 1 in 100; a face's middle is skin, eyes and lips, of which a
   * colour face shows a quarter and more past that spread (28 in 100 at the least, 177 colour faces
   * of five projects' photos). A grey face beside a coloured mark (boxes or a caption drawn on a
   * black-and-white photo, a colour frame) picks up the JPEG decoder's colour fringes, a few
   * columns of pixels whose channels stray about 20 levels: nearly 4 in 100 of a face's middle in
   * a film still with boxes drawn round its faces, which the photograph's 1 in 100 took for a
   * colour face and gave a pink blush. False for a box with no pixel on the photograph.
   */
  static boolean greyFace(Bitmap b, int[] middle) {
    long[] sums = new long[3];
    final long n = firstInBox(b, middle, new int[256], sums);
    if (n >= 0) return n > 0 && sums[0] * 100 <= (long) FACE_COLOURED_PERCENT * n;
    int[] px = sampled(b, middle);
    return px != null && coloured(px) * 100 <= (long) FACE_COLOURED_PERCENT * px.length;
  }

  /** tooDark's test on the part of the photograph a face's box covers (see blackAndWhite(b, box)). */
  static boolean tooDark(Bitmap b, int[] box) {
    int[] histogram = new int[256];
    final long n = firstInBox(b, box, histogram, new long[3]);
    if (n >= 0) return n > 0 && percentile(histogram, (int) n, 99) < DARK_LUMA;
    int[] px = sampled(b, box);
    return px != null && dark(px);
  }

  /** Luma that 99 in 100 pixels of a photograph too dark to show its colours stay under. */
  static final int DARK_LUMA = 64;

  /**
   * True when 99 in 100 of the photograph's pixels have a luma under DARK_LUMA. A colour
   * photograph that dark (a night shot, a face five stops under) may keep its channels within
   * GREY_SPREAD of one another, as a faded colour portrait does, and so pass blackAndWhite: the
   * look's colours would look painted on it all the same, but it is not to be called black and
   * white.
   */
  static boolean tooDark(Bitmap b) {
    return tooDark(sampled(b));
  }

  /** tooDark's test on pixels sampled(b) gave (null: false). */
  static boolean tooDark(int[] px) {
    return px != null && dark(px);
  }

  /** The darkness test of tooDark on the sampled pixels PX. */
  private static boolean dark(int[] px) {
    int[] histogram = new int[256];
    for (int p : px) histogram[luma(p)]++;
    return percentile(histogram, px.length, 99) < DARK_LUMA;
  }

  /** The grey test of blackAndWhite on the sampled pixels PX. */
  private static boolean grey(int[] px) {
    return coloured(px) * 100 <= px.length;
  }

  /** The pixels of PX whose channels lie more than GREY_SPREAD levels apart. */
  private static long coloured(int[] px) {
    long coloured = 0;
    for (int p : px) {
      // The largest and smallest channel by comparisons in place: a face's few thousand pixels
      // run in the interpreter, where each Math.max or Math.min is a call.
      int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
      int hi = r > g ? r : g, lo = r < g ? r : g;
      if (bl > hi) hi = bl;
      if (bl < lo) lo = bl;
      if (hi - lo > GREY_SPREAD) coloured++;
    }
    return coloured;
  }

  /** Chroma (the pixel's distance from grey in the Cb, Cr plane) below which its hue is not read. */
  static final double TONE_FLOOR = 12;
  /** Largest angle, in degrees, between a pixel's hue and the photograph's own that still counts as one hue. */
  static final double TONE_BAND = 20;
  /** How far a pixel's chroma may lie from the mean chroma of the pixels as light as it. */
  static final double TONE_SPREAD = 8;
  /** Percent of the pixels that may lie farther than TONE_SPREAD from the chroma their lightness gives. */
  static final double TONE_STRAY_PERCENT = 5;
  /** Smallest range of lightness, in levels, between the photograph's 5th and 95th percentile. */
  static final int TONE_RANGE = 80;

  /**
   * True for a toned black-and-white photograph (sepia, selenium, a cyanotype, a print tinted by age
   * or by a filter): not grey, but its colour is one hue whose strength follows the lightness.
   * All three hold:
   * <ul>
   * <li>99 in 100 of the pixels whose chroma reaches TONE_FLOOR point within TONE_BAND degrees of
   * the mean chroma of those pixels;
   * <li>no more than TONE_STRAY_PERCENT of all pixels (of those of its hue or too faint to read) lie
   * more than TONE_SPREAD from the mean chroma of such pixels of their lightness (16 bands of 16
   * levels): a print's tone is a function of its lightness, while a colour portrait's lips, eyes
   * and clothes differ in chroma from skin as light;
   * <li>the lightness spans TONE_RANGE levels between its 5th and 95th percentiles: a small colour
   * face on a plain tinted ground, or a colour photograph too dark for its colours to show, is
   * not taken as a print.
   * </ul>
   * Chroma is Cb and Cr without scaling: blue and red less the luma (299 R + 587 G + 114 B) / 1000.
   */
  static boolean toned(Bitmap b) {
    return toned(sampled(b));
  }

  /**
   * toned's test on pixels sampled(b) gave (null: false). The hue and distance tests are worked
   * out in integers where that decides alike: a chroma reaches TONE_FLOOR when cb^2 + cr^2 > 144
   * (no pair of integers has a length of 12 off the axes, where the length is exact); a chroma's
   * angle from the photograph's hue is read once for each (cb, cr) pair met, not once a pixel;
   * and a chroma's distance from its band's mean is compared by squares, with the length itself
   * taken only where the squares lie too close to 64 for their rounding to tell.
   */
  static boolean toned(int[] px) {
    return (judge(px) & TONED) != 0;
  }

  /** judge's verdicts: blackAndWhite, toned and tooDark of the same pixels. */
  static final int GREY = 1, TONED = 2, DARK = 4;

  /**
   * The whole photograph's three tests at once on pixels sampled(b) gave (null: none): GREY when
   * blackAndWhite(px), TONED when toned(px), DARK when tooDark(px). The channels' spread, the luma
   * histogram and the chroma sums the toned test starts from come from one pass over the pixels.
   */
  static int judge(int[] px) {
    return px == null ? 0 : judge(new Bands(px));
  }


  /**
   * judge of the pixels sampled(b) would give (the same pixels, in the same order), read where
   * they lie by the library's passes for an ARGB_8888 bitmap, else a band of rows at a time into
   * one small buffer, again for each pass that needs them: a wide preview's sample held whole is a
   * few megabytes of fresh memory, each page of it cleared by the system and then by the JVM
   * before the first pass reads it.
   */
  static int judge(Bitmap b) {
    if (b.getWidth() <= 0 || b.getHeight() <= 0) return 0;
    return judge(useLibrary && b.getConfig() == Bitmap.Config.ARGB_8888 ? new Library(b) : new Bands(b));
  }

  /**
   * The three passes over the sampled pixels that judge makes; the verdicts are judge's. A pass
   * reads the pixels in their order and counts as its comment says.
   */
  private abstract static class Passes {
    /** How many pixels in all. */
    final int n;

    Passes(int n) {
      this.n = n;
    }

    /**
     * histogram[luma] of every pixel; sums[0] the pixels whose channels lie more than GREY_SPREAD
     * apart, sums[1] and sums[2] the Cb and Cr of those whose chroma's square passes floor2.
     */
    abstract void first(int floor2, int[] histogram, long[] sums);

    /**
     * Each chroma pair's verdict (verdict[(cb + 255) * 511 + cr + 255], 0 until its first pixel):
     * ASTRAY when astray(cb, cr, hue, band), else KEPT, with READ when its square passes floor2.
     * tally[0] the astray pixels, tally[1] the others read; bands[k], bands[16 + k], bands[32 + k]
     * the count, Cb sum and Cr sum of the pixels not astray of luma band k. Returns the verdicts
     * (511 x 511), or null as soon as more than 1 in 100 of all pixels are astray (the counts then
     * partial).
     */
    abstract byte[] hues(double hue, double band, int floor2, long[] tally, long[] bands);

    /**
     * The pixels not astray whose chroma lies farther than TONE_SPREAD from their band's mean, by
     * the distance's square d2: past above at once, from below to above by Math.hypot's length.
     */
    abstract long apart(byte[] verdict, double[] meanB, double[] meanR, double above, double below);
  }

  /** The sampled pixels, whole or a band of rows at a time, read in Java. */
  private static final class Bands extends Passes {
    /** Pixels a band holds at most (256 KiB, read again while still in the processor's cache). */
    static final int PIXELS = 1 << 16;
    private final Bitmap bitmap;
    /** The sampled rows' width, their count, the bitmap's rows between two, the rows of a band. */
    private final int w, rows, step, per;
    /** The pixels of the band last read. */
    final int[] px;
    /** How many bands. */
    final int count;

    Bands(int[] whole) {
      super(whole.length);
      bitmap = null;
      w = rows = step = per = 0;
      px = whole;
      count = 1;
    }

    Bands(Bitmap b) {
      super(sampledRows(b) * b.getWidth());
      bitmap = b;
      w = b.getWidth();
      step = sampledStep(b);
      rows = sampledRows(b);
      per = Math.max(1, Math.min(rows, PIXELS / w));
      px = new int[per * w];
      count = (rows + per - 1) / per;
    }

    /** Reads band k into px; the count of its pixels. */
    int read(int k) {
      if (bitmap == null) return n;
      final int first = k * per, last = Math.min(rows, first + per);
      for (int r = first; r < last; ++r) bitmap.getPixels(px, (r - first) * w, w, 0, r * step, w, 1);
      return (last - first) * w;
    }

    @Override
    void first(int floor2, int[] histogram, long[] sums) {
      long coloured = 0, sumB = 0, sumR = 0;
      for (int j = 0; j < count; ++j) for (int i = 0, m = read(j); i < m; ++i) {
        final int p = px[i];
        // luma(p) written out: the quick compiler does not take in a call this long.
        int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        int y = (int) ((299 * r + 587 * g + 114 * b) * 4294968L >>> 32), cb = b - y, cr = r - y;
        int hi = r > g ? r : g, lo = r < g ? r : g;
        if (b > hi) hi = b;
        if (b < lo) lo = b;
        if (hi - lo > GREY_SPREAD) ++coloured;
        if (cb * cb + cr * cr > floor2) {
          sumB += cb;
          sumR += cr;
        }
        histogram[y]++;
      }
      sums[0] = coloured;
      sums[1] = sumB;
      sums[2] = sumR;
    }

    @Override
    byte[] hues(double hue, double band, int floor2, long[] tally, long[] bands) {
      byte[] verdict = new byte[511 * 511];
      long read = 0, astray = 0;
      for (int j = 0; j < count; ++j) for (int i = 0, m = read(j); i < m; ++i) {
        final int p = px[i];
        int r = (p >> 16) & 0xFF, b = p & 0xFF;
        int y = (int) ((299 * r + 587 * ((p >> 8) & 0xFF) + 114 * b) * 4294968L >>> 32), cb = b - y, cr = r - y;
        int at = (cb + 255) * 511 + cr + 255, v = verdict[at];
        if (v == 0)
          verdict[at] = (byte) (v = astray(cb, cr, hue, band) ? ASTRAY : cb * cb + cr * cr > floor2 ? KEPT | READ : KEPT);
        if (v == ASTRAY) {
          if (++astray * 100 > n) return null;
          continue;
        }
        if (v != KEPT) ++read;
        bands[y >> 4]++;
        bands[16 + (y >> 4)] += cb;
        bands[32 + (y >> 4)] += cr;
      }
      tally[0] = astray;
      tally[1] = read;
      return verdict;
    }

    @Override
    long apart(byte[] verdict, double[] meanB, double[] meanR, double above, double below) {
      long apart = 0;
      for (int j = 0; j < count; ++j) for (int i = 0, m = read(j); i < m; ++i) {
        final int p = px[i];
        int r = (p >> 16) & 0xFF, b = p & 0xFF;
        int y = (int) ((299 * r + 587 * ((p >> 8) & 0xFF) + 114 * b) * 4294968L >>> 32), cb = b - y, cr = r - y, k = y >> 4;
        if (verdict[(cb + 255) * 511 + cr + 255] == ASTRAY) continue;
        double db = cb - meanB[k], dr = cr - meanR[k], d2 = db * db + dr * dr;
        if (d2 > above || (d2 >= below && Math.hypot(db, dr) > TONE_SPREAD)) ++apart;
      }
      return apart;
    }
  }

  /**
   * The sampled pixels of an ARGB_8888 bitmap read by the library where they lie (the passes in
   * the JVM run mostly in its interpreter: about 40 ms of a small photo's run). A chroma pair's hue
   * and a length near the spread's limit are asked of astray and Math.hypot, as in Java.
   */
  private static final class Library extends Passes {
    private final Bitmap bitmap;
    private final int step;

    Library(Bitmap b) {
      super(sampledRows(b) * b.getWidth());
      bitmap = b;
      step = sampledStep(b);
    }

    @Override
    void first(int floor2, int[] histogram, long[] sums) {
      if (nativeFirst(bitmap, 0, 0, bitmap.getWidth(), bitmap.getHeight(), step, GREY_SPREAD, floor2, histogram, sums) != 0)
        throw new IllegalStateException("the library did not read the bitmap's pixels");
    }

    @Override
    byte[] hues(double hue, double band, int floor2, long[] tally, long[] bands) {
      return nativeHues(bitmap, step, hue, band, floor2, n, tally, bands);
    }

    @Override
    long apart(byte[] verdict, double[] meanB, double[] meanR, double above, double below) {
      final long r = nativeApart(bitmap, step, verdict, meanB, meanR, above, below, TONE_SPREAD);
      if (r < 0) throw new IllegalStateException("the library did not read the bitmap's pixels");
      return r;
    }
  }

  /** The rows between two sampled rows of the bitmap, and how many rows are sampled (as sampled(b)). */
  private static int sampledStep(Bitmap b) {
    return Math.max(1, b.getHeight() / 512);
  }

  private static int sampledRows(Bitmap b) {
    final int step = sampledStep(b);
    return (b.getHeight() + step - 1) / step;
  }

  /** Whether the library's passes are there (its native methods linked); else the Java ones run. */
  static final boolean LIBRARY = libraryPasses();
  /** Whether the library's passes are used where they are there (the tests compare both roads). */
  static boolean useLibrary = LIBRARY;

  private static boolean libraryPasses() {
    try {
      // A bitmap's pixels come from the library when it is loaded (android.graphics loads it).
      Bitmap probe = Bitmap.createBitmap(1, 1, Bitmap.Config.ARGB_8888);
      return nativeFirst(probe, 0, 0, 1, 1, 1, GREY_SPREAD, 144, new int[256], new long[3]) == 0;
    } catch (UnsatisfiedLinkError e) {
      return false;
    }
  }

  /**
   * The first pass (Passes.first) over the pixels of BOX (left, top, right, bottom, inclusive)
   * clipped to the bitmap, its rows sampled as sampled(b, box) samples them, read by the library:
   * the count of pixels read, 0 for a box with no pixel on the bitmap, or -1 where the library's
   * passes are not used (the caller reads the pixels itself). A face's middle is a few hundred
   * thousand pixels of a large preview, read in the JVM's interpreter at the start of a run.
   */
  static long firstInBox(Bitmap b, int[] box, int[] histogram, long[] sums) {
    if (!useLibrary || b.getConfig() != Bitmap.Config.ARGB_8888) return -1;
    final int x0 = Math.max(0, box[0]), y0 = Math.max(0, box[1]);
    final int w = Math.min(b.getWidth() - 1, box[2]) - x0 + 1, h = Math.min(b.getHeight() - 1, box[3]) - y0 + 1;
    if (w <= 0 || h <= 0) return 0;
    final int step = Math.max(1, h / 512);
    if (nativeFirst(b, x0, y0, w, h, step, GREY_SPREAD, (int) (TONE_FLOOR * TONE_FLOOR), histogram, sums) != 0)
      throw new IllegalStateException("the library did not read the bitmap's pixels");
    return (long) ((h + step - 1) / step) * w;
  }

  private static native int nativeFirst(Bitmap b, int x0, int y0, int w, int h, int step, int spread, int floor2,
      int[] histogram, long[] sums);

  /**
   * The library's hue pass. It keeps the verdicts in a table of its own, of which only the pages
   * of the pairs met are touched (a Java array's quarter megabyte, cleared by the JVM, and the
   * library's copy of it took about 2 ms of fresh pages), and hands them over only when the pass
   * went through. Throws IllegalStateException when it cannot read the bitmap.
   */
  private static native byte[] nativeHues(Bitmap b, int step, double hue, double band, int floor2, long n,
      long[] tally, long[] bands);

  private static native long nativeApart(Bitmap b, int step, byte[] verdict, double[] meanB, double[] meanR,
      double above, double below, double spread);

  /** A chroma pair's verdicts in judge's table (0: not yet read). */
  static final int KEPT = 1, READ = 2, ASTRAY = 4;

  private static int judge(Passes s) {
    final int n = s.n;
    final int floor2 = (int) (TONE_FLOOR * TONE_FLOOR);
    int[] histogram = new int[256];
    long[] sums = new long[3];
    s.first(floor2, histogram, sums);
    final long coloured = sums[0], sumB = sums[1], sumR = sums[2];
    final int dark = percentile(histogram, n, 99) < DARK_LUMA ? DARK : 0;
    if (coloured * 100 <= n) return GREY | dark;
    // The toned test: two more passes over the pixels, each reading them again and working out a
    // pixel's luma and chroma again (cheaper than holding them: a wide preview's rows hold a few
    // million pixels).
    // The lightness range.
    int low = percentile(histogram, n, 5), high = percentile(histogram, n, 95);
    if (high - low < TONE_RANGE) return dark;
    // One hue; and the chroma each lightness band gives, from the pixels of the photo's hue or too
    // faint to read (a small colour spot, counted as astray, does not move it). Each chroma pair's
    // verdict is kept: 0 not yet read, ASTRAY, or of the hue (KEPT, with READ when strong enough to
    // read, too faint otherwise).
    final double hue = Math.atan2(sumR, sumB), band = Math.toRadians(TONE_BAND);
    long[] tally = new long[2];
    long[] bands = new long[48];
    // The pixels read, astray ones included, are at most all of them: past 1 in 100 of all, the
    // hue test has failed whatever the rest hold (a colour photograph, most often).
    final byte[] verdict = s.hues(hue, band, floor2, tally, bands);
    if (verdict == null) return dark;
    final long astray = tally[0], read = tally[1] + astray;
    if (read == 0 || astray * 100 > read) return dark;
    // Strength following lightness: each band's mean chroma, divided once.
    double[] meanB = new double[16], meanR = new double[16];
    for (int k = 0; k < 16; ++k) {
      meanB[k] = (double) bands[16 + k] / bands[k];
      meanR[k] = (double) bands[32 + k] / bands[k];
    }
    final double spread2 = TONE_SPREAD * TONE_SPREAD;
    final double above = spread2 * (1 + 1e-9), below = spread2 * (1 - 1e-9);
    final long apart = s.apart(verdict, meanB, meanR, above, below);
    return (apart * 100 <= TONE_STRAY_PERCENT * n ? TONED : 0) | dark;
  }

  /** The luma of 0xRRGGBB, (299 R + 587 G + 114 B) / 1000. */
  static int luma(int p) {
    // The division by 1000 as a multiplication and a shift: 2^32 / 1000 rounded up is exact for
    // every sum up to 255000 (the error stays under 0.00005 of a level).
    return (int) ((299 * ((p >> 16) & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF)) * 4294968L >>> 32);
  }

  /** True for chroma (cb, cr) strong enough to read whose hue lies more than band from hue. */
  private static boolean astray(int cb, int cr, double hue, double band) {
    if (cb * cb + cr * cr <= TONE_FLOOR * TONE_FLOOR) return false;
    double d = Math.abs(Math.atan2(cr, cb) - hue);
    if (d > Math.PI) d = 2 * Math.PI - d;
    return d > band;
  }

  /** The lowest level at or below which at least pct percent of the n counted pixels lie. */
  private static int percentile(int[] histogram, int n, int pct) {
    long seen = 0;
    for (int v = 0; v < histogram.length; ++v) {
      seen += histogram[v];
      if (seen * 100 >= (long) pct * n) return v;
    }
    return histogram.length - 1;
  }

  /**
   * The pixels the rules read: every pixel of every row up to about 512 rows (a preview holds a
   * few million at most), or null for an empty bitmap. judge(b) reads the same rows a band at a
   * time for the three tests on the whole photograph (blackAndWhite, toned, tooDark).
   */
  static int[] sampled(Bitmap b) {
    return sampled(b, new int[] {0, 0, b.getWidth() - 1, b.getHeight() - 1});
  }

  /** The pixels the rules read in BOX (left, top, right, bottom, inclusive) clipped to the bitmap, as sampled(b). */
  private static int[] sampled(Bitmap b, int[] box) {
    final int x0 = Math.max(0, box[0]), y0 = Math.max(0, box[1]);
    final int w = Math.min(b.getWidth() - 1, box[2]) - x0 + 1, h = Math.min(b.getHeight() - 1, box[3]) - y0 + 1;
    if (w <= 0 || h <= 0) return null;
    final int step = Math.max(1, h / 512);
    final int rows = (h + step - 1) / step;
    int[] px = new int[rows * w];
    for (int y = 0, k = 0; y < h; y += step, ++k) b.getPixels(px, k * w, w, x0, y0 + y, w, 1);
    return px;
  }

  /**
   * The look with the sections that would put colour on a black-and-white photograph switched off
   * (Enable=0, the section's other lines kept): makeup with a colour beyond GREY_SPREAD between its
   * channels, contact lenses (their template is a coloured picture) and the whitening. Each section
   * switched off is named in leftOut with its reason. Lines are read as the library reads them: a
   * section runs from a line that begins with "[" to the next (its name compared ignoring case), a
   * key counts at the very start of its line.
   */
  static String withoutColours(String look, List<String> leftOut) {
    String[] lines = look.split("\n", -1);
    StringBuilder kept = new StringBuilder();
    int i = 0;
    // Lines before the first header.
    while (i < lines.length && header(lines[i]) == null) kept.append(lines[i++]).append('\n');
    while (i < lines.length) {
      String name = header(lines[i]);
      int end = i + 1;
      while (end < lines.length && header(lines[end]) == null) ++end;
      List<String> section = java.util.Arrays.asList(lines).subList(i + 1, end);
      String why = colourOf(name, section);
      kept.append(lines[i]).append('\n');
      if (why != null && enabled(section)) {
        leftOut.add(name + " (" + why + ")");
        kept.append("Enable=0\n");
        for (String line : section)
          if (!line.startsWith("Enable=")) kept.append(line).append('\n');
      } else {
        for (String line : section) kept.append(line).append('\n');
      }
      i = end;
    }
    // The split gave one more (empty) piece after the text's last line break.
    kept.setLength(kept.length() - 1);
    return kept.toString();
  }

  /**
   * The section name of a line that begins with "[" (its first word without the brackets), or null
   * for any other line. The library ends a section at every such line, a known header or not.
   */
  static String header(String line) {
    if (!line.startsWith("[")) return null;
    // The first word ends at a space, a tab or a CR: found by a scan of the characters, since a
    // pattern's first use in a run loads and links the regular-expression classes (20 to 30 ms of
    // processor time, where every look's headers are read before any work).
    int end = 1;
    while (end < line.length() && line.charAt(end) != ' ' && line.charAt(end) != '\t' && line.charAt(end) != '\r') ++end;
    String word = line.substring(1, end);
    return word.endsWith("]") ? word.substring(0, word.length() - 1) : word;
  }

  /** The sections whose colour keys the library reads. */
  private static final List<String> COLOURED =
      List.of("blush", "lipstick", "eyebrown", "iris", "eyelash", "eyeliner", "eyeshadow");

  /** Why a section would colour the photograph, or null when it would not. */
  private static String colourOf(String section, List<String> lines) {
    if (section.equalsIgnoreCase("ContactLens")) return "coloured lenses";
    // Whitening also pulls the skin's colour towards a warm skin tone, whatever its level.
    if (section.equalsIgnoreCase("SkinWhiten")) return "it warms the skin's colour";
    if (!COLOURED.contains(section.toLowerCase(java.util.Locale.ROOT))) return null;
    for (String line : lines) {
      int eq = line.indexOf("=#");
      if (eq < 0) continue;
      String key = line.substring(0, eq);
      if (!key.equals("Color") && !key.matches("Color_[0-3]")) continue;
      java.util.regex.Matcher hex = java.util.regex.Pattern.compile("[0-9A-Fa-f]{1,8}").matcher(line);
      if (!hex.find(eq + 2) || hex.start() != eq + 2) continue;
      int rgb = (int) Long.parseLong(hex.group(), 16);  // at most 8 digits: no overflow
      int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
      if (Math.max(r, Math.max(g, b)) - Math.min(r, Math.min(g, b)) > GREY_SPREAD)
        return "colour #" + String.format("%06x", rgb & 0xFFFFFF);
    }
    return null;
  }

  /** False for a section whose last Enable line says 0; any other is taken as asked. */
  static boolean enabled(List<String> lines) {
    boolean on = true;
    for (String line : lines) {
      java.util.regex.Matcher m = java.util.regex.Pattern.compile("Enable=([+-]?[0-9]+)").matcher(line);
      if (m.lookingAt()) on = !m.group(1).replaceFirst("^[+-]?0*", "").isEmpty();
    }
    return on;
  }
}
