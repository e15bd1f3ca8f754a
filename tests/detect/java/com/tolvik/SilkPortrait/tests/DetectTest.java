package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;

/**
 * LoadImage with the detect flag on a sample photo and on its rotated and mirrored copies: the
 * face is found where the sample's label box says, with the orientation code of its rotation.
 * Arguments: the photo, the label box (left top right bottom) and whether the trained tables are
 * compiled in; without them the run exits with 77 (reported as skipped).
 */
public final class DetectTest {
  private static int failures;

  public static void main(String[] args) {
    if (!Boolean.parseBoolean(args[5])) {
      System.out.println("SKIPPED: the trained face tables are not compiled into the library");
      System.exit(77);
    }
    Bitmap photo = BitmapFactory.decodeFile(args[0]);
    if (photo == null) throw new IllegalStateException("cannot decode " + args[0]);
    int[] box = {Integer.parseInt(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]),
                 Integer.parseInt(args[4])};
    SilkPortraitLib lib = new SilkPortraitLib();
    if (lib.Init() != 0) throw new IllegalStateException("Init failed");
    // Clockwise turns of the photo: the face's top then points right (code 3), down (4), left (2).
    check(lib, photo, box, 0, false, 1);
    check(lib, photo, box, 90, false, 3);
    check(lib, photo, box, 180, false, 4);
    check(lib, photo, box, 270, false, 2);
    check(lib, photo, box, 0, true, 1);
    sequence(lib, photo);
    // Detect 0 with a host list of nine faces is refused: the lists hold eight.
    int[] n = {9};
    lib.LoadImage(photo, n, new int[8], new int[32], 0);
    expect(n[0] == 0, "a host list of 9 faces is refused (count " + n[0] + ")");
    lib.Done();
    System.out.println(failures == 0 ? "all passed" : failures + " failed");
    System.exit(failures == 0 ? 0 : 1);
  }

  /**
   * Fifty photos of mixed sizes loaded one after another, as a host loads them: large ones (up to
   * 2300 x 2300, whose working image fits the pool only once) after small and large ones. Each
   * loads and its face is found.
   */
  private static void sequence(SilkPortraitLib lib, Bitmap photo) {
    int w = photo.getWidth(), h = photo.getHeight();
    java.nio.ByteBuffer src = java.nio.ByteBuffer.allocate(w * h * 4);
    photo.copyPixelsToBuffer(src);
    byte[] px = src.array();
    java.util.Random rnd = new java.util.Random(50);
    for (int i = 0; i < 50; i++) {
      int side = i % 3 == 0 ? 2300 : (i % 3 == 1 ? 300 + rnd.nextInt(2000) : 2000 + rnd.nextInt(300));
      int sw = side, sh = side - side * (i % 5) / 25;  // at most 16 percent squashed
      byte[] out = new byte[sw * sh * 4];
      for (int y = 0; y < sh; y++) {
        int yy = (int) ((long) y * h / sh);
        for (int x = 0; x < sw; x++) {
          int xx = (int) ((long) x * w / sw);
          System.arraycopy(px, (yy * w + xx) * 4, out, (y * sw + x) * 4, 4);
        }
      }
      Bitmap b = Bitmap.createBitmap(sw, sh, Bitmap.Config.ARGB_8888);
      b.copyPixelsFromBuffer(java.nio.ByteBuffer.wrap(out));
      int[] n = new int[1];
      lib.LoadImage(b, n, new int[8], new int[32], 1);
      expect(n[0] >= 1, "photo " + i + " of the sequence (" + sw + " x " + sh + ") loads and has its face");
      b.recycle();
    }
  }

  private static void expect(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAILED " + what);
    }
  }

  private static void check(SilkPortraitLib lib, Bitmap photo, int[] box, int degrees, boolean mirror, int code) {
    Bitmap b = turn(photo, degrees, mirror);
    int[] t = turnBox(box, photo.getWidth(), photo.getHeight(), degrees, mirror);
    int[] n = new int[1];
    int[] orients = new int[8];
    int[] rects = new int[32];
    lib.LoadImage(b, n, orients, rects, 1);
    String name = "turned " + degrees + (mirror ? " mirrored" : "");
    expect(n[0] >= 1 && n[0] <= 8, name + ": face count " + n[0]);
    double best = 0;
    int bestCode = -1;
    for (int i = 0; i < n[0] && i < 8; i++) {
      double iou = iou(t, rects, i * 4);
      System.out.println(name + ": face " + rects[i * 4] + " " + rects[i * 4 + 1] + " " + rects[i * 4 + 2] + " "
                         + rects[i * 4 + 3] + " code " + orients[i] + " IoU " + String.format("%.2f", iou));
      if (iou > best) {
        best = iou;
        bestCode = orients[i];
      }
    }
    expect(best >= 0.3, name + ": the labelled face is found (best IoU " + best + ")");
    expect(bestCode == code, name + ": orientation code " + bestCode + ", expected " + code);
  }

  private static double iou(int[] a, int[] r, int o) {
    double l = Math.max(a[0], r[o]), t = Math.max(a[1], r[o + 1]);
    double rr = Math.min(a[2], r[o + 2]), bb = Math.min(a[3], r[o + 3]);
    if (rr <= l || bb <= t) return 0;
    double inter = (rr - l) * (bb - t);
    double ua = (double) (a[2] - a[0]) * (a[3] - a[1]) + (double) (r[o + 2] - r[o]) * (r[o + 3] - r[o + 1]);
    return inter / (ua - inter);
  }

  private static int[] turnPoint(int x, int y, int w, int h, int degrees, boolean mirror) {
    if (mirror) x = w - 1 - x;
    switch (degrees) {
      case 90: return new int[] {h - 1 - y, x};
      case 180: return new int[] {w - 1 - x, h - 1 - y};
      case 270: return new int[] {y, w - 1 - x};
      default: return new int[] {x, y};
    }
  }

  private static int[] turnBox(int[] b, int w, int h, int degrees, boolean mirror) {
    int[] p = turnPoint(b[0], b[1], w, h, degrees, mirror);
    int[] q = turnPoint(b[2], b[3], w, h, degrees, mirror);
    return new int[] {Math.min(p[0], q[0]), Math.min(p[1], q[1]), Math.max(p[0], q[0]), Math.max(p[1], q[1])};
  }

  private static Bitmap turn(Bitmap in, int degrees, boolean mirror) {
    int w = in.getWidth(), h = in.getHeight();
    boolean swap = degrees == 90 || degrees == 270;
    Bitmap out = Bitmap.createBitmap(swap ? h : w, swap ? w : h, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int[] p = turnPoint(x, y, w, h, degrees, mirror);
        out.setPixel(p[0], p[1], in.getPixel(x, y));
      }
    return out;
  }
}
