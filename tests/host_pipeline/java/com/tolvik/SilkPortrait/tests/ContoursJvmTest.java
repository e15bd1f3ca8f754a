package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.io.File;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;
import java.util.function.Consumer;

/**
 * The contour a face is drawn by, as a host written apart from the library meets it:
 * <ul>
 *   <li>a face whose contour was neither fitted (GetOutLine) nor handed in (SetOutLine) since its
 *       photo was loaded has none: Process answers -1 and leaves the bitmap as it was, CloneEffect
 *       leaves the face as it is, and each logs why. Process used to answer 0 without a word and
 *       draw the look by the contour of the photo before (on the second photo where the first
 *       photo's face was), or by one of zeros on a fresh library; a GetOutLine or SetOutLine
 *       refused on the new photo left that photo's face with the contour of the one before;</li>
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
  private static String dirs, evening;
  private static Bitmap grace, mona;
  private static int[] monaContour;

  public static void main(String[] args) throws Exception {
    root = Paths.get(args[0]);
    work = Paths.get(args[1]);
    Files.createDirectories(work);
    dirs = LipLooks.dirs(root);
    evening = LipLooks.bundled(root, "evening");
    grace = BitmapFactory.decodeFile(root.resolve("samples/grace_hopper.jpg").toString());
    mona = BitmapFactory.decodeFile(root.resolve("samples/mona_lisa.jpg").toString());
    String json = new String(Files.readAllBytes(root.resolve("samples/mona_lisa.json")), StandardCharsets.UTF_8);
    monaContour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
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
    noContourOfThisPhoto();
    cloneWithoutAContour();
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

  /** The sample portrait loaded, fitted and processed with the evening look, as a host does. */
  private static void portraitDone() {
    c.eq(1, detect(grace, new int[32]), "the portrait's face");
    int[] k = {0};
    lib.GetOutLine(0, null, k, new int[190]);
    c.eq(95, k[0], "the portrait's contour");
    lib.LoadModel(evening, dirs);
    c.eq(0, lib.Process(grace.copy(Bitmap.Config.ARGB_8888, true), 0, null), "the portrait processed");
  }

  private static void noContourOfThisPhoto() {
    // {what the host does on the second photo before Process, what, the log's words for it}.
    Object[][] cases = {
        {(Consumer<int[]>) box -> {}, "nothing", null},
        {(Consumer<int[]>) box -> {
          lib.SetOnline(1);
          int[] init = new int[190];
          lib.Getpuzzlevalue(box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1, init);
          init[2 * 40] = MAX;
          init[2 * 40 + 1] = MAX;
          lib.GetOutLine(0, init, new int[1], new int[190]);
          lib.SetOnline(0);
        }, "GetOutLine from initial points off the photo",
            "GetOutLine: initial point 40 ("},
        {(Consumer<int[]>) box -> {
          int[] off = monaContour.clone();
          off[2 * 39] = MIN;
          lib.SetOutLine(0, 95, off);
        }, "SetOutLine of a point off the photo", "SetOutLine: point 39 ("},
        {(Consumer<int[]>) box -> lib.SetOutLine(0, 3, monaContour.clone()), "SetOutLine of 3 points",
            "SetOutLine: 3 of the 95 points of face 0 were handed in"},
    };
    for (Object[] row : cases) {
      @SuppressWarnings("unchecked")
      Consumer<int[]> before = (Consumer<int[]>) row[0];
      String what = (String) row[1];
      c.group("the second photo's face without a contour of its own: " + what);
      portraitDone();
      int[] rects = new int[32];
      c.eq(1, detect(mona, rects), "the second photo's face");
      int mark = HostKit.mark();
      before.accept(rects);
      if (row[2] != null) {
        String said = HostKit.since(mark);
        c.isTrue(said.contains((String) row[2]) && said.contains("the face still has no contour of the photo loaded"),
            "refused, saying the face still has no contour: " + said.trim());
      }
      refused("Process", HostKit.mark());
    }

    c.group("a fresh library: no contour at all");
    lib.Done();
    c.eq(0, lib.Init(), "start again");
    c.eq(1, detect(mona, new int[32]), "the face");
    lib.LoadModel(evening, dirs);
    refused("Process", HostKit.mark());

    c.group("the second photo's face with its own contour is drawn");
    portraitDone();
    c.eq(1, detect(mona, new int[32]), "the face");
    lib.SetOutLine(0, 95, monaContour.clone());
    Bitmap shown = mona.copy(Bitmap.Config.ARGB_8888, true);
    c.eq(0, lib.Process(shown, 0, null), "Process");
    c.isTrue(Pictures.changedPixels(mona, shown) > 1000, "the look is drawn");
  }

  /** Process of face 0 of the second photo: -1, the bitmap as it was, the reason logged. */
  private static void refused(String method, int mark) {
    Bitmap shown = mona.copy(Bitmap.Config.ARGB_8888, true);
    c.eq(-1, lib.Process(shown, 0, null), method + " answers -1");
    c.eq(0, Pictures.changedPixels(mona, shown), method + ": the bitmap is left as it was");
    String said = HostKit.since(mark);
    c.isTrue(said.contains("Process: face 0 has no contour of the photo loaded: GetOutLine must fit one or SetOutLine "
        + "hand one in first"), method + ": the log says why: " + said.trim());
  }

  private static void cloneWithoutAContour() throws Exception {
    c.group("CloneEffect after a full-size save leaves a face without a contour of this photo as it is");
    portraitDone();
    int[] rects = new int[32];
    c.eq(1, detect(mona, rects), "the second photo's face");
    // The clone of a photo none of whose faces were processed: the bitmap through the working image.
    Bitmap plain = mona.copy(Bitmap.Config.ARGB_8888, true);
    c.eq(0, lib.CloneEffect(plain), "CloneEffect before the save");
    // The save draws with the host's contour and stores no look for the preview's face, which has no
    // contour of its own (a save that stored its look had the clone draw it by the first photo's
    // contour).
    File dst = work.resolve("mona_saved.jpg").toFile();
    dst.delete();
    int w = mona.getWidth(), h = mona.getHeight();
    c.eq(0, lib.SaveBigImage(root.resolve("samples/mona_lisa.jpg").toString(), w, h, w, h, w, h, 0, 0, false,
        new int[] {1}, Arrays.copyOf(rects, 4), new int[] {1, 0, 0, 0, 0, 0, 0, 0}, monaContour.clone(), evening, dirs,
        dst.getPath(), 1), "SaveBigImage");
    Bitmap cloned = mona.copy(Bitmap.Config.ARGB_8888, true);
    c.eq(0, lib.CloneEffect(cloned), "CloneEffect after the save");
    c.eq(0, Pictures.changedPixels(plain, cloned), "the face is left as it is");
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
