package android.graphics;

import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ColorModel;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.DirectColorModel;
import java.awt.image.IndexColorModel;
import java.awt.image.Raster;
import java.io.IOException;
import java.io.OutputStream;
import java.lang.ref.PhantomReference;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.IntBuffer;
import java.util.HashSet;
import java.util.Set;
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
  private boolean mHasAlpha;

  private Bitmap(int width, int height, Config config, int rowBytes) {
    if (width <= 0 || height <= 0) throw new IllegalArgumentException("width and height must be > 0");
    if (rowBytes < width * config.bytesPerPixel) throw new IllegalArgumentException("row bytes too small");
    mWidth = width;
    mHeight = height;
    mRowBytes = rowBytes;
    mConfig = config;
    mHasAlpha = config == Config.ARGB_8888;
    mFormat = config.nativeFormat;
    mBuffer = zeroed(Math.multiplyExact(rowBytes, height));
  }

  /**
   * Pixel memory from the C library, released when its buffer (and every view of it) is no longer
   * reachable, or at recycle. Java's own direct buffers are filled with zeros by the JVM, a pass
   * over memory that the system hands over zeroed already (12 MB for a 3-megapixel bitmap, which
   * the decoder then overwrites).
   */
  private static final class Pixels extends PhantomReference<ByteBuffer> {
    final long address, bytes;

    Pixels(ByteBuffer buffer, long address, long bytes) {
      super(buffer, RELEASED);
      this.address = address;
      this.bytes = bytes;
    }
  }

  private static final ReferenceQueue<ByteBuffer> RELEASED = new ReferenceQueue<>();
  /** Blocks not yet released (kept reachable so that their references are enqueued). */
  private static final Set<Pixels> LIVE = new HashSet<>();
  private static long liveBytes;
  /** This bitmap's block when it came from the C library. */
  private Pixels mPixels;

  /**
   * A direct buffer of zeros: a block of the library's (whose fresh pages cost no pass) when the
   * library is loaded, else one of Java's. As for Java's own direct buffers, the
   * collector is asked to run before the blocks still held would pass the heap's limit, so that
   * blocks of unreachable bitmaps are released first.
   */
  private ByteBuffer zeroed(int bytes) {
    if (!BitmapFactory.NATIVE) return ByteBuffer.allocateDirect(bytes).order(ByteOrder.LITTLE_ENDIAN);
    synchronized (LIVE) {
      release();
      if (liveBytes + bytes > Runtime.getRuntime().maxMemory()) {
        System.gc();
        try {
          Thread.sleep(10); // the collector's references reach the queue soon after it ran
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
        }
        release();
      }
      long[] address = new long[1];
      ByteBuffer b = bytes == 0 ? null : nativeAllocate(bytes, address);
      if (b == null) return ByteBuffer.allocateDirect(bytes).order(ByteOrder.LITTLE_ENDIAN);
      mPixels = new Pixels(b, address[0], bytes);
      LIVE.add(mPixels);
      liveBytes += bytes;
      return b.order(ByteOrder.LITTLE_ENDIAN);
    }
  }

  /** Frees the blocks whose buffers the collector found unreachable (caller holds LIVE). */
  private static void release() {
    for (Reference<? extends ByteBuffer> r; (r = RELEASED.poll()) != null; ) free((Pixels) r);
  }

  /** Frees the block once (caller holds LIVE). */
  private static void free(Pixels p) {
    if (!LIVE.remove(p)) return;
    p.clear();
    liveBytes -= p.bytes;
    nativeFree(p.address, (int) p.bytes);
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

  /**
   * Whether some pixel may be translucent: true for a new ARGB_8888 bitmap, false for one decoded
   * from a file without transparency. Drawing a bitmap without it copies its pixels as they are.
   */
  public boolean hasAlpha() {
    return mHasAlpha;
  }

  /** Tells whether some pixel may be translucent (false promises every alpha is 255). */
  public void setHasAlpha(boolean hasAlpha) {
    mHasAlpha = hasAlpha && mConfig == Config.ARGB_8888;
  }

  public boolean isRecycled() {
    return mRecycled;
  }

  /**
   * Marks the bitmap recycled: its pixels can no longer be read or written. Their memory is
   * released now unless the native side holds them locked (then once the bitmap is unreachable).
   */
  public void recycle() {
    mRecycled = true;
    mBuffer = null;
    if (mPixels != null && mLockCount == 0) {
      synchronized (LIVE) {
        free(mPixels);
      }
    }
    mPixels = null;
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

  /**
   * Reads the colours (0xAARRGGBB) of the rectangle at (x, y), width x height, into pixels: row j
   * of it starts at pixels[offset + j * stride].
   */
  public void getPixels(int[] pixels, int offset, int stride, int x, int y, int width, int height) {
    checkRect(pixels, offset, stride, x, y, width, height);
    ByteBuffer b = buffer();
    // Rows of whole 32-bit words move in one bulk read each, then red and blue change places
    // (bytes R, G, B, A read as one little-endian word are A B G R).
    IntBuffer words = mConfig == Config.ARGB_8888 && mRowBytes % 4 == 0 ? b.asIntBuffer() : null;
    for (int j = 0; j < height; ++j) {
      int at = offset + j * stride, o = (y + j) * mRowBytes + x * mConfig.bytesPerPixel;
      if (words != null) {
        words.get(o / 4, pixels, at, width);
        for (int i = at; i < at + width; ++i) {
          int v = pixels[i];
          pixels[i] = (v & 0xFF00FF00) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
        }
      } else if (mConfig == Config.RGB_565) {
        for (int i = 0; i < width; ++i) pixels[at + i] = getPixel(x + i, y + j);
      } else {
        for (int i = 0; i < width; ++i, o += 4) {
          int v = b.getInt(o);
          pixels[at + i] = (v & 0xFF00FF00) | ((v & 0xFF) << 16) | ((v >> 16) & 0xFF);
        }
      }
    }
  }

  /** Writes colours (0xAARRGGBB) into the rectangle at (x, y), laid out as getPixels reads them. */
  public void setPixels(int[] pixels, int offset, int stride, int x, int y, int width, int height) {
    checkRect(pixels, offset, stride, x, y, width, height);
    ByteBuffer b = buffer();
    IntBuffer words = mConfig == Config.ARGB_8888 && mRowBytes % 4 == 0 ? b.asIntBuffer() : null;
    int[] row = words != null ? new int[width] : null;
    for (int j = 0; j < height; ++j) {
      int at = offset + j * stride, o = (y + j) * mRowBytes + x * mConfig.bytesPerPixel;
      if (words != null) {
        for (int i = 0; i < width; ++i) {
          int c = pixels[at + i];
          row[i] = (c & 0xFF00FF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF);
        }
        words.put(o / 4, row, 0, width);
      } else if (mConfig == Config.RGB_565) {
        for (int i = 0; i < width; ++i) setPixel(x + i, y + j, pixels[at + i]);
      } else {
        for (int i = 0; i < width; ++i, o += 4) {
          int c = pixels[at + i];
          b.putInt(o, (c & 0xFF00FF00) | ((c & 0xFF) << 16) | ((c >> 16) & 0xFF));
        }
      }
    }
  }

  private void checkRect(int[] pixels, int offset, int stride, int x, int y, int width, int height) {
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > mWidth || y + height > mHeight)
      throw new IllegalArgumentException("the rectangle is not inside the bitmap");
    if (width == 0 || height == 0) return;
    if (Math.abs(stride) < width) throw new IllegalArgumentException("stride is less than the width");
    long first = offset, last = offset + (long) (height - 1) * stride;
    if (Math.min(first, last) < 0 || Math.max(first, last) + width > pixels.length)
      throw new ArrayIndexOutOfBoundsException("the pixels do not hold the rectangle");
  }

  /** A new bitmap with the same pixels (rows as tightly packed as the configuration allows). */
  public Bitmap copy(Config config, boolean isMutable) {
    Bitmap c = createBitmap(mWidth, mHeight, config);
    c.setHasAlpha(mHasAlpha);
    if (config == mConfig && c.mRowBytes == mRowBytes) {
      c.copyPixelsFromBuffer(buffer());
      return c;
    }
    int[] row = new int[mWidth];
    for (int y = 0; y < mHeight; ++y) {
      getPixels(row, 0, mWidth, 0, y, mWidth, 1);
      c.setPixels(row, 0, mWidth, 0, y, mWidth, 1);
    }
    return c;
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

  /**
   * Fills every pixel with the colour (0xAARRGGBB), a row's words at a time.
   */
  public void eraseColor(int color) {
    ByteBuffer b = buffer();
    if (mConfig != Config.ARGB_8888 || mRowBytes % 4 != 0) {
      for (int y = 0; y < mHeight; ++y) for (int x = 0; x < mWidth; ++x) setPixel(x, y, color);
      return;
    }
    int[] row = new int[mWidth];
    java.util.Arrays.fill(row, (color & 0xFF00FF00) | ((color & 0xFF) << 16) | ((color >> 16) & 0xFF));
    IntBuffer words = b.asIntBuffer();
    for (int y = 0; y < mHeight; ++y) words.put(y * mRowBytes / 4, row, 0, mWidth);
  }

  /** The bytes of row y (its pixels only), as a buffer over this bitmap's own. */
  ByteBuffer row(int y, int x, int width) {
    ByteBuffer b = buffer().duplicate();
    int o = y * mRowBytes + x * mConfig.bytesPerPixel;
    b.limit(o + width * mConfig.bytesPerPixel).position(o);
    return b.slice();
  }

  /**
   * Encodes the bitmap as PNG or JPEG; false when it cannot be written. An ARGB_8888 bitmap's PNG
   * comes from the library's own encoder when the library is loaded (the quality does not apply
   * to PNG): the Up filter and Huffman codes alone, written for speed over size, RGB when every
   * pixel is opaque. Everything else goes through javax.imageio.
   */
  public boolean compress(CompressFormat format, int quality, OutputStream out) {
    if (format == CompressFormat.PNG && mConfig == Config.ARGB_8888 && BitmapFactory.NATIVE) {
      buffer();
      return nativeCompressPng(this, out);
    }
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

  /**
   * The image as a bitmap of the configuration, each side 1/n of the image's (rounded down, at
   * least one pixel), each pixel the rounded mean of the n x n pixels it covers.
   */
  static Bitmap fromImage(BufferedImage img, Config config, int n) {
    final int w = img.getWidth(), h = img.getHeight();
    n = Math.max(1, Math.min(n, Math.max(w, h)));
    Bitmap b = createBitmap(Math.max(1, w / n), Math.max(1, h / n), config == null ? Config.ARGB_8888 : config);
    final boolean alpha = img.getColorModel().hasAlpha();
    b.setHasAlpha(alpha);
    final Rows rows = new Rows(img);
    int[] row = new int[w], out = new int[b.mWidth];
    long[] sums = new long[4 * b.mWidth];
    final int cover = n * n;
    for (int y = 0; y < b.mHeight; ++y) {
      java.util.Arrays.fill(sums, 0);
      for (int k = 0; k < n; ++k) {
        rows.read(Math.min(h - 1, y * n + k), row);
        if (n == 1) break;
        for (int x = 0; x < b.mWidth * n && x < w; ++x) {
          int c = row[x], o = 4 * (x / n);
          sums[o] += c >>> 24;
          sums[o + 1] += (c >> 16) & 0xFF;
          sums[o + 2] += (c >> 8) & 0xFF;
          sums[o + 3] += c & 0xFF;
        }
      }
      for (int x = 0; x < b.mWidth; ++x) {
        int c;
        if (n == 1) {
          c = row[x];
        } else {
          int o = 4 * x;
          c = (int) ((sums[o] + cover / 2) / cover) << 24 | (int) ((sums[o + 1] + cover / 2) / cover) << 16
              | (int) ((sums[o + 2] + cover / 2) / cover) << 8 | (int) ((sums[o + 3] + cover / 2) / cover);
        }
        out[x] = alpha ? c : c | 0xFF000000;
      }
      b.setPixels(out, 0, b.mWidth, 0, y, b.mWidth, 1);
    }
    return b;
  }

  /**
   * The rows of a decoded image as colours 0xAARRGGBB, a whole row from the raster at a time in the
   * layouts javax.imageio's readers give (8-bit sRGB samples, packed 32-bit words, colour tables,
   * grey): BufferedImage.getRGB converts each pixel through the colour model on its own, which
   * made the host's decode of a 12000 x 12000 JPEG take half a minute of the save, and of a damaged
   * header's 20000 x 20000 most of a minute and a half. Other layouts (16-bit samples, alpha
   * premultiplied, colour spaces other than sRGB) still go through getRGB, a row per call.
   */
  private static final class Rows {
    /** How a row is read: grey samples, sRGB bytes, packed words, colour-table indices, getRGB. */
    private static final int GREY = 0, BYTES = 1, WORDS = 2, INDEXED = 3, GET_RGB = 4;
    private final BufferedImage img;
    private final Raster raster;
    private final int w, kind, bands, greyBits, alphaBits;
    private final boolean alpha;
    private final int[] table; // INDEXED: the colour of every index the pixels' bits can hold
    private byte[] bytes;
    private int[] samples;

    Rows(BufferedImage img) {
      this.img = img;
      raster = img.getRaster();
      w = img.getWidth();
      ColorModel cm = img.getColorModel();
      alpha = cm.hasAlpha();
      bands = raster.getNumBands();
      // Grey PNG and JPEG files decode with a linear grey colour space, which getRGB would convert
      // to sRGB, lifting every mid-tone (50 becomes 122): a phone's decoder hands the stored values
      // on as they are, and so does this one.
      final boolean grey = cm instanceof ComponentColorModel && cm.getColorSpace().getType() == ColorSpace.TYPE_GRAY;
      greyBits = cm.getComponentSize(0);
      alphaBits = grey && alpha ? cm.getComponentSize(1) : 8;
      boolean eightBits = cm.getPixelSize() == 8 * cm.getNumComponents();
      int[] masks = cm instanceof DirectColorModel ? ((DirectColorModel) cm).getMasks() : null;
      if (grey) {
        kind = GREY;
      } else if (cm instanceof ComponentColorModel && cm.getColorSpace().isCS_sRGB() && eightBits
          && cm.getTransferType() == DataBuffer.TYPE_BYTE && !cm.isAlphaPremultiplied()
          && bands == cm.getNumComponents() && (bands == 3 || bands == 4 && alpha)) {
        kind = BYTES; // R, G, B (and A) as stored
      } else if (masks != null && cm.getColorSpace().isCS_sRGB() && !cm.isAlphaPremultiplied()
          && cm.getTransferType() == DataBuffer.TYPE_INT && masks[0] == 0xFF0000 && masks[1] == 0xFF00
          && masks[2] == 0xFF && (masks.length == 3 || masks[3] == 0xFF000000)) {
        kind = WORDS; // 0xAARRGGBB, or 0x00RRGGBB without alpha
      } else if (cm instanceof IndexColorModel && bands == 1 && cm.getPixelSize() <= 16) {
        kind = INDEXED;
      } else {
        kind = GET_RGB;
      }
      if (kind == INDEXED) {
        IndexColorModel icm = (IndexColorModel) cm;
        table = new int[1 << icm.getPixelSize()];
        for (int i = 0; i < table.length; ++i) table[i] = icm.getRGB(i);
      } else {
        table = null;
      }
    }

    /** Row y's colours into row[0 .. width - 1]. */
    void read(int y, int[] row) {
      switch (kind) {
        case GREY:
          samples = raster.getPixels(0, y, w, 1, samples);
          for (int x = 0, i = 0; x < w; ++x, i += bands) {
            int g = to8Bits(samples[i], greyBits);
            int a = alpha ? to8Bits(samples[i + 1], alphaBits) : 255;
            row[x] = a << 24 | g << 16 | g << 8 | g;
          }
          return;
        case BYTES:
          bytes = (byte[]) raster.getDataElements(0, y, w, 1, bytes);
          for (int x = 0, i = 0; x < w; ++x, i += bands)
            row[x] = (bands == 4 ? (bytes[i + 3] & 0xFF) << 24 : 0xFF000000) | (bytes[i] & 0xFF) << 16
                | (bytes[i + 1] & 0xFF) << 8 | (bytes[i + 2] & 0xFF);
          return;
        case WORDS:
          raster.getDataElements(0, y, w, 1, row);
          if (!alpha) for (int x = 0; x < w; ++x) row[x] |= 0xFF000000;
          return;
        case INDEXED:
          samples = raster.getSamples(0, y, w, 1, 0, samples);
          for (int x = 0; x < w; ++x) row[x] = table[samples[x]];
          return;
        default:
          img.getRGB(0, y, w, 1, row, 0, w);
      }
    }
  }

  /**
   * A direct buffer over a zeroed block of that many bytes (a photograph's mapped on its own, a
   * smaller one from the C library's heap), its address in address[0]; null when there is no
   * memory for it.
   */
  private static native ByteBuffer nativeAllocate(int bytes, long[] address);

  /** Frees a block nativeAllocate gave, of the size it was asked for. */
  private static native void nativeFree(long address, int bytes);

  /** Writes the ARGB_8888 bitmap to the stream as PNG: true when all of it was written. */
  private static native boolean nativeCompressPng(Bitmap bitmap, OutputStream out);

  /** A sample of the given bit depth scaled to 0..255 (rounded). */
  private static int to8Bits(int v, int bits) {
    if (bits == 8) return v;
    int max = (1 << bits) - 1;
    return (v * 255 + max / 2) / max;
  }
}
