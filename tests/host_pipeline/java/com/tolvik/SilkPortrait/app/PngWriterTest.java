package com.tolvik.SilkPortrait.app;

import java.awt.image.BufferedImage;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.util.Random;
import java.util.zip.CRC32;
import javax.imageio.ImageIO;

/**
 * The main command's PNG writer: what it writes reads back as the same colours (javax.imageio as
 * the reader) at every level and at edge sizes, its chunks are whole with their CRCs, and it
 * counts its rows.
 */
public final class PngWriterTest {
  private static final AppCheck c = new AppCheck();

  public static void main(String[] args) throws Exception {
    Random rnd = new Random(5);
    int[][] sizes = {{1, 1}, {3, 2}, {257, 5}, {1000, 3}, {17, 300}};
    for (int level : new int[] {0, 1, 6, 9}) {
      for (int[] wh : sizes) {
        int w = wh[0], h = wh[1];
        // Noise in the upper half, a smooth ramp below: rows the Up filter leaves large and small.
        int[] px = new int[w * h];
        for (int i = 0; i < px.length; ++i)
          px[i] = i / w < h / 2 ? rnd.nextInt() : 0xFF000000 | (i % w) * 255 / Math.max(1, w - 1) << 8 | (i / w) & 255;
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        try (PngWriter png = new PngWriter(out, w, h, level)) {
          for (int y = 0; y < h; ++y) png.row(px, y * w);
        }
        String what = w + " x " + h + " at level " + level;
        byte[] file = out.toByteArray();
        c.check(chunksWhole(file), what + ": chunks whole, CRCs right, IHDR 8-bit RGB first, IEND last");
        BufferedImage back = ImageIO.read(new ByteArrayInputStream(file));
        boolean same = back != null && back.getWidth() == w && back.getHeight() == h;
        for (int y = 0; same && y < h; ++y)
          for (int x = 0; x < w; ++x) same &= (back.getRGB(x, y) & 0xFFFFFF) == (px[y * w + x] & 0xFFFFFF);
        c.check(same, what + ": read back with the same colours");
      }
    }
    ByteArrayOutputStream sink = new ByteArrayOutputStream();
    PngWriter short1 = new PngWriter(sink, 4, 2, 1);
    short1.row(new int[4], 0);
    c.check(throwsState(short1::close), "closing before the last row is refused");
    PngWriter full = new PngWriter(sink, 4, 1, 1);
    full.row(new int[4], 0);
    c.check(throwsState(() -> full.row(new int[4], 0)), "a row beyond the height is refused");
    c.finish();
  }

  /** The file's chunks in order, each length, type and CRC right, IHDR first (8-bit RGB) and IEND last. */
  private static boolean chunksWhole(byte[] f) {
    ByteBuffer b = ByteBuffer.wrap(f);
    if (f.length < 8 || b.getLong(0) != 0x89504E470D0A1A0AL) return false;
    int at = 8;
    String first = null, last = null;
    while (at + 12 <= f.length) {
      int n = b.getInt(at);
      if (n < 0 || at + 12 + n > f.length) return false;
      String type = new String(f, at + 4, 4, java.nio.charset.StandardCharsets.US_ASCII);
      CRC32 crc = new CRC32();
      crc.update(f, at + 4, 4 + n);
      if ((int) crc.getValue() != b.getInt(at + 8 + n)) return false;
      if (first == null) {
        first = type;
        if (!type.equals("IHDR") || n != 13 || f[at + 16] != 8 || f[at + 17] != 2) return false;
      }
      last = type;
      at += 12 + n;
    }
    return at == f.length && "IEND".equals(last);
  }

  private interface Action {
    void run() throws Exception;
  }

  private static boolean throwsState(Action a) {
    try {
      a.run();
      return false;
    } catch (IllegalStateException e) {
      return true;
    } catch (Exception e) {
      return false;
    }
  }
}
