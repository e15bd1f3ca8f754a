package android.graphics;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.stream.ImageInputStream;

/**
 * Decodes JPEG, PNG and BMP files into bitmaps. JPEG files, PNG files of 8 bits or fewer per
 * sample without transparency, and run-length BMP files, decoded to ARGB_8888 go through the
 * native decoder of the library beside this class (its own codecs, reduced by the sample size
 * while decoding, as a phone's platform decoder does; the same pixels as javax.imageio gives for
 * such PNG files; javax.imageio reads a run-length BMP's codes only as far as its header's image
 * size says, which the format leaves advisory, where the library reads them to their end, as its
 * full-size save does); every other file, and one that decoder refuses, through javax.imageio.
 */
public final class BitmapFactory {
  /** Decoding options. */
  public static class Options {
    /** The configuration of the decoded bitmap; ARGB_8888 when null. */
    public Bitmap.Config inPreferredConfig = Bitmap.Config.ARGB_8888;
    /**
     * Each side of the bitmap is 1/inSampleSize of the file's, rounded down (at least one pixel),
     * each pixel covering inSampleSize x inSampleSize of the file's; values below 1 count as 1.
     * (A phone's decoder rounds the value down to a power of two; this one takes any.)
     */
    public int inSampleSize = 1;
    /** Only the size is read: outWidth and outHeight are set and no bitmap is returned. */
    public boolean inJustDecodeBounds;
    /**
     * A bitmap to decode into instead of a new one: it must have the decoded size and the
     * configuration asked for (else IllegalArgumentException), and it is the bitmap returned.
     */
    public Bitmap inBitmap;
    /** The file's width and height with inJustDecodeBounds, else the bitmap's; -1 on failure. */
    public int outWidth;
    public int outHeight;
  }

  /** Whether the library beside these classes is loaded (its native decoder and PNG writer). */
  static final boolean NATIVE = loadNative();

  private BitmapFactory() {}

  private static boolean loadNative() {
    try {
      System.loadLibrary("ZarventSilkPortrait");
      return true;
    } catch (UnsatisfiedLinkError e) {
      return false;
    }
  }

  public static Bitmap decodeFile(String path) {
    return decodeFile(path, null);
  }

  /** The decoded image, or null when the file cannot be read or decoded (and with inJustDecodeBounds). */
  public static Bitmap decodeFile(String path, Options opts) {
    if (path == null) return null;
    int n = opts == null ? 1 : Math.max(1, opts.inSampleSize);
    Bitmap.Config config = opts == null || opts.inPreferredConfig == null ? Bitmap.Config.ARGB_8888
        : opts.inPreferredConfig;
    if (opts != null) opts.outWidth = opts.outHeight = -1;
    int[] size = new int[2];
    if (NATIVE && nativeBounds(path, size) == 0) {
      if (opts != null && opts.inJustDecodeBounds) {
        opts.outWidth = size[0];
        opts.outHeight = size[1];
        return null;
      }
      if (config == Bitmap.Config.ARGB_8888) {
        int w = Math.max(1, size[0] / n), h = Math.max(1, size[1] / n);
        Bitmap into = opts == null ? null : opts.inBitmap;
        Bitmap b = into != null ? fitting(into, w, h, config) : Bitmap.createBitmap(w, h, config);
        if (nativeDecode(path, b) == 0) {
          b.setHasAlpha(false); // the native road takes files without transparency
          return told(b, opts);
        }
      }
    }
    if (opts != null && opts.inJustDecodeBounds) {
      int[] wh = imageIoBounds(path);
      if (wh != null) {
        opts.outWidth = wh[0];
        opts.outHeight = wh[1];
      }
      return null;
    }
    BufferedImage img = imageIoRead(path);
    if (img == null) return null;
    Bitmap b = Bitmap.fromImage(img, config, n);
    if (opts != null && opts.inBitmap != null) {
      Bitmap into = fitting(opts.inBitmap, b.getWidth(), b.getHeight(), config);
      int[] row = new int[b.getWidth()];
      for (int y = 0; y < b.getHeight(); ++y) {
        b.getPixels(row, 0, row.length, 0, y, row.length, 1);
        into.setPixels(row, 0, row.length, 0, y, row.length, 1);
      }
      into.setHasAlpha(b.hasAlpha());
      b = into;
    }
    return told(b, opts);
  }

  // javax.imageio's readers throw unchecked exceptions on some damaged headers (a BMP whose pixel
  // offset or colour count is out of range: NegativeArraySizeException from its palette); a file
  // they cannot read gives null here, whatever they threw, as a phone's decoder answers.

  /** The file's width and height as javax.imageio reads them from its header; null if it cannot. */
  private static int[] imageIoBounds(String path) {
    try (ImageInputStream in = ImageIO.createImageInputStream(new File(path))) {
      java.util.Iterator<ImageReader> readers = in == null ? null : ImageIO.getImageReaders(in);
      if (readers == null || !readers.hasNext()) return null;
      ImageReader r = readers.next();
      try {
        r.setInput(in);
        return new int[] {r.getWidth(0), r.getHeight(0)};
      } finally {
        r.dispose();
      }
    } catch (IOException | RuntimeException e) {
      return null;
    }
  }

  /** The file decoded by javax.imageio; null if it cannot. */
  private static BufferedImage imageIoRead(String path) {
    try {
      return ImageIO.read(new File(path));
    } catch (IOException | RuntimeException e) {
      return null;
    }
  }

  public static Bitmap decodeStream(InputStream in) {
    try {
      BufferedImage img = ImageIO.read(in);
      return img == null ? null : Bitmap.fromImage(img, null, 1);
    } catch (IOException | RuntimeException e) {
      return null;
    }
  }

  /** The bitmap to decode into, when it has that size and configuration. */
  private static Bitmap fitting(Bitmap into, int w, int h, Bitmap.Config config) {
    if (into.isRecycled() || into.getWidth() != w || into.getHeight() != h || into.getConfig() != config)
      throw new IllegalArgumentException("the bitmap to decode into is not " + w + " x " + h + " " + config);
    return into;
  }

  private static Bitmap told(Bitmap b, Options opts) {
    if (opts != null) {
      opts.outWidth = b.getWidth();
      opts.outHeight = b.getHeight();
    }
    return b;
  }

  /** size[0], size[1] of a file the native decoder takes: 0, else not 0 (not a file of its kinds). */
  private static native int nativeBounds(String path, int[] size);

  /** Decodes that file into the ARGB_8888 bitmap, reduced to its size: 0, else not 0. */
  private static native int nativeDecode(String path, Bitmap bitmap);
}
