package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import android.graphics.Canvas;
import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The before/after picture as PNG: before on the left, then gap white columns, then after drawn
 * from its top left corner and cut to before's size, on white. Two opaque bitmaps (hasAlpha()
 * false, which a canvas copies as they are) are composed a row at a time by the library as it
 * codes them, with no picture in memory; any other pair is drawn on a canvas and compressed. Both
 * roads give the same bytes, to a stream or to a file.
 */
final class SideBySide {
  private SideBySide() {}

  /** Writes the picture to the stream; false when it could not be written whole. */
  static boolean write(Bitmap before, Bitmap after, int gap, OutputStream out) {
    if (composable(before, after)) return nativeWrite(before, after, gap, out);
    return drawn(before, after, gap, out);
  }

  /**
   * Writes the picture to the file at path (made, or emptied first); two opaque bitmaps go from
   * the library straight to the file where the path's name is ASCII, without a stream between
   * (each of its chunks was copied into a Java array, then into the stream's own buffer). False
   * when it could not be written whole, the file then left as it stands for the caller to
   * remove; an IOException when the file cannot be opened or a write to it fails (its message the
   * system's reason).
   */
  static boolean writeFile(Bitmap before, Bitmap after, int gap, Path path) throws IOException {
    final String name = path.toString();
    if (!composable(before, after) || !ascii(name)) {
      try (OutputStream os = new BufferedOutputStream(Files.newOutputStream(path), 1 << 16)) {
        return write(before, after, gap, os);
      }
    }
    final int r = nativeWriteFile(before, after, gap, name);
    // A file that could not be opened (its folder refuses a new file, a read-only file stands
    // there): the reason as a Java stream gives it. A write that failed (a full disk): the
    // system's words for it, as the stream's exception says them.
    if (r == -1) Files.newOutputStream(path).close();
    if (r > 0) throw new IOException(nativeReason(r));
    return r == 0;
  }

  /**
   * Whether the name is plain ASCII, which the library opens as it stands: any other is left to
   * the Java stream, which encodes it as the system's file names are (the library takes every
   * name as UTF-8, which the locale's file names need not be).
   */
  private static boolean ascii(String name) {
    for (int i = 0; i < name.length(); ++i)
      if (name.charAt(i) == 0 || name.charAt(i) > 127) return false;
    return true;
  }

  /** Whether the library composes the pair a row at a time: two opaque RGBA_8888 bitmaps. */
  private static boolean composable(Bitmap before, Bitmap after) {
    return !before.hasAlpha() && !after.hasAlpha() && before.getConfig() == Bitmap.Config.ARGB_8888
        && after.getConfig() == Bitmap.Config.ARGB_8888;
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

  /**
   * 0 when the picture was written whole to the file at path; -1 when the file could not be
   * opened; -2 when the bitmaps are not taken; else the system's error number of the write that
   * failed.
   */
  private static native int nativeWriteFile(Bitmap before, Bitmap after, int gap, String path);

  /** The system's words for an error number. */
  private static native String nativeReason(int error);
}
