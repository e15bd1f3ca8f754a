package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import java.util.ArrayList;
import java.util.List;

/**
 * Black-and-white photographs and the look's colours: what counts as black and white (grey, toned
 * with channels up to 16 levels apart, a few coloured pixels, not a colour portrait), what counts
 * as too dark to show colours (99 in 100 pixels under level 64), what counts
 * as a toned print (sepia, cyanotype, a small colour spot; not a warm colour portrait of one hue,
 * nor a small colour face on a plain tinted ground), and the
 * look's text with its colours switched off, read as the library reads it (headers in any case,
 * lines ending in CR, a section without an Enable line, one already off, a grey colour, a key not
 * at the start of its line, a line beginning with "[" that names no known section). A preview
 * larger than the band the photograph's tests read at a time gets the verdicts of its whole sample.
 * Arguments: none.
 */
public final class MonochromeTest {
  private static final AppCheck c = new AppCheck();

  /** A w x h bitmap whose pixel (x, y) is f(x, y) as 0xRRGGBB. */
  private static Bitmap picture(int w, int h, java.util.function.IntBinaryOperator f) {
    Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    int[] row = new int[w];
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) row[x] = 0xFF000000 | f.applyAsInt(x, y);
      b.setPixels(row, 0, w, 0, y, w, 1);
    }
    return b;
  }

  private static int grey(int x, int y) {
    return ((x * 7 + y * 3) & 255) * 0x010101;
  }

  /** A lightness from 0 to 254 across the picture, as a print's tones from shadow to highlight. */
  private static int level(int x, int y) {
    return (x * 3 + y) % 255;
  }

  /** Grey level v with its channels scaled by r, g and b (a toner's colour), clipped to 255. */
  private static int tint(int v, double r, double g, double b) {
    return Math.min(255, (int) (v * r)) << 16 | Math.min(255, (int) (v * g)) << 8 | Math.min(255, (int) (v * b));
  }

  /** judge's verdicts as the three tests give them one by one. */
  private static int judgedOneByOne(int[] px) {
    return (Monochrome.blackAndWhite(px) ? Monochrome.GREY : 0) | (tonedByTheRule(px) ? Monochrome.TONED : 0)
        | (Monochrome.tooDark(px) ? Monochrome.DARK : 0);
  }

  /** The colour of luma y (near enough) with blue and red y + cb and y + cr, clipped to 0..255. */
  private static int rgbOf(int y, int cb, int cr) {
    final int b = Math.max(0, Math.min(255, y + cb)), r = Math.max(0, Math.min(255, y + cr));
    final int g = Math.max(0, Math.min(255, (1000 * y - 299 * r - 114 * b) / 587));
    return r << 16 | g << 8 | b;
  }

  /** What f gives with the Java passes alone (the library's are compared with them). */
  private static <T> T inJava(java.util.function.Supplier<T> f) {
    Monochrome.useLibrary = false;
    try {
      return f.get();
    } finally {
      Monochrome.useLibrary = Monochrome.LIBRARY;
    }
  }

  /** A colour whose luma lies in luma band `band` (16 levels each) with chroma exactly (cb, cr). */
  private static int exactly(int band, int cb, int cr) {
    for (int y = 16 * band; y < 16 * band + 16; ++y)
      for (int g = 0; g < 256; ++g) {
        final int r = y + cr, b = y + cb;
        if (r < 0 || r > 255 || b < 0 || b > 255) continue;
        final int rgb = r << 16 | g << 8 | b;
        if (Monochrome.luma(rgb) == y) return rgb;
      }
    throw new IllegalArgumentException("no colour of chroma (" + cb + ", " + cr + ") in luma band " + band);
  }

  /**
   * A w x h print: a lightness gradient toned towards a random hue with a strength that follows
   * the lightness, noise of up to a few levels in its chroma, and a random share of spots of each
   * kind that sits on an edge of the toned test.
   */
  private static int[] randomPrint(java.util.Random random, int w, int h) {
    final double hue = random.nextDouble() * 2 * Math.PI, strength = 0.05 + random.nextDouble() * 0.15;
    final int noise = random.nextInt(4);
    // Shares around the test's own limits: 1 in 100 read pixels astray, 5 in 100 apart.
    final double hueShare = random.nextDouble() * 0.02, spreadShare = random.nextDouble() * 0.14,
        floorShare = random.nextDouble() * 0.04;
    int[] px = new int[w * h];
    for (int k = 0; k < px.length; ++k) {
      final int y = 10 + (k % w * 235 / w + k / w * 7) % 236;
      double len = y * strength, angle = hue;
      final double roll = random.nextDouble();
      if (roll < hueShare) angle += (random.nextBoolean() ? 1 : -1) * Math.toRadians(Monochrome.TONE_BAND
          + random.nextGaussian() * 2);
      else if (roll < hueShare + spreadShare)
        len += (random.nextBoolean() ? 1 : -1) * (Monochrome.TONE_SPREAD + random.nextGaussian() * 0.7);
      else if (roll < hueShare + spreadShare + floorShare) len = Monochrome.TONE_FLOOR + random.nextGaussian();
      final int cb = (int) Math.round(len * Math.cos(angle)) + (noise > 0 ? random.nextInt(2 * noise + 1) - noise : 0);
      final int cr = (int) Math.round(len * Math.sin(angle)) + (noise > 0 ? random.nextInt(2 * noise + 1) - noise : 0);
      px[k] = rgbOf(y, cb, cr);
    }
    return px;
  }

  /**
   * The toned test as its rule reads, in floating point: lengths by Math.hypot, hues by Math.atan2,
   * every band mean divided where it is used.
   */
  private static boolean tonedByTheRule(int[] px) {
    long coloured = 0;
    for (int p : px) {
      int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (Math.max(r, Math.max(g, b)) - Math.min(r, Math.min(g, b)) > Monochrome.GREY_SPREAD) coloured++;
    }
    if (coloured * 100 <= px.length) return false;
    final int n = px.length;
    double sumB = 0, sumR = 0;
    int[] histogram = new int[256];
    for (int p : px) {
      int y = lumaByTheRule(p), cb = (p & 0xFF) - y, cr = ((p >> 16) & 0xFF) - y;
      if (Math.hypot(cb, cr) > Monochrome.TONE_FLOOR) {
        sumB += cb;
        sumR += cr;
      }
      histogram[y]++;
    }
    if (percentileByTheRule(histogram, n, 95) - percentileByTheRule(histogram, n, 5) < Monochrome.TONE_RANGE) return false;
    final double hue = Math.atan2(sumR, sumB), band = Math.toRadians(Monochrome.TONE_BAND);
    long read = 0, astray = 0;
    long[] bandCount = new long[16];
    double[] bandB = new double[16], bandR = new double[16];
    for (int p : px) {
      int y = lumaByTheRule(p), cb = (p & 0xFF) - y, cr = ((p >> 16) & 0xFF) - y;
      if (astrayByTheRule(cb, cr, hue, band)) {
        ++astray;
        continue;
      }
      if (Math.hypot(cb, cr) > Monochrome.TONE_FLOOR) ++read;
      bandCount[y >> 4]++;
      bandB[y >> 4] += cb;
      bandR[y >> 4] += cr;
    }
    read += astray;
    if (read == 0 || astray * 100 > read) return false;
    long apart = 0;
    for (int p : px) {
      int y = lumaByTheRule(p), cb = (p & 0xFF) - y, cr = ((p >> 16) & 0xFF) - y, k = y >> 4;
      if (astrayByTheRule(cb, cr, hue, band)) continue;
      if (Math.hypot(cb - bandB[k] / bandCount[k], cr - bandR[k] / bandCount[k]) > Monochrome.TONE_SPREAD) ++apart;
    }
    return apart * 100 <= Monochrome.TONE_STRAY_PERCENT * n;
  }

  private static int lumaByTheRule(int p) {
    return (299 * ((p >> 16) & 0xFF) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF)) / 1000;
  }

  private static boolean astrayByTheRule(int cb, int cr, double hue, double band) {
    if (Math.hypot(cb, cr) <= Monochrome.TONE_FLOOR) return false;
    double d = Math.abs(Math.atan2(cr, cb) - hue);
    if (d > Math.PI) d = 2 * Math.PI - d;
    return d > band;
  }

  private static int percentileByTheRule(int[] histogram, int n, int pct) {
    long seen = 0;
    for (int v = 0; v < histogram.length; ++v) {
      seen += histogram[v];
      if (seen * 100 >= (long) pct * n) return v;
    }
    return histogram.length - 1;
  }

  public static void main(String[] args) {
    final int w = 300, h = 200;
    // {picture, black and white}
    Object[][] pictures = {
        {"grey", picture(w, h, MonochromeTest::grey), true},
        {"toned warm, channels 16 apart",
         picture(w, h, (x, y) -> {
           int v = 8 + ((x + y) % 240);
           return ((v + 8) << 16) | (v << 8) | (v - 8);
         }), true},
        {"toned, channels 17 apart", picture(w, h, (x, y) -> (120 << 16) | (111 << 8) | 103), false},
        {"grey with every 200th pixel red",
         picture(w, h, (x, y) -> (y * w + x) % 200 == 0 ? 0xE03020 : grey(x, y)), true},
        {"grey with every 50th pixel red",
         picture(w, h, (x, y) -> (y * w + x) % 50 == 0 ? 0xE03020 : grey(x, y)), false},
        {"a faded colour portrait's tones",
         picture(w, h, (x, y) -> x < w / 3 ? 0x8C7A70 : x < 2 * w / 3 ? 0x6E6A66 : 0x5A5F68), false},
        // Taller than the rows read (every h / 512-th): a colour band still seen.
        {"tall grey with a colour band",
         picture(40, 3000, (x, y) -> y >= 1500 && y < 1560 ? 0x3060C0 : grey(x, y)), false},
    };
    for (Object[] p : pictures) {
      c.check(Monochrome.blackAndWhite((Bitmap) p[1]) == (Boolean) p[2], p[0] + ": black and white " + p[2]);
      int[] px = Monochrome.sampled((Bitmap) p[1]);
      c.check(Monochrome.judge(px) == judgedOneByOne(px), p[0] + ": the three tests at once");
    }

    // A face's box: the tests on the box's pixels alone, clipped to the picture. A gallery of a
    // colour tile (left half) and a grey one (right half), dark at the bottom right; {left, top,
    // right, bottom, black and white, too dark}.
    Bitmap gallery = picture(w, h, (x, y) -> x < w / 2 ? 0xC08070 + (x + y) % 8 : y < h / 2 ? grey(x, y)
        : ((x + y) % 40) * 0x010101);
    int[][] boxes = {
        {160, 20, 290, 90, 1, 0},     // inside the grey tile
        {10, 20, 140, 90, 0, 0},      // inside the colour tile
        {140, 20, 290, 90, 0, 0},     // across both: 10 of its 151 columns in colour
        {148, 20, 290, 90, 0, 0},     // 2 of its 143 columns in colour: more than 1 pixel in 100
        {149, 20, 290, 90, 1, 0},     // 1 of its 142 columns in colour: fewer
        {200, 150, 340, 260, 1, 1},   // the dark corner, past the picture's edges (clipped)
        {400, 10, 500, 90, 0, 0},     // no pixel on the picture
    };
    for (int[] b : boxes) {
      String name = "box " + b[0] + "," + b[1] + " to " + b[2] + "," + b[3];
      c.check(Monochrome.blackAndWhite(gallery, b) == (b[4] == 1), name + ": black and white " + (b[4] == 1));
      c.check(Monochrome.tooDark(gallery, b) == (b[5] == 1), name + ": too dark " + (b[5] == 1));
    }
    c.check(!Monochrome.blackAndWhite(gallery), "the gallery as a whole: not black and white");

    // A face's middle, 100 columns wide: grey with its first COLUMNS columns coloured, either as the
    // JPEG decoder's fringe beside a coloured mark (channels about 20 levels apart, the luma kept)
    // or as skin. Up to 10 columns in 100 it is a grey face; a colour face's middle shows more.
    // {columns, fringe (1) or skin (0), grey face}.
    int[][] middles = {{0, 1, 1}, {4, 1, 1}, {10, 1, 1}, {11, 1, 0}, {28, 0, 0}, {100, 0, 0}};
    for (int[] m : middles) {
      Bitmap face = picture(100, 80, (x, y) -> {
        final int v = 60 + (x * 5 + y * 3) % 120;
        if (x >= m[0]) return v * 0x010101;
        return m[1] == 1 ? (v - 14) << 16 | (v + 6) << 8 | (v + 6) : tint(v, 1.3, 1.0, 0.8);
      });
      final int[] all = {0, 0, 99, 79};
      String name = "a face's middle with " + m[0] + " of 100 columns coloured (" + (m[1] == 1 ? "fringe" : "skin") + ")";
      c.check(Monochrome.greyFace(face, all) == (m[2] == 1), name + ": a grey face " + (m[2] == 1));
      // The photograph's rule takes any of them for colour.
      if (m[0] > 0) c.check(!Monochrome.blackAndWhite(face, all), name + ": not grey by the photograph's rule");
    }
    c.check(!Monochrome.greyFace(gallery, new int[] {400, 10, 500, 90}), "a face's middle off the picture: not grey");

    // {picture, too dark to show its colours}: 99 in 100 pixels darker than level 64.
    Object[][] darks = {
        {"a faded colour portrait's tones five stops under",
         picture(w, h, (x, y) -> x < w / 3 ? 0x1C1816 : x < 2 * w / 3 ? 0x161514 : 0x121315), true},
        {"dark grey up to level 63", picture(w, h, (x, y) -> ((x + y) % 64) * 0x010101), true},
        {"dark grey, every 50th pixel at level 64",
         picture(w, h, (x, y) -> (y * w + x) % 50 == 0 ? 0x404040 : 0x202020), false},
        {"dark grey, every 200th pixel white",
         picture(w, h, (x, y) -> (y * w + x) % 200 == 0 ? 0xFFFFFF : 0x202020), true},
        {"grey", picture(w, h, MonochromeTest::grey), false},
    };
    for (Object[] p : darks) {
      c.check(Monochrome.tooDark((Bitmap) p[1]) == (Boolean) p[2], p[0] + ": too dark " + p[2]);
      int[] px = Monochrome.sampled((Bitmap) p[1]);
      c.check(Monochrome.judge(px) == judgedOneByOne(px), p[0] + ": the three tests at once");
    }
    c.check(Monochrome.blackAndWhite((Bitmap) darks[0][1]), "a faded colour portrait five stops under: grey by its channels");

    // {picture, toned}: prints of one hue whose strength follows the lightness, and colour pictures
    // that a single test of the hue alone would take for one.
    Object[][] tones = {
        {"sepia", picture(w, h, (x, y) -> tint(level(x, y), 1.12, 1.0, 0.8)), true},
        {"cyanotype blue", picture(w, h, (x, y) -> tint(level(x, y), 0.62, 0.86, 1.18)), true},
        {"sepia with every 200th pixel red",
         picture(w, h, (x, y) -> (y * w + x) % 200 == 0 ? 0xD02030 : tint(level(x, y), 1.12, 1.0, 0.8)), true},
        {"sepia with every 50th pixel red",
         picture(w, h, (x, y) -> (y * w + x) % 50 == 0 ? 0xD02030 : tint(level(x, y), 1.12, 1.0, 0.8)), false},
        // A warm portrait: skin on the left, lips and a rust jumper on the right, all of the skin's
        // hue but twice as strong at the same lightness.
        {"warm colour portrait of one hue",
         picture(w, h, (x, y) -> x < w / 2 ? tint(level(x, y), 1.12, 1.0, 0.8) : tint(level(x, y), 1.24, 1.0, 0.6)),
         false},
        // A small colour face on a plain sepia ground: the ground's lightness spans a few levels.
        {"small colour face on a plain tinted ground",
         picture(w, h, (x, y) -> x >= 140 && x < 156 && y >= 90 && y < 106 ? 0xD08070
             : tint(120 + (x + y) % 12, 1.12, 1.0, 0.8)), false},
        {"colour portrait's tones", picture(w, h, (x, y) -> (x / 20 + y / 20) % 3 == 0 ? 0xC08070
             : (x / 20 + y / 20) % 3 == 1 ? 0x3050A0 : 0x60A050), false},
        {"grey", picture(w, h, MonochromeTest::grey), false},
    };
    for (Object[] p : tones) {
      c.check(Monochrome.toned((Bitmap) p[1]) == (Boolean) p[2], p[0] + ": toned " + p[2]);
      int[] px = Monochrome.sampled((Bitmap) p[1]);
      c.check(Monochrome.judge(px) == judgedOneByOne(px), p[0] + ": the three tests at once");
      // Toned prints are not grey: the look's colours are left out by the one test or the other.
      if ((Boolean) p[2]) c.check(!Monochrome.blackAndWhite((Bitmap) p[1]), p[0] + ": not grey");
    }

    // A preview larger than the band judge(b) reads at a time (every other row of 1500 read, 65 of
    // those rows a band, the last band 35 rows): the verdicts of the whole sample held at once,
    // with what decides each in the rows of one band alone (the last, or a few in the middle) and
    // the toned test's passes over every band again. {picture, verdict}.
    final int bw = 1001, bh = 1500;
    Object[][] large = {
        {"grey, colour in the last band's rows",
         picture(bw, bh, (x, y) -> y < 1440 ? grey(x, y) : x % 2 == 0 ? 0xE03020 : 0x3060C0), 0},
        {"dark, light in the last band's rows",
         picture(bw, bh, (x, y) -> y < 1470 ? ((x + y) % 64) * 0x010101 : 0xE0E0E0), Monochrome.GREY},
        {"dark grey throughout", picture(bw, bh, (x, y) -> ((x + y) % 64) * 0x010101),
         Monochrome.GREY | Monochrome.DARK},
        {"sepia", picture(bw, bh, (x, y) -> tint(level(x, y), 1.12, 1.0, 0.8)), Monochrome.TONED},
        {"sepia, red spots in the rows of two bands",
         picture(bw, bh, (x, y) -> y >= 700 && y < 960 && x % 10 == 0 ? 0xD02030 : tint(level(x, y), 1.12, 1.0, 0.8)), 0},
        {"sepia, stronger in the last band's rows",
         picture(bw, bh, (x, y) -> tint(level(x, y), y < 1400 ? 1.12 : 1.3, 1.0, y < 1400 ? 0.8 : 0.6)), 0},
        {"colour portrait's tones", picture(bw, bh, (x, y) -> (x / 20 + y / 20) % 3 == 0 ? 0xC08070
             : (x / 20 + y / 20) % 3 == 1 ? 0x3050A0 : 0x60A050), 0},
    };
    for (Object[] p : large) {
      final int whole = Monochrome.judge(Monochrome.sampled((Bitmap) p[1])), bands = Monochrome.judge((Bitmap) p[1]);
      c.check(bands == whole, p[0] + ": read a band at a time " + bands + ", held whole " + whole);
      c.check(whole == (Integer) p[2], p[0] + ": verdict " + whole + ", " + p[2] + " expected");
    }

    // The toned test against the rule worked out in floating point (lengths by Math.hypot, hues
    // by Math.atan2), on prints whose pixels sit on the rule's edges: a random hue and strength a
    // print, noise in the chroma, and spots whose hue lies about TONE_BAND from the print's, whose
    // chroma lies about TONE_SPREAD from its band's, or whose length is about TONE_FLOOR. Both
    // verdicts must come up often, or the prints would not test the edges.
    java.util.Random random = new java.util.Random(20261214);
    int agreed = 0, tonedCount = 0;
    final int prints = 400;
    for (int i = 0; i < prints; ++i) {
      int[] px = randomPrint(random, 60 + random.nextInt(90), 40 + random.nextInt(60));
      final boolean expected = tonedByTheRule(px), got = Monochrome.toned(px);
      if (expected == got) ++agreed;
      else c.check(false, "random print " + i + ": toned " + got + ", by the rule " + expected);
      if (expected) ++tonedCount;
      c.check(Monochrome.judge(px) == judgedOneByOne(px), "random print " + i + ": the three tests at once");
    }
    c.check(agreed == prints, agreed + " of " + prints + " random prints judged as the rule judges them");
    c.check(tonedCount > prints / 5 && tonedCount < prints * 4 / 5,
        tonedCount + " of " + prints + " random prints toned: both verdicts come up");
    // Chroma pairs exactly on the floor's length (12, 0), (0, -12) and just past it, on a print of
    // one hue: what the floor reads decides whether the grey spots count as astray.
    for (int[] spot : new int[][] {{12, 0}, {0, -12}, {-12, 0}, {9, 8}, {8, -9}, {0, 13}}) {
      int[] px = new int[120 * 80];
      for (int k = 0; k < px.length; ++k) {
        final int v = 20 + k % 200;
        px[k] = k % 7 == 0 ? rgbOf(120, spot[0], spot[1]) : tint(v, 1.12, 1.0, 0.8);
      }
      c.check(Monochrome.toned(px) == tonedByTheRule(px), "a sepia print with spots of chroma (" + spot[0] + ", "
          + spot[1] + "): judged as the rule judges it");
    }
    // The library's passes over a bitmap against the Java passes on the same pixels: the random
    // prints above drawn as bitmaps, of every height up to past two sampling steps (every row,
    // every other, every third read) and with rows padded past their pixels; a print whose spots
    // lie exactly TONE_SPREAD from their band's mean (the length decides: 8 is not farther than
    // 8); a grey one, a dark one and a colour one. This run has the library: the Java passes
    // alone would compare with themselves.
    c.check(Monochrome.LIBRARY, "the library's passes are linked (the comparisons below need them)");
    random = new java.util.Random(20261215);
    List<Object[]> bitmaps = new ArrayList<>();
    for (int i = 0; i < 120; ++i) {
      final int pw = 40 + random.nextInt(120), ph = 20 + random.nextInt(i % 3 == 0 ? 1600 : 200);
      final int[] px = randomPrint(random, pw, ph);
      final int pad = i % 2 == 0 ? 0 : 4 * (1 + random.nextInt(5));
      Bitmap b = Bitmap.createBitmap(pw, ph, Bitmap.Config.ARGB_8888, 4 * pw + pad);
      int[] row = new int[pw];
      for (int y = 0; y < ph; ++y) {
        for (int x = 0; x < pw; ++x) row[x] = 0xFF000000 | px[y * pw + x];
        b.setPixels(row, 0, pw, 0, y, pw, 1);
      }
      bitmaps.add(new Object[] {"random print " + i + " (" + pw + " x " + ph + ", " + pad + " bytes of padding)", b});
    }
    // Each luma band holds the chroma (-10, 6) and, in 8 of each 100 pixels, that chroma 8 levels
    // farther and nearer along Cb in turn, as many of each: the band's mean stays (-10, 6), and
    // those pixels lie exactly 8 from it.
    bitmaps.add(new Object[] {"a print with spots exactly the spread from their band's mean", picture(200, 150, (x, y) -> {
      final int k = y * 200 + x, band = 2 + (k / 100) % 12, spot = k % 100;
      return exactly(band, spot < 4 ? -2 : spot < 8 ? -18 : -10, 6);
    }), Monochrome.TONED});
    bitmaps.add(new Object[] {"grey", picture(300, 700, MonochromeTest::grey), Monochrome.GREY});
    bitmaps.add(new Object[] {"dark grey", picture(300, 200, (x, y) -> ((x + y) % 64) * 0x010101),
        Monochrome.GREY | Monochrome.DARK});
    bitmaps.add(new Object[] {"colour", picture(300, 200, (x, y) -> (x / 20 + y / 20) % 3 == 0 ? 0xC08070
        : (x / 20 + y / 20) % 3 == 1 ? 0x3050A0 : 0x60A050), 0});
    int[] verdicts = new int[8];
    for (Object[] p : bitmaps) {
      final Bitmap b = (Bitmap) p[1];
      final int library = Monochrome.judge(b), java = inJava(() -> Monochrome.judge(b)),
          whole = Monochrome.judge(Monochrome.sampled(b));
      c.check(library == java && java == whole, p[0] + ": the library's passes " + library + ", Java's " + java
          + ", Java's on the sample held whole " + whole);
      if (p.length > 2) c.check(library == (Integer) p[2], p[0] + ": verdict " + library + ", " + p[2] + " expected");
      verdicts[library]++;
    }
    c.check(verdicts[0] > 10 && verdicts[Monochrome.TONED] > 10, "the random prints judged both toned ("
        + verdicts[Monochrome.TONED] + ") and not (" + verdicts[0] + ")");
    // A face's middle on the same bitmaps, by both roads: grey, too dark and its light, for boxes
    // inside, reaching past each edge, of one pixel, of one row or column, and wholly outside;
    // boxes taller than 512 rows are sampled.
    int boxesRead = 0, greyRead = 0;
    for (Object[] p : bitmaps) {
      final Bitmap b = (Bitmap) p[1];
      final int pw = b.getWidth(), ph = b.getHeight();
      final int[][] table = {{0, 0, pw - 1, ph - 1}, {-5, -7, pw / 2, ph / 2}, {pw / 3, ph / 4, pw + 9, ph + 20},
          {pw / 2, ph / 2, pw / 2, ph / 2}, {1, ph / 3, pw - 2, ph / 3}, {pw / 4, 0, pw / 4, ph - 1}, {pw, 0, pw + 5, ph},
          {-9, -9, -1, -1}, {random.nextInt(pw), random.nextInt(ph), random.nextInt(2 * pw), random.nextInt(2 * ph)}};
      for (int[] box : table) {
        final boolean grey = Monochrome.greyFace(b, box), dark = Monochrome.tooDark(b, box);
        final int light = FaceLight.light(b, box);
        final boolean greyJ = inJava(() -> Monochrome.greyFace(b, box)), darkJ = inJava(() -> Monochrome.tooDark(b, box));
        final int lightJ = inJava(() -> FaceLight.light(b, box));
        c.check(grey == greyJ && dark == darkJ && light == lightJ, p[0] + ", box " + java.util.Arrays.toString(box)
            + ": the library's grey " + grey + ", dark " + dark + ", light " + light + "; Java's " + greyJ + ", " + darkJ
            + ", " + lightJ);
        ++boxesRead;
        if (grey) ++greyRead;
      }
    }
    c.check(greyRead > 10 && greyRead < boxesRead - 10, greyRead + " of " + boxesRead + " boxes grey: both answers come up");

    // The luma as the rule defines it, for every colour.
    boolean lumaExact = true;
    for (int p = 0; p < 1 << 24 && lumaExact; ++p)
      lumaExact = Monochrome.luma(p) == (299 * (p >> 16) + 587 * ((p >> 8) & 0xFF) + 114 * (p & 0xFF)) / 1000;
    c.check(lumaExact, "luma: (299 R + 587 G + 114 B) / 1000 for every colour");

    // {look, what is left of it, the sections named}
    String[][] looks = {
        {"[EyeEnlarger]\nEnable=1\nnIntensity=60\n[Blush]\nEnable=1\nnIntensity=60\nColorNum=1\nColor_0=#e1806d\n"
            + "Template=blush_soft.ini\n",
         "[EyeEnlarger]\nEnable=1\nnIntensity=60\n[Blush]\nEnable=0\nnIntensity=60\nColorNum=1\nColor_0=#e1806d\n"
            + "Template=blush_soft.ini\n", "Blush (colour #e1806d)"},
        // Grey liner kept; a header in any case, lines ending in CR, no line break at the end.
        {"[eyeliner]\r\nEnable=1\r\nColor=#141414\r\n[LIPSTICK]\r\nEnable=1\r\nColor=#b02a48",
         "[eyeliner]\r\nEnable=1\r\nColor=#141414\r\n[LIPSTICK]\r\nEnable=0\nColor=#b02a48", "LIPSTICK (colour #b02a48)"},
        // The second colour of two decides; a colour of fewer digits (#ff00 is green).
        {"[EyeShadow]\nEnable=1\nColor_0=#808080\nColor_1=#ff00\n",
         "[EyeShadow]\nEnable=0\nColor_0=#808080\nColor_1=#ff00\n", "EyeShadow (colour #00ff00)"},
        // Switched off twice: the last Enable line counts.
        {"[Iris]\nEnable=0\nColor=#5f9a55\nEnable=1\n", "[Iris]\nEnable=0\nColor=#5f9a55\n", "Iris (colour #5f9a55)"},
        // Already off, or grey: as it was. A key or a header not at the start of its line is not read.
        {"[Blush]\nEnable=0\nColor_0=#ff0000\n[Iris]\nEnable=1\nColor=#777777\n [Lipstick]\n Color=#ff0000\n",
         "[Blush]\nEnable=0\nColor_0=#ff0000\n[Iris]\nEnable=1\nColor=#777777\n [Lipstick]\n Color=#ff0000\n", ""},
        // Lenses without an Enable line, the whitening: switched off; softening kept. A line
        // beginning with "[" ends a section even when it is no header the library knows.
        {"[ContactLens]\nnIntensity=45\n[SkinWhiten]\nEnable=1\nnIntensity=25\n[SkinSoften]\nEnable=1\n[Note\nColor=#ff0000\n",
         "[ContactLens]\nEnable=0\nnIntensity=45\n[SkinWhiten]\nEnable=0\nnIntensity=25\n[SkinSoften]\nEnable=1\n"
            + "[Note\nColor=#ff0000\n", "ContactLens (coloured lenses), SkinWhiten (it warms the skin's colour)"},
        {"", "", ""},
        {"# no section\nColor=#ff0000", "# no section\nColor=#ff0000", ""},
    };
    for (String[] l : looks) {
      List<String> leftOut = new ArrayList<>();
      String kept = Monochrome.withoutColours(l[0], leftOut);
      String name = l[0].replace("\r", "\\r").replace("\n", "|");
      c.check(kept.equals(l[1]), "look " + name + ": " + kept.replace("\r", "\\r").replace("\n", "|"));
      c.check(String.join(", ", leftOut).equals(l[2]), "look " + name + ": named " + leftOut);
    }

    c.finish();
  }
}
