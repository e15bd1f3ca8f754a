package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import java.awt.image.BufferedImage;
import java.io.File;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.stream.ImageOutputStream;

/** Pictures for the JVM tests: JPEG files at a quality, host bitmaps and their differences. */
final class Pictures {
  private Pictures() {}

  static void writeJpeg(BufferedImage img, File f, float quality) throws Exception {
    ImageWriter w = ImageIO.getImageWritersByFormatName("jpeg").next();
    ImageWriteParam p = w.getDefaultWriteParam();
    p.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
    p.setCompressionQuality(quality);
    try (ImageOutputStream out = ImageIO.createImageOutputStream(f)) {
      w.setOutput(out);
      w.write(null, new IIOImage(img, null, null), p);
    }
    w.dispose();
  }

  /** The picture twice side by side, gap columns of mid grey between them: a photograph of two faces. */
  static BufferedImage twice(BufferedImage one, int gap) {
    int w = 2 * one.getWidth() + gap, h = one.getHeight();
    BufferedImage two = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
    java.awt.Graphics2D g = two.createGraphics();
    g.setColor(new java.awt.Color(128, 128, 128));
    g.fillRect(0, 0, w, h);
    g.drawImage(one, 0, 0, null);
    g.drawImage(one, one.getWidth() + gap, 0, null);
    g.dispose();
    return two;
  }

  static Bitmap toBitmap(BufferedImage img) {
    Bitmap b = Bitmap.createBitmap(img.getWidth(), img.getHeight(), Bitmap.Config.ARGB_8888);
    for (int y = 0; y < img.getHeight(); ++y)
      for (int x = 0; x < img.getWidth(); ++x) b.setPixel(x, y, img.getRGB(x, y) | 0xFF000000);
    return b;
  }

  static BufferedImage toImage(Bitmap b) {
    BufferedImage img = new BufferedImage(b.getWidth(), b.getHeight(), BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < b.getHeight(); ++y) for (int x = 0; x < b.getWidth(); ++x) img.setRGB(x, y, b.getPixel(x, y));
    return img;
  }

  /** Mean absolute difference per channel of two pictures inside [x0, x1) x [y0, y1), in levels. */
  static double meanDiff(BufferedImage a, BufferedImage b, int x0, int y0, int x1, int y1) {
    long s = 0, n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        int p = a.getRGB(x, y), q = b.getRGB(x, y);
        for (int sh = 0; sh <= 16; sh += 8) s += Math.abs(((p >> sh) & 255) - ((q >> sh) & 255));
        n += 3;
      }
    return (double) s / n;
  }

  /** Mean of each channel (red, green, blue) over the whole picture. */
  static double[] means(BufferedImage a) {
    double[] m = new double[3];
    int w = a.getWidth(), h = a.getHeight();
    int[] row = new int[w];
    for (int y = 0; y < h; ++y) {
      a.getRGB(0, y, w, 1, row, 0, w);
      for (int p : row) {
        m[0] += (p >> 16) & 255;
        m[1] += (p >> 8) & 255;
        m[2] += p & 255;
      }
    }
    for (int k = 0; k < 3; ++k) m[k] /= (double) w * h;
    return m;
  }

  /** How many pixels of two bitmaps of the same size differ. */
  static long changedPixels(Bitmap a, Bitmap b) {
    long n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
      for (int x = 0; x < a.getWidth(); ++x) n += a.getPixel(x, y) != b.getPixel(x, y) ? 1 : 0;
    return n;
  }
}
