package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.util.Arrays;
import java.util.Random;
import javax.imageio.ImageIO;

/**
 * The main command's before/after picture composed a row at a time by the library gives the
 * bytes of the picture drawn on a canvas and compressed whole: after the same size as before,
 * smaller, larger, narrower and wider; stray alpha (in before, in after inside and outside the
 * part shown); no gap. The picture reads back with before, white and after where they belong, a
 * translucent pair takes the canvas's road, and a stream that fails gives false.
 * Arguments: none; the library's folder is on java.library.path.
 */
public final class SideBySideTest {
  private static final AppCheck c = new AppCheck();

  /** An opaque-promising bitmap (hasAlpha false) of noise, alpha 255 unless stray says where not. */
  private static Bitmap noisy(int w, int h, long seed, int strayX, int strayY, boolean alpha) {
    Random rnd = new Random(seed);
    Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    int[] row = new int[w];
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        row[x] = (alpha ? rnd.nextInt(256) << 24 : 0xFF000000) | rnd.nextInt(1 << 24);
      if (y == strayY && strayX >= 0) row[strayX] &= 0x7FFFFFFF;
      b.setPixels(row, 0, w, 0, y, w, 1);
    }
    b.setHasAlpha(alpha);
    return b;
  }

  private static byte[] bytes(boolean rowByRow, Bitmap before, Bitmap after, int gap) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    boolean ok = rowByRow ? SideBySide.write(before, after, gap, out) : SideBySide.drawn(before, after, gap, out);
    c.check(ok, (rowByRow ? "composed" : "drawn") + " picture written");
    return out.toByteArray();
  }

  public static void main(String[] args) throws Exception {
    System.loadLibrary("ZarventSilkPortrait");
    // before w x h, after w x h, gap, stray alpha in before (x, y or -1), in after (x, y or -1)
    int[][] cases = {
        {40, 30, 40, 30, 8, -1, -1, -1, -1}, {40, 30, 25, 17, 8, -1, -1, -1, -1}, {40, 30, 60, 45, 8, -1, -1, -1, -1},
        {40, 30, 25, 45, 8, -1, -1, -1, -1}, {40, 30, 60, 12, 8, -1, -1, -1, -1}, {1, 1, 1, 1, 8, -1, -1, -1, -1},
        {33, 7, 33, 7, 0, -1, -1, -1, -1}, {40, 30, 40, 30, 8, 39, 29, -1, -1}, {40, 30, 40, 30, 8, -1, -1, 0, 5},
        {40, 30, 60, 45, 8, -1, -1, 50, 3}, {40, 30, 60, 45, 8, -1, -1, 3, 40}, {641, 3, 641, 3, 8, -1, -1, -1, -1}};
    for (int[] k : cases) {
      String what = k[0] + " x " + k[1] + " beside " + k[2] + " x " + k[3] + ", gap " + k[4]
          + (k[5] >= 0 ? ", before translucent at " + k[5] + "," + k[6] : "")
          + (k[7] >= 0 ? ", after translucent at " + k[7] + "," + k[8] : "");
      Bitmap before = noisy(k[0], k[1], 1, k[5], k[6], false), after = noisy(k[2], k[3], 2, k[7], k[8], false);
      byte[] composed = bytes(true, before, after, k[4]), drawn = bytes(false, before, after, k[4]);
      c.check(Arrays.equals(drawn, composed), what + ": the drawn picture's bytes");
      BufferedImage back = ImageIO.read(new ByteArrayInputStream(composed));
      c.check(back != null && back.getWidth() == 2 * k[0] + k[4] && back.getHeight() == k[1], what + ": read back");
      if (back == null || back.getWidth() != 2 * k[0] + k[4] || back.getHeight() != k[1]) continue;
      boolean stray = k[5] >= 0 || (k[7] >= 0 && k[7] < k[0] && k[8] < k[1]);
      c.check(back.getColorModel().hasAlpha() == stray, what + ": alpha stored only when a pixel shown is translucent");
      int wrong = 0;
      for (int y = 0; y < k[1]; ++y)
        for (int x = 0; x < back.getWidth(); ++x) {
          int ax = x - k[0] - k[4];
          int want = x < k[0] ? before.getPixel(x, y)
              : ax >= 0 && ax < k[2] && y < k[3] ? after.getPixel(ax, y) : 0xFFFFFFFF;
          int got = back.getRGB(x, y);
          wrong += (stray ? got != want : (got & 0xFFFFFF) != (want & 0xFFFFFF)) ? 1 : 0;
        }
      c.check(wrong == 0, what + ": " + wrong + " pixels away from before | white | after");
    }
    // Translucent bitmaps are laid over white by the canvas: the same picture either way.
    Bitmap glass = noisy(20, 10, 3, -1, -1, true), plain = noisy(20, 10, 4, -1, -1, false);
    c.check(Arrays.equals(bytes(false, glass, plain, 8), bytes(true, glass, plain, 8)), "translucent before: the canvas's bytes");
    c.check(Arrays.equals(bytes(false, plain, glass, 8), bytes(true, plain, glass, 8)), "translucent after: the canvas's bytes");
    // A stream that fails midway: false, and its exception does not escape.
    ByteArrayOutputStream broken = new ByteArrayOutputStream() {
      @Override
      public synchronized void write(byte[] d, int off, int n) {
        if (size() + n > 3000) throw new java.io.UncheckedIOException(new IOException("full"));
        super.write(d, off, n);
      }
    };
    Bitmap big = noisy(300, 300, 5, -1, -1, false);
    c.check(!SideBySide.write(big, big, 8, broken), "a stream that fails midway: false");
    writtenToFiles(big, glass, plain);
    c.finish();
  }

  /**
   * The picture written to a file (the library's own write for an opaque pair with an ASCII
   * name, the stream otherwise) holds the stream's bytes, over a longer file left there too; a
   * file that cannot be opened or whose write fails is an IOException, the latter with the
   * system's reason.
   */
  private static void writtenToFiles(Bitmap big, Bitmap glass, Bitmap plain) throws IOException {
    java.nio.file.Path dir = java.nio.file.Files.createTempDirectory("side_by_side");
    Bitmap small = noisy(40, 30, 6, -1, -1, false);
    // before, after, what, the file's name, whether a longer file stands there first
    Object[][] cases = {{big, big, "opaque pair", "p.png", false}, {big, small, "after smaller", "q.png", true},
        {glass, plain, "translucent before", "g.png", true}, {big, small, "a name beyond ASCII", "\u00e9t\u00e9.png", true}};
    for (Object[] k : cases) {
      Bitmap before = (Bitmap) k[0], after = (Bitmap) k[1];
      java.nio.file.Path file = dir.resolve((String) k[3]);
      if ((Boolean) k[4]) java.nio.file.Files.write(file, new byte[4 << 20]);
      boolean ok = SideBySide.writeFile(before, after, 8, file);
      c.check(ok && Arrays.equals(java.nio.file.Files.readAllBytes(file), bytes(true, before, after, 8)),
          k[2] + ": the file holds the stream's bytes");
      java.nio.file.Files.deleteIfExists(file);
    }
    boolean threw = false;
    java.nio.file.Path stone = dir.resolve("stone");
    java.nio.file.Files.write(stone, new byte[1]);
    try {
      SideBySide.writeFile(big, big, 8, stone.resolve("x.png"));
    } catch (IOException e) {
      threw = true;
    }
    c.check(threw, "a path through a file: an IOException");
    java.nio.file.Path full = java.nio.file.Paths.get("/dev/full");
    if (java.nio.file.Files.isWritable(full)) {
      String reason = null;
      try {
        SideBySide.writeFile(big, big, 8, full);
      } catch (IOException e) {
        reason = e.getMessage();
      }
      c.check("No space left on device".equals(reason), "a disk that is full: the system's reason (" + reason + ")");
    }
    java.nio.file.Files.delete(stone);
    java.nio.file.Files.delete(dir);
  }
}
