package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import android.graphics.Canvas;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.OutputStream;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ComponentColorModel;
import java.awt.image.Raster;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.stream.ImageOutputStream;

/**
 * The development machine's bitmap classes: bulk pixel access in every layout, copies, and the
 * decoder: JPEG and plain PNG files through the library's codecs with a sample size, every PNG
 * of the suite with javax.imageio's pixels, bounds alone, decoding into a given bitmap, and the
 * javax.imageio road's reduction and the colours of every layout its readers give, BMP headers that javax.imageio's reader throws on; PNG written by compress and read back, and bitmaps drawn on a
 * canvas. Arguments: repository root, PngSuite folder.
 */
public final class BitmapTest {
  private static final Check c = new Check();

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path suite = Paths.get(args[1]);
    Path dir = Check.tempDir("sp_bitmap");
    bulkAccess();
    copies();
    freshMemory();
    sampledDecoding(dir);
    pngAsImageIo(root, suite);
    bounds(root, dir);
    decodeInto(dir);
    damagedHeaders(dir);
    reducedByImageIo(dir);
    imageIoLayouts(dir);
    pngWritten();
    drawn();
    c.finish();
  }

  // ---- Bulk pixel access ----

  private static void bulkAccess() {
    c.group("getPixels and setPixels agree with single pixels in every layout");
    Random rnd = new Random(7);
    String[] names = {"ARGB_8888 tight", "ARGB_8888 rows of 4w + 2 bytes", "RGB_565"};
    for (int k = 0; k < 3; ++k) {
      int w = 13, h = 9;
      Bitmap b = k == 0 ? Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888)
          : k == 1 ? Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888, 4 * w + 2)
          : Bitmap.createBitmap(w, h, Bitmap.Config.RGB_565);
      for (int y = 0; y < h; ++y) for (int x = 0; x < w; ++x) b.setPixel(x, y, rnd.nextInt());
      // A rectangle inside, read into the middle of a larger array with a wider stride.
      int x0 = 3, y0 = 2, rw = 7, rh = 5, off = 11, stride = 10;
      int[] got = new int[off + stride * rh + 4];
      b.getPixels(got, off, stride, x0, y0, rw, rh);
      boolean same = true;
      for (int j = 0; j < rh; ++j)
        for (int i = 0; i < rw; ++i) same &= got[off + j * stride + i] == b.getPixel(x0 + i, y0 + j);
      c.isTrue(same, names[k] + ": getPixels of a rectangle");
      // Bottom-up: a negative stride fills the array from its last row.
      int[] up = new int[rw * rh];
      b.getPixels(up, rw * (rh - 1), -rw, x0, y0, rw, rh);
      same = true;
      for (int j = 0; j < rh; ++j)
        for (int i = 0; i < rw; ++i) same &= up[(rh - 1 - j) * rw + i] == b.getPixel(x0 + i, y0 + j);
      c.isTrue(same, names[k] + ": a negative stride");
      // Written back shifted by one column: what setPixel would have written, nothing else moved.
      Bitmap ref = k == 2 ? Bitmap.createBitmap(w, h, Bitmap.Config.RGB_565) : Bitmap.createBitmap(w, h,
          Bitmap.Config.ARGB_8888);
      for (int y = 0; y < h; ++y) for (int x = 0; x < w; ++x) ref.setPixel(x, y, b.getPixel(x, y));
      int[] colours = new int[rw * rh];
      for (int i = 0; i < colours.length; ++i) colours[i] = rnd.nextInt();
      b.setPixels(colours, 0, rw, x0 + 1, y0, rw - 1, rh);
      for (int j = 0; j < rh; ++j) for (int i = 0; i < rw - 1; ++i) ref.setPixel(x0 + 1 + i, y0 + j, colours[j * rw + i]);
      same = true;
      for (int y = 0; y < h; ++y) for (int x = 0; x < w; ++x) same &= b.getPixel(x, y) == ref.getPixel(x, y);
      c.isTrue(same, names[k] + ": setPixels of a rectangle");
      c.isTrue(throwsIt(() -> b.getPixels(new int[w * h], 0, w, 1, 0, w, h), IllegalArgumentException.class),
          names[k] + ": a rectangle past the right edge is refused");
      c.isTrue(throwsIt(() -> b.setPixels(new int[w * h], 0, w - 1, 0, 0, w, h), IllegalArgumentException.class),
          names[k] + ": a stride below the width is refused");
      c.isTrue(throwsIt(() -> b.getPixels(new int[w * h - 1], 0, w, 0, 0, w, h),
          ArrayIndexOutOfBoundsException.class), names[k] + ": an array too short is refused");
    }
  }

  private static void copies() {
    c.group("copy");
    Bitmap a = Bitmap.createBitmap(5, 4, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < 4; ++y) for (int x = 0; x < 5; ++x) a.setPixel(x, y, 0x80000000 | x * 40 << 16 | y * 60 << 8 | 7);
    Bitmap b = a.copy(Bitmap.Config.ARGB_8888, true);
    Bitmap r = a.copy(Bitmap.Config.RGB_565, true);
    b.setPixel(0, 0, 0xFF123456);
    boolean same = true, near = true;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        same &= (x == 0 && y == 0) || b.getPixel(x, y) == a.getPixel(x, y);
        int p = a.getPixel(x, y), q = r.getPixel(x, y);
        for (int s = 0; s < 24; s += 8) near &= Math.abs(((p >> s) & 255) - ((q >> s) & 255)) <= 7;
      }
    c.isTrue(same && a.getPixel(0, 0) == 0x80000007, "the copy has the pixels and its own memory");
    c.isTrue(near && r.getConfig() == Bitmap.Config.RGB_565, "a copy in 5-6-5 keeps the colours to its precision");
  }

  /** Whether every byte of the bitmap's memory (row padding included) is zero. */
  private static boolean allZero(Bitmap b) {
    java.nio.ByteBuffer raw = java.nio.ByteBuffer.allocate(b.getRowBytes() * b.getHeight());
    b.copyPixelsToBuffer(raw);
    for (byte v : raw.array()) if (v != 0) return false;
    return true;
  }

  private static void freshMemory() {
    c.group("new bitmaps are zero, also where the memory of recycled or dropped ones is used again");
    // Sizes from a few bytes to several megabytes (blocks under 2 MiB come from the C library's
    // heap, which reuses memory; from 2 MiB on they are mapped straight from the system: both
    // sides of that line), padded rows, both configurations.
    Object[][] cases = {{1, 1, Bitmap.Config.ARGB_8888, 4}, {13, 9, Bitmap.Config.ARGB_8888, 13 * 4 + 6},
        {7, 5, Bitmap.Config.RGB_565, 14}, {256, 64, Bitmap.Config.ARGB_8888, 1024},
        {1500, 1000, Bitmap.Config.ARGB_8888, 6000}, {1001, 997, Bitmap.Config.RGB_565, 2004},
        {1023, 512, Bitmap.Config.ARGB_8888, 4092}, {1024, 512, Bitmap.Config.ARGB_8888, 4096}};
    for (Object[] k : cases) {
      int w = (Integer) k[0], h = (Integer) k[1], rowBytes = (Integer) k[3];
      Bitmap.Config config = (Bitmap.Config) k[2];
      String name = w + " x " + h + " " + config + ", rows of " + rowBytes + " bytes";
      boolean zero = true;
      for (int round = 0; round < 4; ++round) {
        Bitmap b = Bitmap.createBitmap(w, h, config, rowBytes);
        zero &= allZero(b);
        byte[] ones = new byte[rowBytes * h];
        java.util.Arrays.fill(ones, (byte) 0xA5);
        b.copyPixelsFromBuffer(java.nio.ByteBuffer.wrap(ones));
        if (round % 2 == 0) {
          b.recycle();
          c.isTrue(throwsIt(() -> b.getPixel(0, 0), IllegalStateException.class), name + ": a recycled bitmap is not read");
        }
        // Odd rounds drop the filled bitmap; the collector may free its memory for the next.
        System.gc();
      }
      c.isTrue(zero, name + ": zero after filled bitmaps were recycled and dropped");
    }
    // Bitmaps that are no longer reachable give their memory back: 1.25 GiB of them made one after
    // another, every page touched, with the JVM's heap limit (96 MiB for this test, which bounds
    // what bitmaps may hold before the collector is asked) far below it, keep the process's peak
    // below it too.
    final int w = 4096, h = 2048; // 32 MiB each
    boolean zero = true;
    int[] row = new int[w];
    for (int k = 0; k < 40; ++k) {
      Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
      for (int y = 0; y < h; y += 511) {
        b.getPixels(row, 0, w, 0, y, w, 1);
        for (int v : row) zero &= v == 0;
      }
      b.eraseColor(0xFF808080);
    }
    long peak = peakResidentKiB();
    c.isTrue(zero && peak > 0 && peak < (1024L << 10), "40 bitmaps of 32 MiB dropped one after another: peak "
        + (peak >> 10) + " MiB (heap limit " + (Runtime.getRuntime().maxMemory() >> 20) + " MiB)");
  }

  /** The process's peak resident memory in KiB (VmHWM), or -1 when the system does not tell it. */
  private static long peakResidentKiB() {
    try {
      for (String line : Files.readAllLines(Paths.get("/proc/self/status")))
        if (line.startsWith("VmHWM:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    } catch (IOException | NumberFormatException e) {
      return -1;
    }
    return -1;
  }

  // ---- Writing and drawing ----

  /** A w x h bitmap of noise-like colours; with `alpha` the alpha varies too, else it is 255. */
  private static Bitmap noisy(int w, int h, boolean alpha, int seed) {
    Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    Random rnd = new Random(seed);
    int[] row = new int[w];
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) row[x] = (alpha ? rnd.nextInt(256) << 24 : 0xFF000000) | rnd.nextInt(1 << 24);
      b.setPixels(row, 0, w, 0, y, w, 1);
    }
    b.setHasAlpha(alpha);
    return b;
  }

  private static void pngWritten() throws IOException {
    c.group("compress as PNG reads back to the same pixels");
    Object[][] cases = {{1, 1, false}, {7, 3, false}, {300, 200, false}, {33, 17, true}, {640, 3, true}};
    for (Object[] k : cases) {
      int w = (Integer) k[0], h = (Integer) k[1];
      boolean alpha = (Boolean) k[2];
      Bitmap b = noisy(w, h, alpha, w * h);
      ByteArrayOutputStream out = new ByteArrayOutputStream();
      String what = w + " x " + h + (alpha ? " with alpha" : " opaque");
      c.isTrue(b.compress(Bitmap.CompressFormat.PNG, 100, out), what + ": written");
      BufferedImage back = ImageIO.read(new ByteArrayInputStream(out.toByteArray()));
      c.isTrue(back != null && back.getWidth() == w && back.getHeight() == h, what + ": javax.imageio reads it");
      if (back == null) continue;
      c.eq(alpha, back.getColorModel().hasAlpha(), what + ": alpha stored only when some pixel is translucent");
      int wrong = 0;
      for (int y = 0; y < h; ++y) for (int x = 0; x < w; ++x) wrong += back.getRGB(x, y) != b.getPixel(x, y) ? 1 : 0;
      c.eq(0, wrong, what + ": pixels that differ");
    }
    // A stream that fails: false, and the stream's exception does not escape.
    Bitmap b = noisy(300, 300, false, 1);
    OutputStream broken = new OutputStream() {
      private int left = 5000;

      @Override
      public void write(int x) throws IOException {
        if (--left < 0) throw new IOException("full");
      }

      @Override
      public void write(byte[] d, int off, int n) throws IOException {
        left -= n;
        if (left < 0) throw new IOException("full");
      }
    };
    c.isTrue(!b.compress(Bitmap.CompressFormat.PNG, 100, broken), "a stream that fails midway: false");
  }

  private static void drawn() {
    c.group("a canvas draws bitmaps cut to its own, copied or laid over");
    int[][] places = {{0, 0}, {5, 3}, {-4, -2}, {18, 10}, {30, 0}, {0, -9}};
    for (boolean alpha : new boolean[] {false, true}) {
      Bitmap src = noisy(9, 7, alpha, 11);
      for (int[] at : places) {
        Bitmap dst = noisy(20, 12, false, 5);
        Bitmap was = dst.copy(Bitmap.Config.ARGB_8888, true);
        new Canvas(dst).drawBitmap(src, at[0], at[1], null);
        int wrong = 0;
        for (int y = 0; y < 12; ++y)
          for (int x = 0; x < 20; ++x) {
            int sx = x - at[0], sy = y - at[1], d = was.getPixel(x, y), want = d;
            if (sx >= 0 && sy >= 0 && sx < 9 && sy < 7) {
              int s = src.getPixel(sx, sy), a = s >>> 24;
              want = 0xFF000000;
              for (int sh = 0; sh < 24; sh += 8)
                want |= ((((s >> sh) & 255) * a + ((d >> sh) & 255) * (255 - a) + 127) / 255) << sh;
            }
            wrong += dst.getPixel(x, y) != want ? 1 : 0;
          }
        c.eq(0, wrong, (alpha ? "translucent" : "opaque") + " 9 x 7 drawn at " + at[0] + ", " + at[1]
            + ": pixels that differ from source over");
      }
    }
    Bitmap white = Bitmap.createBitmap(6, 5, Bitmap.Config.ARGB_8888);
    new Canvas(white).drawColor(0xFFFFFFFF);
    boolean all = true;
    for (int y = 0; y < 5; ++y) for (int x = 0; x < 6; ++x) all &= white.getPixel(x, y) == 0xFFFFFFFF;
    c.isTrue(all, "drawColor fills every pixel");
    boolean refused = false;
    try {
      new Canvas(white).drawBitmap(white, 0.5f, 0, null);
    } catch (IllegalArgumentException e) {
      refused = true;
    }
    c.isTrue(refused, "a position between pixels is refused");
    c.isTrue(Bitmap.createBitmap(2, 2, Bitmap.Config.ARGB_8888).copy(Bitmap.Config.ARGB_8888, true).hasAlpha(),
        "a new bitmap may have alpha, and so may its copy");
  }

  // ---- Decoding ----

  /** A photograph-like test picture: smooth gradients, red and blue far apart, some texture. */
  private static BufferedImage picture(int w, int h) {
    BufferedImage img = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
    Random rnd = new Random(3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int r = 40 + 180 * x / w, g = 60 + 120 * y / h + rnd.nextInt(9), b = 220 - 150 * x / w;
        img.setRGB(x, y, r << 16 | Math.min(255, g) << 8 | b);
      }
    return img;
  }

  private static void writeJpeg(BufferedImage img, File f) throws IOException {
    ImageWriter w = ImageIO.getImageWritersByFormatName("jpeg").next();
    ImageWriteParam p = w.getDefaultWriteParam();
    p.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
    p.setCompressionQuality(0.95f);
    try (ImageOutputStream out = ImageIO.createImageOutputStream(f)) {
      w.setOutput(out);
      w.write(null, new IIOImage(img, null, null), p);
    }
    w.dispose();
  }

  /** The rounded mean of each n x n block of the picture, the last row and column repeated. */
  private static int[] blockMeans(BufferedImage img, int n, int ow, int oh) {
    int[] out = new int[ow * oh];
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        long[] s = new long[4];
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) {
            int p = img.getRGB(Math.min(img.getWidth() - 1, x * n + i), Math.min(img.getHeight() - 1, y * n + j));
            for (int k = 0; k < 4; ++k) s[k] += (p >>> (24 - 8 * k)) & 255;
          }
        int v = 0;
        for (int k = 0; k < 4; ++k) v |= (int) ((s[k] + n * n / 2) / (n * n)) << (24 - 8 * k);
        out[y * ow + x] = v;
      }
    return out;
  }

  /** Mean absolute difference per channel of the bitmap from the colours, and whether alpha is 255 throughout. */
  private static double meanDiff(Bitmap b, int[] ref, boolean[] opaque) {
    int w = b.getWidth(), h = b.getHeight();
    int[] row = new int[w];
    long sum = 0;
    opaque[0] = true;
    for (int y = 0; y < h; ++y) {
      b.getPixels(row, 0, w, 0, y, w, 1);
      for (int x = 0; x < w; ++x) {
        opaque[0] &= row[x] >>> 24 == 255;
        for (int s = 0; s < 24; s += 8) sum += Math.abs(((row[x] >> s) & 255) - ((ref[y * w + x] >> s) & 255));
      }
    }
    return (double) sum / (3.0 * w * h);
  }

  private static void sampledDecoding(Path dir) throws IOException {
    c.group("JPEG and PNG files reduced by the sample size while they are decoded");
    BufferedImage pic = picture(301, 203);
    File jpg = dir.resolve("picture.jpg").toFile(), png = dir.resolve("picture.png").toFile();
    writeJpeg(pic, jpg);
    ImageIO.write(pic, "png", png);
    BufferedImage jpgPixels = ImageIO.read(jpg);
    for (File f : new File[] {jpg, png}) {
      BufferedImage ref = f == jpg ? jpgPixels : pic;
      for (int n : new int[] {1, 2, 3, 4, 8, 1000}) {
        BitmapFactory.Options o = new BitmapFactory.Options();
        o.inSampleSize = n;
        Bitmap b = BitmapFactory.decodeFile(f.getPath(), o);
        String what = f.getName() + " at 1/" + n;
        int ow = Math.max(1, 301 / n), oh = Math.max(1, 203 / n);
        if (b == null || b.getWidth() != ow || b.getHeight() != oh) {
          c.isTrue(false, what + ": decoded to " + ow + " x " + oh);
          continue;
        }
        c.isTrue(o.outWidth == ow && o.outHeight == oh, what + ": outWidth and outHeight give the bitmap's size");
        // Against the mean of the blocks each pixel covers (the decoder lies 1 to 2 levels from it):
        // red and blue exchanged, or pixels taken from the wrong rows, lie tens of levels off. (A
        // sample size above the picture's sides gives one pixel: its size is what is checked.)
        boolean[] opaque = {false};
        double d = meanDiff(b, blockMeans(ref, Math.min(n, 301), ow, oh), opaque);
        if (n < 1000)
          c.isTrue(d < (n == 1 && f == png ? 0.001 : 3.0), what + ": within a few levels of the blocks' means (" + d + ")");
        System.out.printf("%s: %.3f levels from the blocks' means%n", what, d);
        c.isTrue(opaque[0], what + ": alpha 255");
        c.isTrue(!b.hasAlpha(), what + ": told to have no alpha (a canvas copies it as it is)");
      }
    }
  }

  /** The picture as javax.imageio gives it, grey files at their stored values. */
  private static int[] imageIoPixels(BufferedImage img) {
    int w = img.getWidth(), h = img.getHeight();
    int[] out = img.getRGB(0, 0, w, h, null, 0, w);
    if (img.getColorModel() instanceof ComponentColorModel
        && img.getColorModel().getColorSpace().getType() == ColorSpace.TYPE_GRAY) {
      Raster r = img.getRaster();
      int bits = img.getColorModel().getComponentSize(0), max = (1 << bits) - 1;
      boolean alpha = img.getColorModel().hasAlpha();
      int abits = alpha ? img.getColorModel().getComponentSize(1) : 8, amax = (1 << abits) - 1;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int g = (r.getSample(x, y, 0) * 255 + max / 2) / max;
          int a = alpha ? (r.getSample(x, y, 1) * 255 + amax / 2) / amax : 255;
          out[y * w + x] = a << 24 | g << 16 | g << 8 | g;
        }
    }
    return out;
  }

  private static void pngAsImageIo(Path root, Path suite) throws IOException {
    c.group("every PNG of the suite and of the templates decodes to javax.imageio's pixels");
    List<Path> files = new ArrayList<>();
    try (var s = Files.list(suite)) {
      s.filter(p -> p.toString().endsWith(".png")).sorted().forEach(files::add);
    }
    try (var s = Files.walk(root.resolve("templates"))) {
      s.filter(p -> p.toString().endsWith(".png")).sorted().forEach(files::add);
    }
    c.isTrue(files.size() > 60, "the files are there (" + files.size() + ")");
    int compared = 0;
    for (Path f : files) {
      BufferedImage img = ImageIO.read(f.toFile());
      Bitmap b = BitmapFactory.decodeFile(f.toString());
      if (img == null) {
        c.isTrue(b == null, f.getFileName() + ": refused as javax.imageio refuses it");
        continue;
      }
      int w = img.getWidth(), h = img.getHeight();
      if (b == null || b.getWidth() != w || b.getHeight() != h) {
        c.isTrue(false, f.getFileName() + ": decoded at " + w + " x " + h);
        continue;
      }
      int[] want = imageIoPixels(img), got = new int[w * h];
      b.getPixels(got, 0, w, 0, 0, w, h);
      int differ = 0;
      for (int i = 0; i < got.length; ++i) differ += got[i] != want[i] ? 1 : 0;
      c.isTrue(differ == 0, f.getFileName() + ": " + differ + " pixels differ");
      ++compared;
    }
    System.out.println(compared + " PNG files compared");
  }

  private static void bounds(Path root, Path dir) throws IOException {
    c.group("bounds alone");
    File bmp = dir.resolve("picture.bmp").toFile();
    ImageIO.write(picture(37, 21), "bmp", bmp);
    Object[][] cases = {
        {root.resolve("samples/mona_lisa.jpg").toString(), 743, 1155},
        {root.resolve("samples/astronaut.png").toString(), 512, 512},
        {bmp.getPath(), 37, 21},
        {dir.resolve("missing.jpg").toString(), -1, -1},
    };
    for (Object[] k : cases) {
      BitmapFactory.Options o = new BitmapFactory.Options();
      o.inJustDecodeBounds = true;
      o.inSampleSize = 4;
      Bitmap b = BitmapFactory.decodeFile((String) k[0], o);
      c.isTrue(b == null && o.outWidth == (Integer) k[1] && o.outHeight == (Integer) k[2],
          new File((String) k[0]).getName() + ": the stored size " + k[1] + " x " + k[2] + ", no bitmap (got "
              + o.outWidth + " x " + o.outHeight + ")");
    }
  }

  private static void decodeInto(Path dir) throws IOException {
    c.group("decoding into a given bitmap");
    File jpg = dir.resolve("into.jpg").toFile(), bmp = dir.resolve("into.bmp").toFile();
    writeJpeg(picture(64, 48), jpg);
    ImageIO.write(picture(64, 48), "bmp", bmp);
    for (File f : new File[] {jpg, bmp}) {
      Bitmap fresh = BitmapFactory.decodeFile(f.getPath());
      Bitmap target = Bitmap.createBitmap(32, 24, Bitmap.Config.ARGB_8888);
      BitmapFactory.Options o = new BitmapFactory.Options();
      o.inSampleSize = 2;
      o.inBitmap = target;
      Bitmap b = BitmapFactory.decodeFile(f.getPath(), o);
      BitmapFactory.Options plain = new BitmapFactory.Options();
      plain.inSampleSize = 2;
      Bitmap ref = BitmapFactory.decodeFile(f.getPath(), plain);
      int[] p = new int[32 * 24], q = new int[32 * 24];
      ref.getPixels(p, 0, 32, 0, 0, 32, 24);
      target.getPixels(q, 0, 32, 0, 0, 32, 24);
      c.isTrue(b == target && java.util.Arrays.equals(p, q), f.getName() + ": the bitmap given, with the pixels");
      BitmapFactory.Options wrong = new BitmapFactory.Options();
      wrong.inBitmap = Bitmap.createBitmap(31, 24, Bitmap.Config.ARGB_8888);
      c.isTrue(throwsIt(() -> BitmapFactory.decodeFile(f.getPath(), wrong), IllegalArgumentException.class)
          && fresh != null, f.getName() + ": a bitmap of another size is refused");
    }
  }

  private static void damagedHeaders(Path dir) throws IOException {
    c.group("a BMP whose header javax.imageio's reader throws on: no bitmap and no exception, as for any damaged file");
    File good = dir.resolve("header.bmp").toFile();
    ImageIO.write(picture(9, 7), "bmp", good);
    byte[] bytes = Files.readAllBytes(good.toPath());
    // The pixels' offset (bytes 10 to 13) beyond the file: the reader sizes a colour table from
    // it and gets a negative size. 0x80000036 is the right offset with its top bit flipped.
    int[] offsets = {0xFFFFFF00, 0x80000036};
    for (int v : offsets) {
      byte[] d = bytes.clone();
      for (int i = 0; i < 4; ++i) d[10 + i] = (byte) (v >>> (8 * i));
      File f = dir.resolve("offset_" + Integer.toHexString(v) + ".bmp").toFile();
      Files.write(f.toPath(), d);
      BitmapFactory.Options o = new BitmapFactory.Options();
      o.inJustDecodeBounds = true;
      Throwable[] thrown = new Throwable[1];
      Bitmap[] got = new Bitmap[2];
      try {
        BitmapFactory.decodeFile(f.getPath(), o);
        got[0] = BitmapFactory.decodeFile(f.getPath());
        got[1] = BitmapFactory.decodeStream(new ByteArrayInputStream(d));
      } catch (Throwable t) {
        thrown[0] = t;
      }
      c.isTrue(thrown[0] == null && got[0] == null && got[1] == null && o.outWidth == -1 && o.outHeight == -1,
          "pixel offset 0x" + Integer.toHexString(v) + ": null and -1 x -1 (got " + thrown[0] + ", " + o.outWidth + " x " + o.outHeight + ")");
    }
  }

  private static void reducedByImageIo(Path dir) throws IOException {
    c.group("files javax.imageio decodes are reduced by block means");
    BufferedImage pic = new BufferedImage(10, 7, BufferedImage.TYPE_INT_RGB);
    Random rnd = new Random(11);
    for (int y = 0; y < 7; ++y) for (int x = 0; x < 10; ++x) pic.setRGB(x, y, rnd.nextInt() & 0xFFFFFF);
    File bmp = dir.resolve("noise.bmp").toFile();
    ImageIO.write(pic, "bmp", bmp);
    BitmapFactory.Options o = new BitmapFactory.Options();
    o.inSampleSize = 3;
    Bitmap b = BitmapFactory.decodeFile(bmp.getPath(), o);
    int[] want = blockMeans(pic, 3, 3, 2), got = new int[6];
    if (b != null && b.getWidth() == 3 && b.getHeight() == 2) b.getPixels(got, 0, 3, 0, 0, 3, 2);
    boolean same = true;
    for (int i = 0; i < 6; ++i) same &= got[i] == (want[i] | 0xFF000000);
    c.isTrue(same, "10 x 7 at 1/3: 3 x 2, each pixel the rounded mean of its 3 x 3 block");
  }

  private static void imageIoLayouts(Path dir) throws IOException {
    c.group("every layout javax.imageio's readers give, read a row at a time: getRGB's colours, whole and reduced");
    // {file, how it was made}: 8-bit samples with and without alpha, a colour table (bytes and
    // packed bits, one colour transparent), packed words (a 32-bit BMP, and 16-bit ones of 5 bits
    // a channel), and 16-bit samples (the last two through getRGB itself).
    Random rnd = new Random(13);
    List<Object[]> files = new ArrayList<>();
    int[] types = {BufferedImage.TYPE_INT_RGB, BufferedImage.TYPE_INT_ARGB, BufferedImage.TYPE_BYTE_BINARY,
        BufferedImage.TYPE_USHORT_565_RGB};
    String[][] formats = {{"bmp", "tiff", "gif"}, {"png", "tiff", "gif"}, {"gif"}, {"bmp"}};
    for (int t = 0; t < types.length; ++t) {
      BufferedImage img = new BufferedImage(37, 23, types[t]);
      for (int y = 0; y < 23; ++y) for (int x = 0; x < 37; ++x) img.setRGB(x, y, rnd.nextInt());
      for (String f : formats[t]) {
        File out = dir.resolve("layout_" + t + "." + f).toFile();
        if (ImageIO.write(img, f, out)) files.add(new Object[] {out, f + " from image type " + types[t]});
      }
    }
    File words = dir.resolve("words.bmp").toFile();
    java.nio.ByteBuffer bmp32 = java.nio.ByteBuffer.allocate(54 + 4 * 37 * 23).order(java.nio.ByteOrder.LITTLE_ENDIAN);
    bmp32.put((byte) 'B').put((byte) 'M').putInt(bmp32.capacity()).putInt(0).putInt(54).putInt(40).putInt(37).putInt(23)
        .putShort((short) 1).putShort((short) 32).putInt(0).putInt(4 * 37 * 23).putInt(2835).putInt(2835).putInt(0).putInt(0);
    while (bmp32.hasRemaining()) bmp32.put((byte) rnd.nextInt());
    Files.write(words.toPath(), bmp32.array());
    files.add(new Object[] {words, "32-bit BMP"});
    BufferedImage deep = new BufferedImage(new ComponentColorModel(ColorSpace.getInstance(ColorSpace.CS_sRGB), false, false,
        java.awt.Transparency.OPAQUE, java.awt.image.DataBuffer.TYPE_USHORT),
        Raster.createInterleavedRaster(java.awt.image.DataBuffer.TYPE_USHORT, 37, 23, 3, null), false, null);
    for (int y = 0; y < 23; ++y) for (int x = 0; x < 37; ++x) deep.setRGB(x, y, rnd.nextInt());
    File deepPng = dir.resolve("deep.png").toFile();
    ImageIO.write(deep, "png", deepPng);
    files.add(new Object[] {deepPng, "16-bit PNG"});
    for (Object[] f : files) {
      BufferedImage ref = ImageIO.read((File) f[0]);
      String what = f[1] + " (" + ref.getColorModel().getClass().getSimpleName() + ")";
      boolean alpha = ref.getColorModel().hasAlpha();
      for (int n : new int[] {1, 3}) {
        BitmapFactory.Options o = new BitmapFactory.Options();
        o.inSampleSize = n;
        Bitmap b = BitmapFactory.decodeFile(((File) f[0]).getPath(), o);
        int ow = 37 / n, oh = 23 / n;
        int[] want = blockMeans(ref, n, ow, oh), got = new int[ow * oh];
        if (b != null && b.getWidth() == ow && b.getHeight() == oh) b.getPixels(got, 0, ow, 0, 0, ow, oh);
        int differ = 0;
        for (int i = 0; i < got.length; ++i) differ += got[i] != (alpha ? want[i] : want[i] | 0xFF000000) ? 1 : 0;
        c.isTrue(differ == 0, what + " at 1/" + n + ": " + differ + " pixels differ");
      }
    }
  }

  private interface Action {
    void run() throws Exception;
  }

  private static boolean throwsIt(Action a, Class<? extends Throwable> kind) {
    try {
      a.run();
      return false;
    } catch (Throwable t) {
      return kind.isInstance(t);
    }
  }
}
