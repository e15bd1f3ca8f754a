package android.graphics;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import javax.imageio.ImageIO;

/** Decodes PNG, JPEG and BMP files into bitmaps (through javax.imageio). */
public final class BitmapFactory {
  /** Decoding options. */
  public static class Options {
    /** The configuration of the decoded bitmap; ARGB_8888 when null. */
    public Bitmap.Config inPreferredConfig = Bitmap.Config.ARGB_8888;
  }

  private BitmapFactory() {}

  public static Bitmap decodeFile(String path) {
    return decodeFile(path, null);
  }

  /** The decoded image, or null when the file cannot be read or decoded. */
  public static Bitmap decodeFile(String path, Options opts) {
    if (path == null) return null;
    try {
      BufferedImage img = ImageIO.read(new File(path));
      return img == null ? null : Bitmap.fromImage(img, opts == null ? null : opts.inPreferredConfig);
    } catch (IOException e) {
      return null;
    }
  }

  public static Bitmap decodeStream(InputStream in) {
    try {
      BufferedImage img = ImageIO.read(in);
      return img == null ? null : Bitmap.fromImage(img, null);
    } catch (IOException e) {
      return null;
    }
  }
}
