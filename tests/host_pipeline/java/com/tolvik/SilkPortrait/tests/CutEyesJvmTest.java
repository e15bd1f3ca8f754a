package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;

/**
 * The eye steps (eye brightening, iris colour, contact lens, eye shadow, liner, lashes, eye
 * enlargement) on the sample portrait cut by the photo's top edge, and by its bottom edge just
 * above the eyes' centres. Where the eyes lie beyond the edge, or the face's box reaches the top
 * edge (the detector then frames the face too low and the contour may put the eyes on the nose)
 * and no second look at its eyes found the contour's eyes on them, the eye steps are skipped with
 * their reason, no step fails and, when every eye step is skipped, the photo is what the look
 * without them makes of it; the face's other steps still change it. A face whose box lies inside
 * the photo, or whose contour's eyes the second look found on the eyes, gets its eye steps.
 *
 * <p>Arguments: repository root. Property sp.retouch says whether the retouch engine is part of
 * the library; without it there is nothing to check.
 */
public final class CutEyesJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  /** The eye steps; the first three work around the eyes' centres. */
  private static final String[] EYE_STEPS = {"eye brightening", "iris colour", "contact lens", "eye shadow",
      "eye line", "eye lash", "eye enlargement"};

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    if (!Boolean.getBoolean("sp.retouch")) {
      System.out.println("no retouch engine in this build: nothing to check");
      return;
    }
    HostKit.start();
    Bitmap whole = BitmapFactory.decodeFile(root.resolve("samples/grace_hopper.jpg").toString());
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    String dirs = "TemplateRootDir=" + root.resolve("templates") + "\nEyeShadowDir=EyeShadow\n"
        + "EyeLineUpperDir=EyeLine\nEyeLineLowerDir=EyeLine\nEyeLashUpperDir=EyeLash\nEyeLashLowerDir=EyeLash\n"
        + "IrisDir=Iris\nContactLensDir=ContactLens\n";
    String eyes = "[EyeBrighten]\r\nEnable=1\r\nnIntensity=60\r\n"
        + "[Iris]\r\nEnable=1\r\nnIntensity=65\r\nColor=#5f9a55\r\nTemplate=iris_fibre.ini\r\n"
        + "[ContactLens]\r\nEnable=1\r\nnIntensity=45\r\nTemplate=lens_actual_blue.ini\r\n"
        + "[EyeShadow]\r\nEnable=1\r\nnIntensity=75\r\nColorNum=1\r\nColor_0=#8c6458\r\nTemplate=shadow_soft.ini\r\n"
        + "[EyeLiner]\r\nEnable=1\r\nnIntensity=85\r\nbDown=1\r\nColor=#141414\r\nTemplate_Upper=liner_upper.ini\r\n"
        + "Template_Lower=liner_lower.ini\r\n"
        + "[EyeLash]\r\nEnable=1\r\nnIntensity=90\r\nbDown=1\r\nColor=#0a0a0a\r\nTemplate_Upper=lash_upper.ini\r\n"
        + "Template_Lower=lash_lower.ini\r\n"
        + "[EyeEnlarger]\r\nEnable=1\r\nnIntensity=50\r\n";
    String rest = "[SkinSoften]\r\nEnable=1\r\nnIntensity=80\r\n[Lipstick]\r\nEnable=1\r\nnIntensity=70\r\n"
        + "Color=#b02a48\r\n";
    c.eq(0, lib.Init(), "start");

    // Rows cut from the top of the 512 x 512 portrait and rows kept (0: the rest), whether the face
    // is found by the library (its box and fitted contour) or handed in with its labels moved along
    // (box clipped to the photo), and why the eye steps that work around the eyes' centres (eye
    // brightening, iris colour, lenses) and why the others are skipped (null: made). The eyes'
    // centres lie near rows 171 to 174, their points reach rows 165 to 179, the brows near 158; the
    // library's box reaches the top edge from a cut of 150 rows on. Cut 150 and 165 rows, the
    // second look finds the eyes where the fitted contour has them (cut 165, the iris patches of
    // eyes 6 to 9 rows below the edge both leave the photo: iris colour and lenses, which search
    // the irises there, are skipped saying so, nothing failing); cut 176, it finds none, and the
    // contour's eyes lie on the nose. The labels handed in were never looked at: their box reaches
    // the top edge from a cut of 150 rows on, the eyes beyond it or not. Cut at the bottom 167 rows
    // down, both eyes' centres lie beyond the edge: every eye step is made on what the photo holds
    // of them, and iris colour and lenses, whose patches leave the photo, are skipped saying so.
    // The whole face is
    // the portrait less its first row: on the uncut portrait, as on 1 to 3 of 100 copies cut by a
    // few rows and columns (by the box the detector gives), the iris search refuses an eye
    // (-1404: no dark iris in its patch) and iris colour and lenses fail, saying so.
    final String atEdge = "the face's box reaches the photo's top edge, so its eyes could not be placed";
    final String unseen = "the face's box reaches the photo's top edge and no eyes were found near it, so the"
        + " contour's eyes may lie on the cheeks";
    final String cutPatches = "neither eye lies whole in the photo: both eyes' patches reach past its edge";
    final String[] none = {};
    final String[] patches = {"iris colour", "contact lens"};
    Object[][] cases = {
        {1, 0, true, null, null, none}, {120, 0, true, null, null, none}, {150, 0, true, null, null, none},
        {165, 0, true, null, null, patches}, {176, 0, true, unseen, unseen, none},
        {150, 0, false, atEdge, atEdge, none}, {195, 0, false, atEdge, atEdge, none},
        {210, 0, false, atEdge, atEdge, none}, {0, 167, false, null, null, patches}};
    for (Object[] k : cases) {
      int cut = (Integer) k[0], keep = (Integer) k[1];
      boolean found = (Boolean) k[2];
      String whyCentred = (String) k[3], whyOthers = (String) k[4];
      String[] patchCut = (String[]) k[5];
      c.group((keep > 0 ? "the bottom edge " + keep + " rows down" : "the top edge " + cut + " rows in") + ", the face "
          + (found ? "found by the library" : "from its labels"));
      Bitmap photo = crop(whole, cut, keep > 0 ? keep : whole.getHeight() - cut);
      if (!load(photo, found, cut, box, contour)) continue;
      Looks looks = bothLooks(photo, eyes, rest, dirs);
      Bitmap plain = looks.plain, all = looks.all;
      String log = looks.log;
      c.isTrue(!log.contains("failed"), "no step failed (" + log.trim() + ")");
      for (String step : patchCut)
        c.isTrue(log.contains("face 0: " + step + " skipped: " + cutPatches), step + " skipped, its patches cut");
      for (int i = 0; i < EYE_STEPS.length; ++i) {
        String step = EYE_STEPS[i], why = i < 3 ? whyCentred : whyOthers;
        if (Arrays.asList(patchCut).contains(step)) continue;
        if (why != null)
          c.isTrue(log.contains("face 0: " + step + " skipped: " + why), step + " skipped with its reason");
        else
          c.isTrue(!log.contains(step + " skipped"), step + " not skipped");
      }
      long differ = differing(plain, all);
      if (whyCentred != null && whyOthers != null)
        c.eq(0L, differ, "the photo is what the look without its eye steps makes of it");
      else if (whyCentred == null && whyOthers == null)
        // Cut at the bottom, only the eyes' upper lids and brows lie in the photo.
        c.isTrue(differ > (keep > 0 ? 100 : 500), "the eye steps change the photo (" + differ + " pixels)");
      c.isTrue(differing(photo, plain) > 3000, "the face's other steps change it");
    }
    sideCuts(whole, eyes, rest, dirs);
    smallSideCut(BitmapFactory.decodeFile(root.resolve("samples/astronaut.png").toString()), eyes, rest, dirs);
    lib.Done();
    HostKit.stop();
    c.finish();
  }

  /**
   * The sample cut by its left or right edge, the face found and fitted by the library. Where the
   * eye on the cut side lies beyond the edge (its points 204 to 235 and 290 to 321 of the 512
   * columns), the contour's eye there sits beside the nose bridge: each eye step is made on the
   * other eye and skipped on that one, saying so, and the columns from that edge to the middle
   * between the contour's eyes are what the look without its eye steps makes of them, while the
   * other eye's side changes. A whole face beside the edge gets its eye steps on both sides.
   */
  private static void sideCuts(Bitmap whole, String eyes, String rest, String dirs) {
    final String left = "on the left eye, which lies beyond the photo's left edge (made on the right eye)";
    final String right = "on the right eye, which lies beyond the photo's right edge (made on the left eye)";
    // Columns kept (first, last + 1), the reason of the cut side's skip (null: none skipped) and
    // the step that fails there whatever the contour (the brightening of a right eye at the edge
    // refuses its rectangle, -3).
    // The left cuts are 239 and 240 columns in, the left eye wholly beyond the edge: the fit from
    // the box lands one eye over there, and the side look's refit puts both eyes right (see
    // tests/outline/side_edge_test.cpp).
    Object[][] cases = {{239, 512, left, null}, {240, 512, left, null}, {0, 300, right, "eye brightening"},
        {0, 365, null, null}, {150, 512, null, null}};
    for (Object[] k : cases) {
      int x0 = (Integer) k[0], x1 = (Integer) k[1];
      String why = (String) k[2], fails = (String) k[3];
      c.group("the sample's columns " + x0 + " to " + x1);
      Bitmap photo = Bitmap.createBitmap(x1 - x0, whole.getHeight(), Bitmap.Config.ARGB_8888);
      for (int y = 0; y < photo.getHeight(); ++y)
        for (int x = 0; x < photo.getWidth(); ++x) photo.setPixel(x, y, whole.getPixel(x + x0, y));
      int[] pts = fitFound(photo);
      if (pts == null) continue;
      Looks looks = bothLooks(photo, eyes, rest, dirs);
      Bitmap plain = looks.plain, all = looks.all;
      String log = looks.log;
      String others = fails == null ? log : log.replace("face 0: " + fails + " failed", "");
      c.isTrue(!others.contains("failed"), "no other step failed (" + log.trim() + ")");
      for (String step : EYE_STEPS) {
        if (step.equals(fails))
          c.isTrue(log.contains("face 0: " + step + " failed"), step + " failed as it did before");
        else if (why != null)
          c.isTrue(log.contains("face 0: " + step + " skipped: " + why), step + " skipped on the cut side's eye");
        else
          c.isTrue(!log.contains(step + " skipped"), step + " not skipped");
      }
      // The column halfway between the contour's eye centres (the means of their corners and lid
      // middles, rounded), on a pixel pair's boundary.
      int a = 2, b = 2;
      for (int i = 0; i < 12; i += 3) {
        a += pts[2 * (39 + i)];
        b += pts[2 * (51 + i)];
      }
      int middle = (a / 4 + b / 4) / 2 & ~1;
      // The near side is the one the photo's edge cut (or lies beside): the left when columns were
      // taken from the left.
      int w = photo.getWidth();
      long near = x0 > 0 ? differing(plain, all, 0, middle) : differing(plain, all, middle, w);
      long far = x0 > 0 ? differing(plain, all, middle, w) : differing(plain, all, 0, middle);
      if (why != null)
        c.eq(0L, near, "the cut side is what the look without its eye steps makes of it");
      else
        c.isTrue(near > 300, "the eye steps change the near eye's side (" + near + " pixels)");
      c.isTrue(far > 300, "the eye steps change the other eye's side (" + far + " pixels)");
    }
  }

  /**
   * A small face cut by the right edge through its right eye: the astronaut sample halved (every 2
   * x 2 pixels averaged, rounded), its columns 0 to 122 of 256 (the right eye's points span 118.75
   * to 127.5), the face's box about 34 pixels wide. The fit from the box lands one eye over there;
   * the side look's widened square finds the eyes, the refit puts the contour's right eye by the
   * edge, and the eye steps are made on the left eye and skipped on the right, whose columns (from
   * the middle between the contour's eyes to the edge) are what the look without its eye steps
   * makes of them.
   */
  private static void smallSideCut(Bitmap astronaut, String eyes, String rest, String dirs) {
    final String right = "on the right eye, which lies beyond the photo's right edge (made on the left eye)";
    c.group("the halved astronaut's columns 0 to 122");
    Bitmap photo = Bitmap.createBitmap(122, astronaut.getHeight() / 2, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < photo.getHeight(); ++y)
      for (int x = 0; x < photo.getWidth(); ++x) {
        int argb = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          int sum = 2;
          for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) sum += astronaut.getPixel(2 * x + i, 2 * y + j) >>> shift & 0xff;
          argb |= (sum / 4) << shift;
        }
        photo.setPixel(x, y, argb);
      }
    int[] pts = fitFound(photo);
    if (pts == null) return;
    Looks looks = bothLooks(photo, eyes, rest, dirs);
    c.isTrue(!looks.log.contains("failed"), "no step failed (" + looks.log.trim() + ")");
    for (String step : EYE_STEPS)
      c.isTrue(looks.log.contains("face 0: " + step + " skipped: " + right), step + " skipped on the right eye");
    int a = 2, b = 2;
    for (int i = 0; i < 12; i += 3) {
      a += pts[2 * (39 + i)];
      b += pts[2 * (51 + i)];
    }
    // One eye over, the contour's right eye lies on the left eye (its points span 98 to 107).
    c.isTrue(b / 4 > 110, "the contour's right eye by the edge (" + b / 4 + ")");
    int middle = (a / 4 + b / 4) / 2 & ~1;
    c.eq(0L, differing(looks.plain, looks.all, middle, photo.getWidth()),
        "the right eye's side is what the look without its eye steps makes of it");
    long left = differing(looks.plain, looks.all, 0, middle);
    c.isTrue(left > 30, "the eye steps change the left eye's side (" + left + " pixels)");
  }

  /**
   * Loads the photo, finds its one face and fits its contour as the main command does (the search
   * started from the default outline of the box); the contour's points, or null when not found.
   */
  private static int[] fitFound(Bitmap p) {
    int[] n = {1};
    int[] o = {1, 0, 0, 0, 0, 0, 0, 0};
    int[] rects = new int[32];
    c.eq(0, lib.LoadImage(p, n, o, rects, 1), "LoadImage with the face search");
    if (n[0] != 1) {
      c.eq(1, n[0], "one face found");
      return null;
    }
    lib.SetOnline(1);
    int[] k = {0};
    int[] pts = new int[190];
    int[] init = new int[190];
    lib.Getpuzzlevalue(rects[0], rects[1], rects[2] - rects[0] + 1, rects[3] - rects[1] + 1, init);
    lib.GetOutLine(0, init, k, pts);
    c.eq(95, k[0], "the contour fitted");
    return k[0] == 95 ? pts : null;
  }

  private static Bitmap crop(Bitmap b, int top, int rows) {
    Bitmap o = Bitmap.createBitmap(b.getWidth(), rows, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < o.getHeight(); ++y)
      for (int x = 0; x < o.getWidth(); ++x) o.setPixel(x, y, b.getPixel(x, y + top));
    return o;
  }

  /** Loads the photo with its face: found and fitted by the library, or the labels moved up by cut. */
  private static boolean load(Bitmap p, boolean found, int cut, int[] box, int[] contour) {
    if (found) return fitFound(p) != null;
    int[] n = {1};
    int[] o = {1, 0, 0, 0, 0, 0, 0, 0};
    int[] pts = contour.clone();
    for (int i = 0; i < 95; ++i) pts[2 * i + 1] -= cut;
    c.eq(0, lib.LoadImage(p, n, o, HostKit.face(box[0], Math.max(0, box[1] - cut), box[2],
        Math.min(p.getHeight() - 1, box[3] - cut)), 0),
        "LoadImage with the labelled face");
    lib.SetOutLine(0, 95, pts);
    return true;
  }

  /** The photo through the look without its eye steps and through the whole look, each on a copy. */
  private static final class Looks {
    Bitmap plain, all;
    String log;  // what the whole look's run logged
  }

  private static Looks bothLooks(Bitmap photo, String eyes, String rest, String dirs) {
    Looks l = new Looks();
    l.plain = photo.copy(Bitmap.Config.ARGB_8888, true);
    c.eq(0, process(l.plain, rest, dirs), "the look without its eye steps");
    l.all = photo.copy(Bitmap.Config.ARGB_8888, true);
    int mark = HostKit.mark();
    c.eq(0, process(l.all, eyes + rest, dirs), "the whole look");
    l.log = HostKit.since(mark);
    return l;
  }

  private static int process(Bitmap p, String look, String dirs) {
    lib.LoadModel(look, dirs);
    return lib.Process(p, 0, null);
  }

  private static long differing(Bitmap a, Bitmap b) {
    return differing(a, b, 0, a.getWidth());
  }

  /** How many pixels of columns [x0, x1) differ. */
  private static long differing(Bitmap a, Bitmap b, int x0, int x1) {
    long n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
      for (int x = x0; x < x1; ++x) n += a.getPixel(x, y) != b.getPixel(x, y) ? 1 : 0;
    return n;
  }
}
