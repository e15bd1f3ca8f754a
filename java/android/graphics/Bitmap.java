package android.graphics;

import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ColorModel;
import java.awt.image.ComponentColorModel;
import java.awt.image.Raster;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import javax.imageio.ImageIO;

/**
 * A bitmap for development machines: the same calls a phone's bitmap offers to this library's
 * host code, with the pixels in a direct byte buffer that the native side locks. Pixels of
 * ARGB_8888 bitmaps are stored as the bytes R, G, B, A; RGB_565 as little-endian 16-bit words.
 */
public final class Bitmap {
  /** Pixel configurations. */
  public enum Config {
    ARGB_8888(1, 4),
    RGB_565(4, 2);

    final int nativeFormat;
    final int bytesPerPixel;

    Config(int nativeFormat, int bytesPerPixel) {
      this.nativeFormat = nativeFormat;
      this.bytesPerPixel = bytesPerPixel;
    }
  }

  /** Encodings for {@link #compress}. */
  public enum CompressFormat {
    JPEG,
    PNG
  }

  // Read by the native bitmap layer: keep names and types.
  private final int mWidth;
  private final int mHeight;
  private final int mRowBytes;
  private final int mFormat;
  private ByteBuffer mBuffer;
  private boolean mRecycled;
  private int mLockCount;
  private final Config mConfig;

  private Bitmap(int width, int height, Config config, int rowBytes) {
    if (width <= 0 || height <= 0) throw new IllegalArgumentException("width and height must be > 0");
    if (rowBytes < width * config.bytesPerPixel) throw new IllegalArgumentException("row bytes too small");
    mWidth = width;
    mHeight = height;
    mRowBytes = rowBytes;
    mConfig = config;
    mFormat = config.nativeFormat;
    mBuffer = ByteBuffer.allocateDirect(Math.multiplyExact(rowBytes, height)).order(ByteOrder.LITTLE_ENDIAN);
  }

  public static Bitmap createBitmap(int width, int height, Config config) {
    return new Bitmap(width, height, config, width * config.bytesPerPixel);
  }

  /** A bitmap whose rows are {@code rowBytes} apart (rows may carry padding). */
  public static Bitmap createBitmap(int width, int height, Config config, int rowBytes) {
    return new Bitmap(width, height, config, rowBytes);
  }

  public int getWidth() {
    return mWidth;
  }

  public int getHeight() {
    return mHeight;
  }

  public int getRowBytes() {
    return mRowBytes;
  }

  public Config getConfig() {
    return mConfig;
  }

  public boolean isRecycled() {
    return mRecycled;
  }

  public void recycle() {
    mRecycled = true;
    mBuffer = null;
  }

  private ByteBuffer buffer() {
    if (mRecycled) throw new IllegalStateException("bitmap is recycled");
    return mBuffer;
  }

  private int offset(int x, int y) {
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight) throw new IllegalArgumentException("outside the bitmap");
    return y * mRowBytes + x * mConfig.bytesPerPixel;
  }

  /** The colour at (x, y) as 0xAARRGGBB. */
  public int getPixel(int x, int y) {
    ByteBuffer b = buffer();
    int o = offset(x, y);
    if (mConfig == Config.RGB_565) {
      int v = b.getShort(o) & 0xFFFF;
      int r = (v >> 11) & 31, g = (v >> 5) & 63, bl = v & 31;
      return 0xFF000000 | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (bl << 3 | bl >> 2);
    }
    int r = b.get(o) & 0xFF, g = b.get(o + 1) & 0xFF, bl = b.get(o + 2) & 0xFF, a = b.get(o + 3) & 0xFF;
    return a << 24 | r << 16 | g << 8 | bl;
  }

  /** Sets the colour at (x, y) from 0xAARRGGBB. */
  public void setPixel(int x, int y, int color) {
    ByteBuffer b = buffer();
    int o = offset(x, y);
    int a = color >>> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, bl = color & 0xFF;
    if (mConfig == Config.RGB_565) {
      b.putShort(o, (short) ((r >> 3) << 11 | (g >> 2) << 5 | (bl >> 3)));
      return;
    }
    b.put(o, (byte) r).put(o + 1, (byte) g).put(o + 2, (byte) bl).put(o + 3, (byte) a);
  }

  /** Copies the raw pixel bytes (rows with their padding) into dst. */
  public void copyPixelsToBuffer(Buffer dst) {
    ByteBuffer src = buffer().duplicate();
    src.clear();
    ((ByteBuffer) dst).put(src);
  }

  /** Fills the raw pixel bytes from src. */
  public void copyPixelsFromBuffer(Buffer src) {
    ByteBuffer dst = buffer().duplicate();
    dst.clear();
    ByteBuffer s = ((ByteBuffer) src).duplicate();
    if (s.remaining() > dst.remaining()) s.limit(s.position() + dst.remaining());
    dst.put(s);
  }

  /** Encodes the bitmap as PNG or JPEG; false when it cannot be written. */
  public boolean compress(CompressFormat format, int quality, OutputStream out) {
    boolean alpha = format == CompressFormat.PNG && mConfig == Config.ARGB_8888;
    BufferedImage img =
        new BufferedImage(mWidth, mHeight, alpha ? BufferedImage.TYPE_INT_ARGB : BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < mHeight; ++y) for (int x = 0; x < mWidth; ++x) img.setRGB(x, y, getPixel(x, y));
    try {
      return ImageIO.write(img, format == CompressFormat.PNG ? "png" : "jpeg", out);
    } catch (IOException e) {
      return false;
    }
  }

  static Bitmap fromImage(BufferedImage img, Config config) {
    Bitmap b = createBitmap(img.getWidth(), img.getHeight(), config == null ? Config.ARGB_8888 : config);
    ColorModel cm = img.getColorModel();
    boolean alpha = cm.hasAlpha();
    // Grey PNG and JPEG files decode with a linear grey colour space, which getRGB would convert to
    // sRGB, lifting every mid-tone (50 becomes 122): a phone's decoder hands the stored values on
    // as they are, and so does this one.
    if (cm instanceof ComponentColorModel && cm.getColorSpace().getType() == ColorSpace.TYPE_GRAY) {
      Raster r = img.getRaster();
      int greyBits = cm.getComponentSize(0), alphaBits = alpha ? cm.getComponentSize(1) : 8;
      for (int y = 0; y < b.mHeight; ++y) {
        for (int x = 0; x < b.mWidth; ++x) {
          int g = to8Bits(r.getSample(x, y, 0), greyBits);
          int a = alpha ? to8Bits(r.getSample(x, y, 1), alphaBits) : 255;
          b.setPixel(x, y, a << 24 | g << 16 | g << 8 | g);
        }
      }
      return b;
    }
    for (int y = 0; y < b.mHeight; ++y) {
      for (int x = 0; x < b.mWidth; ++x) {
        int argb = img.getRGB(x, y);
        b.setPixel(x, y, alpha ? argb : (argb | 0xFF000000));
      }
    }
    return b;
  }

  /** A sample of the given bit depth scaled to 0..255 (rounded). */
  private static int to8Bits(int v, int bits) {
    if (bits == 8) return v;
    int max = (1 << bits) - 1;
    return (v * 255 + max / 2) / max;
  }
}
