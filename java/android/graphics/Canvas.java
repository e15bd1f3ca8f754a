package android.graphics;

import java.nio.ByteBuffer;

/**
 * Draws into an ARGB_8888 bitmap, for development machines: bitmaps drawn unscaled at whole-pixel
 * positions, cut to the target. A bitmap without alpha (hasAlpha() false: every pixel opaque) is
 * copied row by row as bytes; any other is laid over the target pixel by pixel (source over, each
 * channel rounded).
 */
public class Canvas {
  private final Bitmap target;

  public Canvas(Bitmap bitmap) {
    if (bitmap == null || bitmap.isRecycled() || bitmap.getConfig() != Bitmap.Config.ARGB_8888)
      throw new IllegalArgumentException("a canvas draws into an ARGB_8888 bitmap");
    target = bitmap;
  }

  /** Fills the whole target with the colour (0xAARRGGBB). */
  public void drawColor(int color) {
    target.eraseColor(color);
  }

  /**
   * Draws the bitmap with its top left corner at (left, top), which must be whole pixels: what
   * falls outside the target is cut away.
   */
  public void drawBitmap(Bitmap bitmap, float left, float top, Paint paint) {
    if (bitmap.getConfig() != Bitmap.Config.ARGB_8888)
      throw new IllegalArgumentException("only ARGB_8888 bitmaps are drawn");
    final int x = (int) left, y = (int) top;
    if (x != left || y != top) throw new IllegalArgumentException("bitmaps are drawn at whole pixels");
    final int x0 = Math.max(0, x), y0 = Math.max(0, y);
    final int x1 = (int) Math.min(target.getWidth(), (long) x + bitmap.getWidth());
    final int y1 = (int) Math.min(target.getHeight(), (long) y + bitmap.getHeight());
    if (x0 >= x1 || y0 >= y1) return;
    final int n = x1 - x0;
    final boolean copy = !bitmap.hasAlpha();
    byte[] src = copy ? null : new byte[4 * n], dst = copy ? null : new byte[4 * n];
    for (int ty = y0; ty < y1; ++ty) {
      ByteBuffer from = bitmap.row(ty - y, x0 - x, n), to = target.row(ty, x0, n);
      if (copy) {
        to.put(from);
        continue;
      }
      from.get(src);
      to.duplicate().get(dst);
      for (int i = 0; i < 4 * n; i += 4) {
        int a = src[i + 3] & 255, keep = 255 - a;
        for (int c = 0; c < 3; ++c) dst[i + c] = (byte) (((src[i + c] & 255) * a + (dst[i + c] & 255) * keep + 127) / 255);
        dst[i + 3] = (byte) (a + ((dst[i + 3] & 255) * keep + 127) / 255);
      }
      to.put(dst);
    }
  }
}
