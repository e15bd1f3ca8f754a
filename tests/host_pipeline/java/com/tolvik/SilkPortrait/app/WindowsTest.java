package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import java.util.List;

/**
 * The bands a screen's plain ground sets apart, which the main command searches beside a portrait
 * (a call's thumbnails below its speaker): a line is plain when each channel keeps within 12
 * levels along it; four plain lines side by side end a band, three do not; a band under 48 lines
 * is not kept; rows and columns alike. The rounds' windows, which hold every face a round takes
 * whole. Arguments: none.
 */
public final class WindowsTest {
  private static final AppCheck c = new AppCheck();

  /** A screen's ground whose channels wander by SPREAD levels along each line. */
  private static int ground(int x, int y, int spread) {
    final int v = 28 + (x + y) % (spread + 1);
    return (v << 16) | (v << 8) | (v + 4);
  }

  /** A scene's pixel: channels far apart from one pixel to the next. */
  private static int scene(int x, int y) {
    return ((x * 37 + y * 11) & 255) << 16 | ((x * 13 + y * 29) & 255) << 8 | ((x * 5 + y * 53) & 255);
  }

  /**
   * A 200 x 400 picture (or 400 x 200 with COLUMNS) of the ground wandering by SPREAD, with
   * scene pixels along the lines [from, to) of each pair of SCENES.
   */
  private static Bitmap screen(boolean columns, int spread, int... scenes) {
    final int w = columns ? 400 : 200, h = columns ? 200 : 400;
    Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    int[] row = new int[w];
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        final int at = columns ? x : y;
        boolean inScene = false;
        for (int k = 0; k + 1 < scenes.length; k += 2) inScene |= at >= scenes[k] && at < scenes[k + 1];
        row[x] = 0xFF000000 | (inScene ? scene(x, y) : ground(x, y, spread));
      }
      b.setPixels(row, 0, w, 0, y, w, 1);
    }
    return b;
  }

  private static String text(List<int[]> bands) {
    StringBuilder s = new StringBuilder();
    for (int[] b : bands) s.append(s.length() == 0 ? "" : " ").append(b[0]).append('-').append(b[1]);
    return s.toString();
  }

  public static void main(String[] args) {
    // {name, spread of the ground, the scene's lines, the bands expected ("from-to", to exclusive)}
    Object[][] cases = {
        {"a speaker and a row of thumbnails", 12, new int[] {20, 180, 240, 300}, "20-180 240-300"},
        {"three plain lines do not end a band", 12, new int[] {20, 100, 103, 200}, "20-200"},
        {"four plain lines do", 12, new int[] {20, 100, 104, 200}, "20-100 104-200"},
        {"a band of 47 lines is not kept, one of 48 is", 12, new int[] {20, 67, 120, 168}, "120-168"},
        {"a band that runs to the picture's end", 12, new int[] {0, 50, 300, 400}, "0-50 300-400"},
        {"a ground wandering by 13 levels is no plain line", 13, new int[] {20, 180, 240, 300}, "0-400"},
        {"no scene at all", 12, new int[] {}, ""},
    };
    for (Object[] k : cases)
      for (boolean columns : new boolean[] {false, true}) {
        String name = k[0] + (columns ? " (columns)" : " (rows)");
        Bitmap b = screen(columns, (Integer) k[1], (int[]) k[2]);
        String got = text(Windows.bands(b, !columns));
        c.check(got.equals(k[3]), name + ": bands " + got + ", expected " + k[3]);
        // Along the other axis every line crosses the scene: one band, the picture's whole length.
        String across = text(Windows.bands(b, columns));
        String whole = ((int[]) k[2]).length == 0 && (Integer) k[1] <= 12 ? "" : "0-200";
        c.check(across.equals(whole), name + ": across, " + across + ", expected " + whole);
      }

    // The plain lines as the library reads them (bands' source) against plain, line by line: the
    // screens above; lines plain but for one pixel 13 levels off in one channel, at the line's
    // start, middle or end, or 12 off (still plain); alpha that varies (not read); rows padded
    // past their pixels; pictures one pixel wide or high; lines of random levels within 11 to 14
    // of one another. This run has the library: the Java reading alone would compare with itself.
    List<Object[]> pictures = new java.util.ArrayList<>();
    for (Object[] k : cases)
      for (boolean columns : new boolean[] {false, true})
        pictures.add(new Object[] {k[0] + (columns ? " (columns)" : " (rows)"), screen(columns, (Integer) k[1], (int[]) k[2])});
    java.util.Random random = new java.util.Random(20261215);
    for (int channel = 0; channel < 3; ++channel)
      for (int off : new int[] {12, 13})
        for (int where : new int[] {0, 1, 2}) {
          final int w = 90 + where, h = 70 + channel, shift = 8 * (2 - channel), o = off, wh = where;
          Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888, 4 * w + (where == 1 ? 12 : 0));
          int[] row = new int[w];
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              // Odd rows and columns hold their one pixel off at (x, y) = the line's start, middle or end.
              final int along = wh == 0 ? 0 : wh == 1 ? w / 2 : w - 1, down = wh == 0 ? 0 : wh == 1 ? h / 2 : h - 1;
              final boolean spot = (y % 2 == 1 && x == along) || (x % 2 == 1 && y == down);
              row[x] = (x * 7 + y) % 256 << 24 | 0x505050 + (spot ? o << shift : 0);
            }
            b.setPixels(row, 0, w, 0, y, w, 1);
          }
          pictures.add(new Object[] {"one pixel " + off + " off in channel " + channel + " at " + (where == 0 ? "the start"
              : where == 1 ? "the middle (rows padded)" : "the end"), b});
        }
    for (int[] size : new int[][] {{1, 40}, {40, 1}, {1, 1}, {300, 20}, {20, 300}}) {
      Bitmap b = Bitmap.createBitmap(size[0], size[1], Bitmap.Config.ARGB_8888);
      final int spread = 11 + random.nextInt(4);
      int[] row = new int[size[0]];
      for (int y = 0; y < size[1]; ++y) {
        for (int x = 0; x < size[0]; ++x)
          row[x] = 0xFF000000 | (60 + random.nextInt(spread + 1)) << 16 | (60 + (y % 3 == 0 ? random.nextInt(spread + 1) : 0)) << 8
              | 60 + (x % 5 == 0 ? random.nextInt(spread + 1) : 0);
        b.setPixels(row, 0, size[0], 0, y, size[0], 1);
      }
      pictures.add(new Object[] {size[0] + " x " + size[1] + " of levels within " + spread, b});
    }
    int plainSeen = 0, notSeen = 0;
    for (Object[] p : pictures)
      for (boolean rows : new boolean[] {true, false}) {
        final Bitmap b = (Bitmap) p[1];
        final boolean[] lines = Windows.plainLines(b, rows);
        boolean same = lines.length == (rows ? b.getHeight() : b.getWidth());
        for (int at = 0; same && at < lines.length; ++at) {
          same = lines[at] == Windows.plain(b, rows, at);
          if (lines[at]) ++plainSeen;
          else ++notSeen;
        }
        c.check(same, p[0] + ": the library's plain " + (rows ? "rows" : "columns") + " are plain's");
      }
    c.check(Windows.libraryLines, "the library read the lines");
    c.check(plainSeen > 100 && notSeen > 100, plainSeen + " plain lines and " + notSeen + " others compared");

    // The rounds' windows hold every face a round takes (up to a quarter of its windows' long
    // side) whole and away from their inner edges, where a box within EDGE pixels counts as cut
    // and is left to the window beside: along each side of the photo, every run of that many
    // pixels lies in one window that does not cut it, and the windows lie on the photo. Photos of
    // 4 : 3 either way, 3 : 2 and wider, 12 megapixels' preview, wide and tall ones whose windows
    // keep to 2 : 1, a screen's band, a panorama's strip.
    int[][] photos = {{1024, 768}, {768, 1024}, {1024, 683}, {1024, 624}, {2000, 1500}, {3000, 600}, {600, 3000},
        {1024, 200}, {640, 480}, {1320, 661}};
    for (int[] p : photos)
      for (int round = 1; round <= Windows.WINDOW_ROUNDS; ++round) {
        final int ww = Windows.windowSide(p[0], p[1], round), wh = Windows.windowSide(p[1], p[0], round);
        final int maxFace = Math.max(ww, wh) / 4;
        for (int axis = 0; axis < 2; ++axis) {
          final int length = p[axis], span = axis == 0 ? ww : wh, face = Math.min(maxFace, length);
          final int[] starts = Windows.windowGrid(length, span, maxFace);
          final String name = p[0] + " x " + p[1] + ", round " + round + (axis == 0 ? ", across" : ", down");
          boolean onPhoto = starts[0] == 0;
          for (int x0 : starts) onPhoto &= x0 >= 0 && x0 + span <= length;
          c.check(onPhoto && starts[starts.length - 1] + span == length, name + ": windows from edge to edge");
          int lost = -1;
          for (int a = 0; a + face <= length && lost < 0; ++a) {
            final int b = a + face - 1;
            boolean held = false;
            for (int x0 : starts)
              held |= a >= x0 && b < x0 + span && (x0 == 0 || a - x0 >= Windows.EDGE)
                  && (x0 + span == length || b - x0 < span - Windows.EDGE);
            if (!held) lost = a;
          }
          c.check(lost < 0, name + ": a face of " + face + " pixels at " + lost + " lies whole in no window");
        }
      }
    c.finish();
  }
}
