package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The native methods used as a host might misuse them: odd widths, intensities out of range, a
 * file callback that calls back into the library, two threads at once, detection without a count
 * array, and the reasons a photograph is refused in the platform's log.
 *
 * <p>Arguments: repository root. Property sp.makeup says whether the makeup engine is built.
 */
public final class ReliabilityJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  private static Path root;
  private static String dirs;

  public static void main(String[] args) throws Exception {
    root = Paths.get(args[0]);
    dirs = "TemplateRootDir=" + root.resolve("templates") + "\nBlushDir=Blush\n";
    // The platform's log lands on standard error: keep a copy to read.
    HostKit.start();
    c.group("Init");
    c.eq(0, lib.Init(), "start");
    oddWidth();
    if (Boolean.getBoolean("sp.makeup")) intensities();
    callbackCallsDone();
    twoThreads();
    detectionWithoutCountArray();
    reasonsInTheLog();
    lib.Done();
    HostKit.stop();
    c.finish();
  }

  private static Bitmap flat(int w, int h, int argb) {
    Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < h; ++y) for (int x = 0; x < w; ++x) b.setPixel(x, y, argb);
    return b;
  }

  /** LoadImage with the host's one face, and the default contour of its box handed in. */
  private static void load(Bitmap p, int[] rect) {
    int[] n = {1};
    c.eq(0, lib.LoadImage(p, n, new int[] {1, 0, 0, 0, 0, 0, 0, 0}, rect, 0), "LoadImage");
    c.eq(1, n[0], "one face from the host");
    lib.SetOutLine(0, 95, HostKit.defaultContour(lib, rect));
  }

  private static void oddWidth() {
    c.group("An odd width comes back whole");
    final int colour = 0xff907060;
    Bitmap p = flat(333, 4, colour);
    load(p, HostKit.face(10, 0, 300, 3));
    lib.LoadModel("", dirs);
    c.eq(0, lib.Process(p, 0, null), "Process with no effect");
    for (int y = 0; y < 4; ++y) {
      c.eq(p.getPixel(331, y), p.getPixel(332, y), "row " + y + ": the last column as its neighbour");
      c.eq(0xff, p.getPixel(332, y) >>> 24, "row " + y + ": opaque");
    }
    Bitmap other = flat(333, 4, colour);
    c.eq(0, lib.CloneEffect(other), "CloneEffect");
    c.eq(0, Pictures.changedPixels(p, other), "the clone at the same size gives the same pixels");
  }

  private static Bitmap sample() {
    return BitmapFactory.decodeFile(root.resolve("samples/grace_hopper.jpg").toString());
  }

  private static int[] sampleFace() throws java.io.IOException {
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    Matcher m = Pattern.compile("\"box\"\\s*:\\s*\\[([^\\]]*)\\]").matcher(json);
    if (!m.find()) throw new IllegalStateException("label file without a box");
    String[] v = m.group(1).split(",");
    return HostKit.face((int) Double.parseDouble(v[0].trim()), (int) Double.parseDouble(v[1].trim()),
        (int) Double.parseDouble(v[2].trim()), (int) Double.parseDouble(v[3].trim()));
  }

  private static int[] sampleContour() throws java.io.IOException {
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int a = json.indexOf("\"contour95\"");
    Matcher m = Pattern.compile("-?[0-9]+(\\.[0-9]+)?").matcher(json.substring(a + 11));
    int[] pts = new int[190];
    for (int i = 0; i < 190 && m.find(); ++i) pts[i] = (int) Math.round(Double.parseDouble(m.group()));
    return pts;
  }

  private static Bitmap blushed(int intensity) throws java.io.IOException {
    Bitmap p = sample();
    load(p, sampleFace());
    lib.SetOutLine(0, 95, sampleContour());
    lib.LoadModel("[Blush]\r\nEnable=1\r\nnIntensity=" + intensity + "\r\nColorNum=1\r\nColor_0=#e1806d\r\n"
        + "Template=blush_soft.ini\r\n", dirs);
    c.eq(0, lib.Process(p, 0, null), "Process with blush at " + intensity);
    return p;
  }

  private static void intensities() throws java.io.IOException {
    c.group("Blush intensities above 100 act as 100");
    Bitmap plain = blushed(0);  // the colour round trip alone
    Bitmap full = blushed(100);
    c.isTrue(Pictures.changedPixels(plain, full) > 100, "blush at 100 shows");
    for (int v : new int[] {101, 1000, Integer.MAX_VALUE}) c.eq(0, Pictures.changedPixels(full, blushed(v)), "blush at " + v);
    c.eq(0, Pictures.changedPixels(plain, blushed(-7)), "a negative intensity draws nothing");
  }

  private static void callbackCallsDone() throws java.io.IOException {
    c.group("A file callback that calls back into the library is refused");
    Bitmap p = flat(64, 48, 0xff808080);
    load(p, HostKit.face(8, 8, 56, 40));
    AtomicInteger refusedDone = new AtomicInteger();
    SilkPortraitLib.onFileAccess = path -> {
      lib.Done();
      lib.LoadModel("[Smile]\r\nEnable=1\r\n", null);
      refusedDone.incrementAndGet();
    };
    lib.LoadModel("[Blush]\r\nEnable=1\r\nnIntensity=40\r\nColorNum=1\r\nColor_0=#e1806d\r\n"
        + "Template=blush_soft.ini\r\n", dirs);
    SilkPortraitLib.onFileAccess = null;
    c.isTrue(refusedDone.get() > 0, "the template was read through the callback");
    String text = lib.SaveModel();
    c.isTrue(text != null && text.contains("[Blush]\r\nEnable=1\r\nnIntensity=40\r\n"),
        "the library still holds the text of the running call");
    c.isTrue(text != null && text.contains("[Smile]\r\nEnable=0\r\n"), "the nested LoadModel changed nothing");
    c.isTrue(HostKit.text().contains("Done refused"), "the refusal is logged");
    c.eq(0, lib.Process(p, 0, null), "the library still works");
  }

  private static void twoThreads() throws Exception {
    c.group("Two threads at once are served one call at a time");
    final Bitmap a = flat(320, 240, 0xff705040), b = flat(320, 240, 0xff705040);
    final int[] rect = HostKit.face(100, 60, 220, 180);
    final int[] contour = HostKit.defaultContour(lib, rect);
    load(b, rect);
    lib.LoadModel("[SlenderFace]\r\nEnable=1\r\nnIntensity=60\r\n[TZone]\r\nEnable=1\r\nnIntensity=60\r\n", dirs);
    final AtomicBoolean stop = new AtomicBoolean();
    final AtomicInteger loads = new AtomicInteger(), processed = new AtomicInteger();
    Thread loader = new Thread(() -> {
      while (!stop.get()) {
        int[] n = {1};
        lib.LoadImage(a, n, new int[8], rect.clone(), 0);
        lib.SetOutLine(0, 95, contour.clone());
        loads.incrementAndGet();
      }
    });
    Thread worker = new Thread(() -> {
      while (!stop.get()) {
        lib.Process(b, 0, null);
        processed.incrementAndGet();
      }
    });
    loader.start();
    worker.start();
    Thread.sleep(1000);
    stop.set(true);
    loader.join();
    worker.join();
    c.isTrue(loads.get() > 0 && processed.get() > 0, "both threads ran (" + loads + " loads, " + processed + " runs)");
  }

  private static void detectionWithoutCountArray() {
    c.group("Detection without a count array leaves Process closed");
    Bitmap p = sample();
    int[] n = {0};
    lib.LoadImage(p, n, new int[8], new int[32], 1);
    if (n[0] == 0) {
      c.isTrue(false, "the sample's face is found with a count array");
      return;
    }
    lib.LoadModel("[SlenderFace]\r\nEnable=1\r\nnIntensity=80\r\n[Smile]\r\nEnable=1\r\nnIntensity=80\r\n", dirs);
    Bitmap shown = sample();
    c.eq(0, lib.LoadImage(shown, null, new int[8], new int[32], 1), "LoadImage without a count array");
    Bitmap before = sample();
    c.eq(0, lib.Process(shown, 0, null), "Process returns at once");
    c.eq(0, Pictures.changedPixels(before, shown), "and leaves the photograph as it was");
    c.eq(0, lib.CloneEffect(shown), "CloneEffect returns at once");
    c.eq(0, Pictures.changedPixels(before, shown), "and leaves it too");
  }

  private static void reasonsInTheLog() {
    c.group("Why a photograph was refused reaches the platform's log");
    int[] n = {1};
    lib.LoadImage(Bitmap.createBitmap(2750, 2001, Bitmap.Config.ARGB_8888), n, new int[8], new int[32], 0);
    c.eq(0, n[0], "a photograph above the largest is refused");
    c.isTrue(HostKit.text().contains("LoadImage: the photo 2750 x 2001 is too large: LoadImage takes at most 5500000 pixels"),
        "too large, with the largest size");
    int[] m = {0};
    lib.LoadImage(flat(160, 120, 0xff406080), m, new int[8], new int[32], 1);
    c.eq(0, m[0], "a flat photograph has no face");
    c.isTrue(HostKit.text().contains("LoadImage: no face found in the photo 160 x 120"), "no face");
    int[] k = {1};
    c.eq(0, lib.LoadImage(Bitmap.createBitmap(2750, 2000, Bitmap.Config.ARGB_8888), k, new int[8], HostKit.face(0, 0, 9, 9), 0),
        "the largest photograph loads");
    c.eq(1, k[0], "with its face");
  }
}
