package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;

/** The preview methods against a headless OpenGL ES context. */
public final class GlTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();

  private static File outDir;

  public static void main(String[] args) throws IOException {
    outDir = args.length > 0 ? new File(args[0]) : null;
    // The library is loaded (lib above) without the GLES library, which every process that loads
    // it paid for; the screen calls open it at the first of them.
    c.group("GLES opened at the first screen call");
    c.isTrue(!glesMapped(), "the library loaded without GLES");
    withoutContext();
    c.isTrue(glesMapped(), "GLES opened by the first screen call");
    String why = GlContext.create(32, 16);
    c.isTrue(why == null, "GL context: " + why);
    if (why == null) {
      GlContext.fill(0, 0, 32, 16, 0, 0, 255, 255);
      GlContext.fill(0, 15, 32, 1, 0, 255, 0, 255);
      GlContext.fill(0, 0, 32, 1, 255, 0, 0, 255);
      copyScreen();
      copyImage();
      loadTexture();
      GlContext.destroy();
    }
    c.finish();
  }

  /** Whether a GLES library is mapped into this process. */
  private static boolean glesMapped() throws IOException {
    for (String line : java.nio.file.Files.readAllLines(java.nio.file.Paths.get("/proc/self/maps")))
      if (line.contains("libGLESv2")) return true;
    return false;
  }

  /** Before any context is made current: both methods fail and leave what they were given. */
  private static void withoutContext() {
    c.group("no GL context on this thread");
    Bitmap t = Bitmap.createBitmap(8, 4, Bitmap.Config.ARGB_8888);
    t.setPixel(2, 1, 0x11223344);
    c.isTrue(lib.copyScreen(0, 0, 8, 4, t) < 0, "copyScreen fails");
    c.eq(0x11223344, t.getPixel(2, 1), "copyScreen leaves the bitmap");
    c.eq(0, t.getPixel(0, 0), "copyScreen does not fill it");
    float[] scale = {7f, 7f};
    c.isTrue(lib.loadTexture(t, 1, scale) < 0, "loadTexture fails");
    c.isTrue(scale[0] == 7f && scale[1] == 7f, "loadTexture leaves the scale");
  }

  private static void copyScreen() throws IOException {
    c.group("copyScreen");
    Bitmap t = Bitmap.createBitmap(8, 4, Bitmap.Config.ARGB_8888, 8 * 4 + 8);
    c.eq(0, lib.copyScreen(0, 12, 8, 4, t), "result");
    c.eq(0xFF00FF00, t.getPixel(0, 0), "top row first (green)");
    c.eq(0xFF0000FF, t.getPixel(7, 3), "blue below");
    Bitmap whole = Bitmap.createBitmap(32, 16, Bitmap.Config.ARGB_8888);
    c.eq(0, lib.copyScreen(0, 0, 32, 16, whole), "whole frame");
    c.eq(0xFFFF0000, whole.getPixel(5, 15), "red GL row 0 is the bitmap's last row");
    if (outDir != null) {
      // Kept for a person to look at, and read back to check the bitmap's own PNG round trip.
      File png = new File(outDir, "jvm_copy_screen.png");
      try (FileOutputStream out = new FileOutputStream(png)) {
        c.isTrue(whole.compress(Bitmap.CompressFormat.PNG, 100, out), "PNG written");
      }
      Bitmap back = BitmapFactory.decodeFile(png.getPath());
      boolean same = back != null && back.getWidth() == 32 && back.getHeight() == 16;
      for (int y = 0; same && y < 16; ++y) for (int x = 0; x < 32; ++x) same &= back.getPixel(x, y) == whole.getPixel(x, y);
      c.isTrue(same, "PNG reads back the same pixels");
      File jpg = new File(outDir, "jvm_copy_screen.jpg");
      try (FileOutputStream out = new FileOutputStream(jpg)) {
        c.isTrue(whole.compress(Bitmap.CompressFormat.JPEG, 90, out), "JPEG written");
      }
      Bitmap j = BitmapFactory.decodeFile(jpg.getPath());
      c.isTrue(j != null && ((j.getPixel(16, 8) >> 0) & 0xFF) > 200, "JPEG reads back mostly blue");
    }
    Bitmap small = Bitmap.createBitmap(4, 2, Bitmap.Config.ARGB_8888);
    c.eq(0, lib.copyScreen(0, 0, 32, 16, small), "rectangle larger than the bitmap");
    c.eq(0xFFFF0000, small.getPixel(3, 1), "bottom row red");
    Bitmap rgb = Bitmap.createBitmap(4, 4, Bitmap.Config.RGB_565);
    c.eq(0, lib.copyScreen(0, 0, 4, 4, rgb), "RGB_565: the information result");
    c.eq(0xFF000000, rgb.getPixel(0, 0), "RGB_565 untouched");
  }

  private static void copyImage() {
    c.group("CopyImage");
    Bitmap src = Bitmap.createBitmap(6, 5, Bitmap.Config.ARGB_8888, 6 * 4 + 12);
    for (int y = 0; y < 5; ++y) for (int x = 0; x < 6; ++x) src.setPixel(x, y, 0xFF000000 | x << 16 | y << 8 | 77);
    Bitmap dst = Bitmap.createBitmap(4, 3, Bitmap.Config.ARGB_8888);
    c.eq(0, lib.CopyImage(src, dst), "smaller target");
    c.eq(src.getPixel(3, 2), dst.getPixel(3, 2), "pixel (3,2) by each stride");
    c.eq(src.getPixel(0, 1), dst.getPixel(0, 1), "pixel (0,1)");
    Bitmap big = Bitmap.createBitmap(8, 8, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < 8; ++y) for (int x = 0; x < 8; ++x) big.setPixel(x, y, 0x11223344);
    c.eq(0, lib.CopyImage(dst, big), "larger target");
    c.eq(dst.getPixel(3, 2), big.getPixel(3, 2), "copied part");
    c.eq(0x11223344, big.getPixel(4, 0), "beyond the source width untouched");
    c.eq(0x11223344, big.getPixel(0, 3), "beyond the source height untouched");
    Bitmap rgb = Bitmap.createBitmap(4, 3, Bitmap.Config.RGB_565);
    Bitmap keep = Bitmap.createBitmap(4, 3, Bitmap.Config.ARGB_8888);
    c.eq(0, lib.CopyImage(rgb, keep), "RGB_565 source copies nothing");
    c.eq(0, keep.getPixel(0, 0), "target untouched");
  }

  private static void loadTexture() {
    c.group("loadTexture");
    Bitmap pic = Bitmap.createBitmap(100, 60, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < 60; ++y) for (int x = 0; x < 100; ++x) pic.setPixel(x, y, 0xFF000000 | x << 16 | y << 8 | 5);
    int tex = GlContext.genTexture();
    float[] scale = new float[2];
    c.eq(0, lib.loadTexture(pic, tex, scale), "result");
    c.isTrue(scale[0] == 0.78125f && scale[1] == 0.9375f, "scale " + scale[0] + ", " + scale[1]);
    byte[] px = GlContext.readTexture(tex, 128, 64);
    int at = (59 * 128 + 99) * 4;
    c.isTrue(px[at] == 99 && px[at + 1] == 59 && px[at + 2] == 5 && px[at + 3] == (byte) 255, "picture corner");
    int out = (10 * 128 + 100) * 4;
    c.eq(0, px[out + 3], "transparent beyond the picture");
    Bitmap rgb = Bitmap.createBitmap(2, 1, Bitmap.Config.RGB_565);
    rgb.setPixel(0, 0, 0xFFFF0000);
    rgb.setPixel(1, 0, 0xFFFFFFFF);
    c.eq(0, lib.loadTexture(rgb, tex, scale), "RGB_565 picture");
    byte[] q = GlContext.readTexture(tex, 2, 1);
    c.isTrue((q[0] & 255) == 248 && q[1] == 0 && (q[4] & 255) == 248 && (q[5] & 255) == 252, "expanded 565");
    float[] shortScale = {9f};
    c.eq(-1, lib.loadTexture(pic, tex, shortScale), "one-element scale refused");
    c.isTrue(shortScale[0] == 9f, "scale untouched");
  }
}
