package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;

/**
 * The contour a face is drawn by, as a host written apart from the library meets it:
 * <ul>
 *   <li>SetOnline with a mode other than 0 and 1 is refused and the mode stays: GetOutLine used to
 *       answer 95 points on one pixel as a fit;</li>
 *   <li>one array handed to GetOutLine as the initial points and the output receives the fit in a
 *       JVM that hands out copies of pinned arrays (this test runs with -Xcheck:jni, whose JVM
 *       does): the initial points, released last, used to be copied back over it.</li>
 * </ul>
 * Arguments: repository root, scratch folder. Properties sp.makeup and sp.retouch say which engines
 * are part of the library.
 */
public final class ContoursJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  private static final int MIN = Integer.MIN_VALUE, MAX = Integer.MAX_VALUE;
  private static Path root, work;
  private static Bitmap grace;

  public static void main(String[] args) throws Exception {
    root = Paths.get(args[0]);
    work = Paths.get(args[1]);
    Files.createDirectories(work);
    grace = BitmapFactory.decodeFile(root.resolve("samples/grace_hopper.jpg").toString());
    HostKit.start();
    c.eq(0, lib.Init(), "start");
    int[] n = {0};
    lib.LoadImage(grace.copy(Bitmap.Config.ARGB_8888, true), n, new int[8], new int[32], 1);
    int[] k = {0};
    lib.GetOutLine(0, null, k, new int[190]);
    if (n[0] != 1 || k[0] != 95 || !Boolean.getBoolean("sp.makeup") || !Boolean.getBoolean("sp.retouch")) {
      System.out.println("the detector, the contour search or an effect engine is not part of this build: nothing to test");
      c.finish();
    }
    onlineModes();
    oneArrayForStartAndFit();
    lib.Done();
    HostKit.stop();
    c.finish();
  }

  /** LoadImage with detection of a copy of the photo; the faces found, and their boxes in rects. */
  private static int detect(Bitmap photo, int[] rects) {
    int[] n = {0};
    c.eq(0, lib.LoadImage(photo.copy(Bitmap.Config.ARGB_8888, true), n, new int[8], rects, 1), "LoadImage");
    return n[0];
  }

  private static void onlineModes() {
    c.group("SetOnline beyond 0 and 1 is refused, the mode staying");
    int[] rects = new int[32];
    c.eq(1, detect(grace, rects), "the portrait's face");
    int[] init = new int[190];
    lib.Getpuzzlevalue(rects[0], rects[1], rects[2] - rects[0] + 1, rects[3] - rects[1] + 1, init);
    int[][] fits = new int[2][];
    for (int mode = 0; mode < 2; ++mode) {
      lib.SetOnline(mode);
      fits[mode] = fit(init);
    }
    c.isTrue(distinct(fits[0]) > 50 && distinct(fits[1]) > 50, "modes 0 and 1 fit the face");
    for (int mode : new int[] {2, -1, 7, MIN, MAX}) {
      for (int kept = 0; kept < 2; ++kept) {
        lib.SetOnline(kept);
        int mark = HostKit.mark();
        lib.SetOnline(mode);
        c.isTrue(HostKit.since(mark).contains("SetOnline: refused: the mode " + mode + " is none of 0"),
            "mode " + mode + ": logged");
        c.isTrue(Arrays.equals(fits[kept], fit(init)), "mode " + mode + " after " + kept + ": the fit of mode " + kept);
      }
    }
    lib.SetOnline(0);
  }

  /** GetOutLine of face 0 from the initial points (a copy): the points, or null without 95. */
  private static int[] fit(int[] init) {
    int[] k = {0}, pts = new int[190];
    lib.GetOutLine(0, init.clone(), k, pts);
    return k[0] == 95 ? pts : null;
  }

  private static int distinct(int[] pts) {
    if (pts == null) return 0;
    Set<Long> s = new HashSet<>();
    for (int i = 0; i < 95; ++i) s.add((long) pts[2 * i] << 32 | (pts[2 * i + 1] & 0xFFFFFFFFL));
    return s.size();
  }

  private static void oneArrayForStartAndFit() {
    c.group("one array as initial points and output receives the fit");
    c.isTrue(ManagementFactory.getRuntimeMXBean().getInputArguments().contains("-Xcheck:jni"),
        "the JVM runs with -Xcheck:jni (it hands out copies of pinned arrays)");
    int[] rects = new int[32];
    c.eq(1, detect(grace, rects), "the portrait's face");
    lib.SetOnline(1);
    int[] p = new int[190];
    lib.Getpuzzlevalue(rects[0], rects[1], rects[2] - rects[0], rects[3] - rects[1], p);
    int[] start = p.clone();
    int[] expected = fit(start);
    c.isTrue(expected != null && !Arrays.equals(expected, start), "the fit from separate arrays");
    int[] k = {0};
    lib.GetOutLine(0, p, k, p);
    c.eq(95, k[0], "95 points");
    c.isTrue(Arrays.equals(expected, p), "the array holds the fit, not the coded start");
    lib.SetOnline(0);
  }
}
