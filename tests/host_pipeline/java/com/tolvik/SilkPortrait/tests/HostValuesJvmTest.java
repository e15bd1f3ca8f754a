package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.io.File;
import java.io.FileOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Values a careless host hands in: face rectangles and contour points far outside the photo or at
 * the ends of the int range, the same at the full-size save's scale, a full-size width of
 * Integer.MAX_VALUE, a mode-1 outline without initial points, a contour with no point on the photo
 * (fitted from a start beside it, or handed in), a FIFO as the photograph's file, and what the
 * platform's log says about photos and bitmaps that cannot be worked on.
 *
 * <p>Arguments: repository root, scratch folder. Properties sp.retouch, sp.makeup and sp.warp say
 * which engines are part of the library.
 */
public final class HostValuesJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  private static final int MIN = Integer.MIN_VALUE, MAX = Integer.MAX_VALUE;
  private static Path root, work;
  private static String dirs, look;
  private static int[] box, contour;

  public static void main(String[] args) throws Exception {
    root = Paths.get(args[0]);
    work = Paths.get(args[1]);
    Files.createDirectories(work);
    dirs = "TemplateRootDir=" + root.resolve("templates") + "\nBlushDir=Blush\nLipstickDir=Lipstick\n";
    // Every retouch step, the eye brightening first among them, with a warp and makeup step.
    look = new String(Files.readAllBytes(root.resolve("looks/retouch.txt")), StandardCharsets.UTF_8)
        + "\r\n[SlenderFace]\r\nEnable=1\r\nnIntensity=60\r\n[Blush]\r\nEnable=1\r\nnIntensity=60\r\nColorNum=1\r\n"
        + "Color_0=#e1806d\r\nTemplate=blush_soft.ini\r\n";
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    HostKit.start();
    c.group("Init");
    c.eq(0, lib.Init(), "start");
    outlineWithoutInitialPoints();
    rectanglesOutsideThePhoto();
    pointsOutsideThePhoto();
    contourOffThePhoto();
    fullSizeGeometry();
    fifoSource();
    messages();
    lib.Done();
    HostKit.stop();
    c.finish();
  }

  private static Bitmap sample() {
    return BitmapFactory.decodeFile(root.resolve("samples/grace_hopper.jpg").toString());
  }

  /** LoadImage with the host's one face; the count the library left in the array. */
  private static int load(Bitmap p, int[] rect) {
    int[] n = {1};
    c.eq(0, lib.LoadImage(p, n, new int[] {1, 0, 0, 0, 0, 0, 0, 0}, rect, 0), "LoadImage");
    return n[0];
  }

  /** The sample retouched with the look on the host's rectangle and the labelled contour. */
  private static Bitmap processed(int[] rect, int[] points) {
    Bitmap p = sample();
    load(p, rect);
    lib.SetOutLine(0, 95, points.clone());
    lib.LoadModel(look, dirs);
    c.eq(0, lib.Process(p, 0, null), "Process");
    return p;
  }

  private static void outlineWithoutInitialPoints() {
    c.group("A mode-1 outline without initial points starts from the face's default outline");
    Bitmap p = sample();
    c.eq(1, load(p, HostKit.face(box[0], box[1], box[2], box[3])), "the labelled face");
    int[] n0 = {0}, mode0 = new int[190];
    lib.GetOutLine(0, null, n0, mode0);
    if (n0[0] != 95) {
      System.out.println("no outline engine in this build: the group is skipped");
      return;
    }
    // The library's first call, in a fresh start: nothing was handed in before.
    lib.Done();
    c.eq(0, lib.Init(), "a fresh start");
    load(p, HostKit.face(box[0], box[1], box[2], box[3]));
    lib.SetOnline(1);
    int[] n = {0}, pts = new int[190];
    lib.GetOutLine(0, null, n, pts);
    c.eq(95, n[0], "95 points");
    int[] init = new int[190];
    lib.Getpuzzlevalue(box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1, init);
    int[] m = {0}, fromDefault = new int[190];
    lib.GetOutLine(0, init, m, fromDefault);
    c.isTrue(java.util.Arrays.equals(pts, fromDefault), "the same points as from the default outline handed in");
    int w = box[2] - box[0], h = box[3] - box[1], inside = 0;
    for (int i = 0; i < 95; ++i)
      inside += pts[2 * i] >= box[0] - w / 4 && pts[2 * i] <= box[2] + w / 4 && pts[2 * i + 1] >= box[1] - h / 4
          && pts[2 * i + 1] <= box[3] + h / 4 ? 1 : 0;
    c.eq(95, inside, "every point about the face");
    lib.SetOnline(0);
  }

  private static void rectanglesOutsideThePhoto() {
    c.group("Face rectangles outside the photo: clipped to it, or refused with the reason");
    // {left, top, right, bottom, faces kept}: the photo is 512 x 512.
    int[][] cases = {
        {MIN, MIN, MIN, MIN, 0},
        {MIN + 1, MIN + 1, MIN + 1, MIN + 1, 0},
        {MAX, MAX, MAX, MAX, 0},
        {-5000, -5000, -4000, -4000, 0},
        {600, 10, 900, 300, 0},
        {300, 300, 100, 100, 0},
        {MIN, MIN, MAX, MAX, 1},
        {box[0] - 400, box[1] - 300, box[2], box[3] + 500, 1},
    };
    Bitmap plain = sample();
    for (int[] k : cases) {
      String what = "(" + k[0] + ", " + k[1] + ", " + k[2] + ", " + k[3] + ")";
      int mark = HostKit.mark();
      Bitmap p = sample();
      int[] rect = HostKit.face(k[0], k[1], k[2], k[3]);
      c.eq(k[4], load(p, rect), what + ": faces kept");
      c.eq(k[0], rect[0], what + ": the host's array is left as it was");
      if (k[4] == 0)
        c.isTrue(HostKit.since(mark).contains("LoadImage: face 0's rectangle " + what + " does not lie"),
            what + ": the reason is logged");
      lib.SetOutLine(0, 95, contour.clone());
      lib.LoadModel(look, dirs);
      c.eq(0, lib.Process(p, 0, null), what + ": Process");
      if (k[4] == 0) c.eq(0, Pictures.changedPixels(plain, p), what + ": nothing changes without a face");
    }
    // A rectangle reaching past the photo works as the part inside it.
    Bitmap past = processed(HostKit.face(box[0] - 400, box[1] - 300, box[2], box[3] + 500), contour);
    Bitmap inside = processed(HostKit.face(0, 0, box[2], 511), contour);
    c.eq(0, Pictures.changedPixels(inside, past), "a rectangle past the edges gives the pixels of its part inside the photo");
    c.isTrue(Pictures.changedPixels(plain, past) > 1000, "and the effects show");
  }

  private static void pointsOutsideThePhoto() {
    c.group("Contour points far outside the photo are refused with the reason");
    int[] rect = HostKit.face(box[0], box[1], box[2], box[3]);
    Bitmap good = processed(rect, contour);
    Bitmap plain = sample();
    c.isTrue(Pictures.changedPixels(plain, good) > 1000, "the effects show on the labelled contour");
    int[] far = {MAX, MIN, MIN + 1, 300000000, -300000000, 512 * 3};
    for (int v : far) {
      for (int axis = 0; axis < 2; ++axis) {
        // The eyes' points (39 and 51) and the chin (8), each in turn, at v.
        for (int at : new int[] {39, 51, 8}) {
          int[] bad = contour.clone();
          bad[2 * at + axis] = v;
          String what = "point " + at + (axis == 0 ? " x = " : " y = ") + v;
          Bitmap p = sample();
          load(p, rect);
          lib.SetOutLine(0, 95, contour.clone());
          int mark = HostKit.mark();
          lib.SetOutLine(0, 95, bad);
          c.isTrue(HostKit.since(mark).contains("SetOutLine: point " + at + " ("), what + ": the reason is logged");
          lib.LoadModel(look, dirs);
          c.eq(0, lib.Process(p, 0, null), what + ": Process");
          c.eq(0, Pictures.changedPixels(good, p), what + ": the face keeps its contour");
        }
      }
    }
    // Initial points of a mode-1 search, coded as the host codes them: refused, nothing written.
    Bitmap p = sample();
    load(p, rect);
    lib.SetOnline(1);
    for (int v : new int[] {MAX, MIN, MIN + 1}) {
      int[] init = new int[190];
      lib.Getpuzzlevalue(box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1, init);
      init[2 * 40] = v;
      init[2 * 40 + 1] = v;
      int[] n = {-7}, pts = new int[190];
      int mark = HostKit.mark();
      lib.GetOutLine(0, init, n, pts);
      c.eq(-7, n[0], "initial point at " + v + ": no outline");
      c.isTrue(HostKit.since(mark).contains("GetOutLine: initial point 40 ("), "initial point at " + v + ": logged");
    }
    lib.SetOnline(0);
  }

  private static void contourOffThePhoto() throws Exception {
    c.group("A contour with no point on the photo is refused like a face that cannot be fitted");
    int[] rect = HostKit.face(box[0], box[1], box[2], box[3]);
    Bitmap good = processed(rect, contour);
    Bitmap p = sample();
    load(p, rect);
    lib.SetOutLine(0, 95, contour.clone());
    // A mode-1 search from the default outline of a box above and left of the photo (in reach of
    // it) follows its start off the photo.
    int[] init = new int[190];
    lib.Getpuzzlevalue(-400, -400, 100, 100, init);
    lib.SetOnline(1);
    int[] n = {-7}, pts = new int[190];
    int mark = HostKit.mark();
    lib.GetOutLine(0, init, n, pts);
    lib.SetOnline(0);
    String said = HostKit.since(mark);
    c.eq(-7, n[0], "GetOutLine: no outline");
    c.isTrue(java.util.Arrays.equals(new int[190], pts), "GetOutLine: no point written");
    c.isTrue(said.contains("GetOutLine: no contour was fitted to face 0 (box ") && said.contains("has no point on the "
        + "photo 512 x 512; the face's points were left as they were"), "GetOutLine: the reason is logged: " + said.trim());
    lib.LoadModel(look, dirs);
    c.eq(0, lib.Process(p, 0, null), "Process");
    c.eq(0, Pictures.changedPixels(good, p), "Process: the face keeps its contour");
    Bitmap clone = sample();
    c.eq(0, lib.CloneEffect(clone), "CloneEffect");
    c.eq(0, Pictures.changedPixels(good, clone), "CloneEffect: the face keeps its contour");

    // The labelled contour moved beside the photo's top left corner, within its reach, handed in.
    int[] off = contour.clone();
    for (int i = 0; i < 95; ++i) {
      off[2 * i] -= 380;
      off[2 * i + 1] -= 330;
    }
    p = sample();
    load(p, rect);
    lib.SetOutLine(0, 95, contour.clone());
    mark = HostKit.mark();
    lib.SetOutLine(0, 95, off.clone());
    c.isTrue(HostKit.since(mark).contains("SetOutLine: the outline of face 0 would have no point on the photo 512 x 512"),
        "SetOutLine: the reason is logged");
    c.eq(0, lib.Process(p, 0, null), "Process after SetOutLine");
    c.eq(0, Pictures.changedPixels(good, p), "Process after SetOutLine: the face keeps its contour");
    File src = root.resolve("samples/grace_hopper.jpg").toFile(), dst = work.resolve("off.jpg").toFile();
    dst.delete();
    mark = HostKit.mark();
    c.eq(2, save(src, 512, 512, 512, rect, off, dst), "SaveBigImage: refused as an invalid argument");
    c.isTrue(!dst.exists(), "SaveBigImage: nothing written");
    c.isTrue(HostKit.since(mark).contains("the contour of face 0 has no point on the photo 512 x 512"),
        "SaveBigImage: the reason is logged");
  }

  private static int save(File src, int w, int h, int previewW, int[] rect, int[] points, File dst) {
    return lib.SaveBigImage(src.getPath(), w, h, previewW, previewW, previewW, previewW, 0, 0, false, new int[] {1},
        rect, new int[] {1, 0, 0, 0, 0, 0, 0, 0}, points, look, dirs, dst.getPath(), 1);
  }

  private static int[] scaled(int[] v, double s) {
    int[] o = new int[v.length];
    for (int i = 0; i < v.length; ++i) o[i] = (int) (v[i] * s);
    return o;
  }

  private static void fullSizeGeometry() throws Exception {
    c.group("The full-size save refuses geometry that leaves the photo at its scale");
    File src = root.resolve("samples/grace_hopper.jpg").toFile();
    Bitmap p = sample();
    load(p, HostKit.face(box[0], box[1], box[2], box[3]));
    // {full width, preview width, rectangle's value on every side, or 0 for the labelled box}
    int[][] cases = {
        {512, 1, 4194304},          // the rectangle times 512 leaves the int range
        {510, 51, 300000000},       // scale 10
        {512, 512, MAX},
        {512, 512, MIN},
        {512, 256, 40000},          // inside the int range, far outside the photo
    };
    for (int[] k : cases) {
      String what = "width " + k[0] + ", preview " + k[1] + ", rectangle at " + k[2];
      File dst = work.resolve("far.jpg").toFile();
      dst.delete();
      int mark = HostKit.mark();
      long t0 = System.nanoTime();
      int r = save(src, k[0], 512, k[1], HostKit.face(k[2], k[2], k[2], k[2]), scaled(contour, (double) k[1] / k[0]), dst);
      c.eq(2, r, what + ": refused as an invalid argument");
      c.isTrue((System.nanoTime() - t0) / 1e9 < 30, what + ": at once");
      c.isTrue(!dst.exists(), what + ": nothing written");
      c.isTrue(HostKit.since(mark).contains("rectangle of face 0"), what + ": the reason is logged");
    }
    int[] outlineCases = {MAX, MIN, 300000000};
    for (int v : outlineCases) {
      int[] pts = contour.clone();
      pts[2 * 39] = v;
      File dst = work.resolve("far.jpg").toFile();
      dst.delete();
      int mark = HostKit.mark();
      c.eq(2, save(src, 512, 512, 512, HostKit.face(box[0], box[1], box[2], box[3]), pts, dst),
          "contour point at " + v + ": refused");
      c.isTrue(HostKit.since(mark).contains("contour point 39"), "contour point at " + v + ": the reason is logged");
    }
    for (int[] wh : new int[][] {{MAX, 512}, {512, MAX}, {MAX, MAX}, {65536 * 2, 65536 * 2}}) {
      File dst = work.resolve("far.jpg").toFile();
      int mark = HostKit.mark();
      c.eq(4, lib.SaveBigImage(src.getPath(), wh[0], wh[1], 512, 512, 512, 512, 0, 90, true, new int[] {1},
          HostKit.face(box[0], box[1], box[2], box[3]), new int[] {1, 0, 0, 0, 0, 0, 0, 0}, contour.clone(), look, dirs,
          dst.getPath(), 1), "full size " + wh[0] + " x " + wh[1] + ": no bitmap that large");
      c.isTrue(HostKit.since(mark).contains("full size " + wh[0] + " x " + wh[1]), wh[0] + " x " + wh[1] + ": logged");
    }
    // A rectangle reaching past the photo saves as the part inside it.
    File past = work.resolve("past.jpg").toFile(), inside = work.resolve("inside.jpg").toFile();
    c.eq(0, save(src, 512, 512, 256, HostKit.face(-1000, -1000, box[2] / 2, box[3] / 2), scaled(contour, 0.5), past),
        "a rectangle past the edges saves");
    c.eq(0, save(src, 512, 512, 256, HostKit.face(0, 0, box[2] / 2, box[3] / 2), scaled(contour, 0.5), inside),
        "its part inside the photo saves");
    c.isTrue(java.util.Arrays.equals(Files.readAllBytes(past.toPath()), Files.readAllBytes(inside.toPath())),
        "the two files are the same");
  }

  private static void fifoSource() throws Exception {
    c.group("A FIFO as the photograph's file is refused at once");
    File fifo = work.resolve("photo_fifo.jpg").toFile();
    fifo.delete();
    Process mk = new ProcessBuilder("mkfifo", fifo.getPath()).start();
    if (mk.waitFor() != 0) {
      c.isTrue(false, "mkfifo");
      return;
    }
    Bitmap p = sample();
    load(p, HostKit.face(box[0], box[1], box[2], box[3]));
    File dst = work.resolve("from_fifo.jpg").toFile();
    AtomicInteger result = new AtomicInteger(-99);
    int mark = HostKit.mark();
    Thread t = new Thread(() -> result.set(save(fifo, 512, 512, 512, HostKit.face(box[0], box[1], box[2], box[3]),
        contour.clone(), dst)));
    t.start();
    t.join(10000);
    boolean blocked = t.isAlive();
    c.isTrue(!blocked, "the save returns without a writer");
    if (blocked) {
      // Let the blocked call go: a writer opens and closes the FIFO.
      try (FileOutputStream w = new FileOutputStream(fifo)) {
        w.flush();
      }
      t.join();
    }
    c.eq(4, result.get(), "the file cannot be read");
    c.isTrue(HostKit.since(mark).contains("is not a regular file"), "the reason is logged");
    fifo.delete();
  }

  private static void messages() {
    c.group("The log names the reason a photo or bitmap is not worked on");
    int mark = HostKit.mark();
    Bitmap tiny = Bitmap.createBitmap(3, 1, Bitmap.Config.ARGB_8888);
    int[] n = {1};
    lib.LoadImage(tiny, n, new int[8], new int[32], 1);
    c.eq(0, n[0], "a 3 x 1 photo has no face");
    String said = HostKit.since(mark);
    c.isTrue(!said.contains("out of memory"), "not blamed on memory: " + said.trim());
    c.isTrue(said.contains("LoadImage: the photo 3 x 1 is too small for face detection"), "too small for detection");

    Bitmap p = sample();
    load(p, HostKit.face(box[0], box[1], box[2], box[3]));
    lib.LoadModel(look, dirs);
    Bitmap other = Bitmap.createBitmap(400, 300, Bitmap.Config.ARGB_8888);
    mark = HostKit.mark();
    c.eq(-1, lib.Process(other, 0, null), "Process on another size is refused");
    c.isTrue(HostKit.since(mark).contains("Process: the bitmap 400 x 300 is not the size of the photo loaded (512 x 512)"),
        "another size is named");
    mark = HostKit.mark();
    c.eq(-1, lib.Process(p, 3, null), "Process of a face beyond the count is refused");
    c.isTrue(HostKit.since(mark).contains("Process: face 3 is not among the 1 face(s)"), "the face index is named");
  }
}
