package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import android.graphics.Canvas;
import java.io.IOException;
import java.io.OutputStream;

/**
 * The before/after picture as PNG: before on the left, then gap white columns, then after drawn
 * from its top left corner and cut to before's size, on white. Two opaque bitmaps (hasAlpha()
 * false, which a canvas copies as they are) are composed a row at a time by the library as it
 * codes them, with no picture in memory; any other pair is drawn on a canvas and compressed. Both
 * roads give the same bytes.
 */
final class SideBySide {
  private SideBySide() {}

  /** Writes the picture to the stream; false when it could not be written whole. */
  static boolean write(Bitmap before, Bitmap after, int gap, OutputStream out) {
    if (!before.hasAlpha() && !after.hasAlpha() && before.getConfig() == Bitmap.Config.ARGB_8888
        && after.getConfig() == Bitmap.Config.ARGB_8888)
      return nativeWrite(before, after, gap, out);
    return drawn(before, after, gap, out);
  }

  /** The picture drawn on a canvas and compressed whole (any bitmaps). */
  static boolean drawn(Bitmap before, Bitmap after, int gap, OutputStream out) {
    final int w = before.getWidth(), h = before.getHeight();
    Bitmap picture = Bitmap.createBitmap(2 * w + gap, h, Bitmap.Config.ARGB_8888);
    Canvas canvas = new Canvas(picture);
    canvas.drawColor(0xFFFFFFFF);
    canvas.drawBitmap(before, 0, 0, null);
    // Cut by the picture's right and bottom edges to before's size.
    canvas.drawBitmap(after, w + gap, 0, null);
    boolean ok = picture.compress(Bitmap.CompressFormat.PNG, 100, out);
    picture.recycle();
    return ok;
  }

  private static native boolean nativeWrite(Bitmap before, Bitmap after, int gap, OutputStream out);
}
