package com.tolvik.SilkPortrait;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;

/**
 * The host side of libZarventSilkPortrait: its native methods, and the static methods through
 * which the library reads template files and has template images decoded.
 *
 * <p>Calls are made one at a time from one thread; the library serves one object at a time.
 */
public class SilkPortraitLib {
  static {
    System.loadLibrary("ZarventSilkPortrait");
  }

  /** Relative template paths are resolved against this folder when it is set. */
  public static volatile File baseDir;

  /** Options for decoding template images; null decodes to ARGB_8888. */
  public static volatile BitmapFactory.Options decodeOptions;

  /** Told the path of every file the library opens or has decoded (diagnostics); may be null. */
  public static volatile java.util.function.Consumer<String> onFileAccess;

  private static Bitmap lastBitmap;

  private static void tell(String path) {
    java.util.function.Consumer<String> c = onFileAccess;
    if (c != null) c.accept(path);
  }

  /**
   * The factor of each of the 95 contour points, twice (x and y): {@link #Getpuzzlevalue} hands
   * out coordinates multiplied by them.
   */
  public static final int[] PUZZLE_FACTORS = puzzleFactors();

  private static int[] puzzleFactors() {
    int[] f = new int[190];
    for (int i = 0; i < 95; ++i) f[i] = f[95 + i] = 3 + (i * 37) % 29;
    return f;
  }

  // ---- Native methods ----

  /** Starts the library: 0 on success, -1 on failure. A second call starts it anew. */
  public native int Init();

  public native void Done();

  /**
   * The contour mode of GetOutLine: 0 places the contour on the face's feature points, 1 searches
   * it from the initial points. Another mode is refused (logged), the mode staying as it was.
   */
  public native void SetOnline(int mode);

  /**
   * Takes a photograph (ARGB_8888). With detect 0 the faces come from the arrays: faceNum[0]
   * faces (at most 8), orients (8 codes), rects (8 x left, top, right, bottom); otherwise they are
   * detected and written back.
   */
  public native int LoadImage(Bitmap photo, int[] faceNum, int[] orients, int[] rects, int detect);

  /**
   * As LoadImage with detection, of the part width x height at left, top of the photo alone (its
   * pixels read in place, not copied), searched at one rotation (1 to 4: that of orientation
   * codes 1 to 4, upright, 90, 270, 180 degrees) or at every one (0). The rectangles are in the
   * part's pixels; a part without a face is not logged. The library is left holding the part.
   */
  public native int LoadImagePart(Bitmap photo, int left, int top, int width, int height, int rotation,
      int[] faceNum, int[] orients, int[] rects);

  public native void LoadModel(String paramText, String dirConfig);

  /**
   * Draws the effects of the parameter text (or of those loaded, for null) on face faceIdx of the
   * photo loaded, into photo. Returns the bitmap's unlock result (0), or a negative bitmap result;
   * -1 (ANDROID_BITMAP_RESULT_BAD_PARAMETER), the bitmap untouched and the reason logged, when the
   * library refuses the call: a bitmap of another size than the photo loaded, a face beyond its
   * list, or a face that has no contour of this photo (GetOutLine fits one, SetOutLine hands one
   * in; a photo or face list loaded anew leaves every face without one).
   */
  public native int Process(Bitmap photo, int faceIdx, String paramText);

  /**
   * Fits the contour of face faceIdx (the mode of SetOnline) and writes its 95 points into points
   * and 95 into pointCount[0]; a face that cannot be fitted leaves both as they were (logged).
   * initPoints (mode 1) may be the points array itself.
   */
  public native void GetOutLine(int faceIdx, int[] initPoints, int[] pointCount, int[] points);

  /**
   * Hands in pointCount points of face faceIdx: all 95 for a face without a contour of this photo,
   * fewer to edit the first ones of a contour it has.
   */
  public native void SetOutLine(int faceIdx, int pointCount, int[] points);

  public native int CloneEffect(Bitmap other);

  public native String SaveModel();

  public native int SaveBigImage(String srcPath, int width, int height, int previewWidth, int previewHeight,
      int rotatedPreviewWidth, int rotatedPreviewHeight, int faceIdx, int angle, boolean rotate, int[] faceNum,
      int[] rects, int[] orients, int[] outline, String paramText, String dirConfig, String dstPath,
      int srcType);

  public native void DecryptData(byte[] data, int length);

  public native void Getpuzzlevalue(int x, int y, int width, int height, int[] points);

  public native int copyScreen(int x, int y, int width, int height, Bitmap target);

  public native int CopyImage(Bitmap source, Bitmap target);

  public native int loadTexture(Bitmap picture, int texture, float[] scale);

  // ---- File access for the library ----

  private static File resolve(String path) {
    File f = new File(path);
    File base = baseDir;
    return f.isAbsolute() || base == null ? f : new File(base, path);
  }

  public static InputStream open_file_binary(String path) {
    tell(path);
    try {
      File f = resolve(path);
      return f.isFile() ? new FileInputStream(f) : null;
    } catch (IOException e) {
      return null;
    }
  }

  public static int get_file_length(InputStream in) {
    try {
      long n = in instanceof FileInputStream ? ((FileInputStream) in).getChannel().size() : in.available();
      return (int) Math.min(n, Integer.MAX_VALUE);
    } catch (IOException e) {
      return 0;
    }
  }

  public static int seek_file_binary(InputStream in, int offset) {
    try {
      if (!(in instanceof FileInputStream) || offset < 0) return -1;
      ((FileInputStream) in).getChannel().position(offset);
      return 0;
    } catch (IOException e) {
      return -1;
    }
  }

  public static int read_file_binary(InputStream in, byte[] buf, int count) {
    try {
      int n = in.readNBytes(buf, 0, Math.min(count, buf.length));
      return Math.max(n, 0);
    } catch (IOException e) {
      return 0;
    }
  }

  public static void close_file_binary(InputStream in) {
    try {
      in.close();
    } catch (IOException e) {
      // nothing more to do with a stream that cannot be closed
    }
  }

  public static Bitmap read_file_jpg(String path) {
    tell(path);
    Bitmap b = BitmapFactory.decodeFile(resolve(path).getPath(), decodeOptions);
    synchronized (SilkPortraitLib.class) {
      if (lastBitmap != null) lastBitmap.recycle();
      lastBitmap = b;
    }
    return b;
  }

  public static void recycle_bitmap() {
    synchronized (SilkPortraitLib.class) {
      if (lastBitmap != null) lastBitmap.recycle();
      lastBitmap = null;
    }
  }
}
