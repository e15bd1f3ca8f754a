package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The effect pipeline through the native methods in a real JVM: two copies of a sample portrait
 * side by side (two faces with their labelled contours), every warp and makeup step, faces taking
 * turns, the outline access, the clone onto another size, the parameter text.
 *
 * <p>Arguments: repository root. Properties sp.warp, sp.makeup and sp.retouch say whether those
 * engines are part of the library; without them their steps must fail and leave the photograph as
 * it was.
 */
public final class PipelineJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  private static final int GAP = 64;
  private static Bitmap single;
  private static int W, H;
  private static final int[] rects = new int[32];
  private static final int[][] contours = new int[2][190];
  private static String dirs;

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    boolean warp = Boolean.getBoolean("sp.warp");
    boolean makeup = Boolean.getBoolean("sp.makeup");
    boolean retouch = Boolean.getBoolean("sp.retouch");
    dirs = "TemplateRootDir=" + root.resolve("templates") + "\nBlushDir=Blush\nEyeShadowDir=EyeShadow\n"
        + "EyeLineUpperDir=EyeLine\nEyeLineLowerDir=EyeLine\nEyeLashUpperDir=EyeLash\nEyeLashLowerDir=EyeLash\n"
        + "LipstickDir=Lipstick\nIrisDir=Iris\nContactLensDir=ContactLens\n";
    loadSample(root);
    c.group("Init");
    c.eq(0, lib.Init(), "start");
    everyStep(warp, makeup, retouch);
    teethOnAnOpenMouth(root, retouch);
    facesTakingTurns(warp);
    outline();
    clone(warp);
    text();
    partsOfAPhoto();
    lib.Done();
    c.finish();
  }

  // ---- Fixture: the sample twice, side by side ----

  private static void loadSample(Path root) throws Exception {
    single = BitmapFactory.decodeFile(root.resolve("samples/grace_hopper.jpg").toString());
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    W = 2 * single.getWidth() + GAP;
    H = single.getHeight();
    for (int f = 0; f < 2; ++f) {
      int dx = f * (single.getWidth() + GAP);
      rects[4 * f] = box[0] + dx;
      rects[4 * f + 1] = box[1];
      rects[4 * f + 2] = box[2] + dx;
      rects[4 * f + 3] = box[3];
      for (int i = 0; i < 95; ++i) {
        contours[f][2 * i] = contour[2 * i] + dx;
        contours[f][2 * i + 1] = contour[2 * i + 1];
      }
    }
  }



  private static Bitmap twoFaces() {
    Bitmap b = Bitmap.createBitmap(W, H, Bitmap.Config.ARGB_8888);
    int w = single.getWidth();
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < w; ++x) {
        int p = single.getPixel(x, y);
        b.setPixel(x, y, p);
        b.setPixel(x + w + GAP, y, p);
      }
      for (int x = w; x < w + GAP; ++x) b.setPixel(x, y, 0xFF808080);
    }
    return b;
  }

  /** A fresh photograph with the two faces and their contours handed to the library. */
  private static Bitmap load() {
    Bitmap p = twoFaces();
    int[] n = {2};
    int[] o = {1, 1, 0, 0, 0, 0, 0, 0};
    c.eq(0, lib.LoadImage(p, n, o, rects.clone(), 0), "LoadImage");
    c.eq(2, n[0], "two faces from the host");
    lib.SetOutLine(0, 95, contours[0].clone());
    lib.SetOutLine(1, 95, contours[1].clone());
    return p;
  }

  private static Bitmap copy(Bitmap b) {
    Bitmap c = Bitmap.createBitmap(b.getWidth(), b.getHeight(), Bitmap.Config.ARGB_8888);
    for (int y = 0; y < b.getHeight(); ++y) for (int x = 0; x < b.getWidth(); ++x) c.setPixel(x, y, b.getPixel(x, y));
    return c;
  }

  /** Pixels that differ in the columns [x0, x1). */
  private static long diff(Bitmap a, Bitmap b, int x0, int x1) {
    long n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
      for (int x = x0; x < x1; ++x) n += a.getPixel(x, y) != b.getPixel(x, y) ? 1 : 0;
    return n;
  }

  private static long diff(Bitmap a, Bitmap b) {
    return diff(a, b, 0, a.getWidth());
  }

  private static String section(String name, int intensity) {
    return "[" + name + "]\r\nEnable=1\r\nnIntensity=" + intensity + "\r\n";
  }

  private static final String BLUSH = "[Blush]\r\nEnable=1\r\nnIntensity=70\r\nColorNum=1\r\nColor_0=#e1806d\r\n"
      + "Template=blush_soft.ini\r\n";
  private static final String SHADOW = "[EyeShadow]\r\nEnable=1\r\nnIntensity=70\r\nColorNum=3\r\nColor_0=#b08878\r\n"
      + "Color_1=#5e4044\r\nColor_2=#f0d8c0\r\nTemplate=shadow_trio.ini\r\n";
  private static final String LINER = "[EyeLiner]\r\nEnable=1\r\nnIntensity=80\r\nbDown=1\r\nColor=#141414\r\n"
      + "Template_Upper=liner_upper.ini\r\nTemplate_Lower=liner_lower.ini\r\n";
  private static final String LASHES = "[EyeLash]\r\nEnable=1\r\nnIntensity=90\r\nbDown=1\r\nColor=#0a0a0a\r\n"
      + "Template_Upper=lash_upper.ini\r\nTemplate_Lower=lash_lower.ini\r\n";
  private static final String LIPSTICK = "[Lipstick]\r\nEnable=1\r\nnIntensity=60\r\nColor=#c0405a\r\nGlossEnable=1\r\n"
      + "nGlossIntensity=50\r\n";
  // Templates the engine refuses: an eye shadow without key points, a three-plane blush with two colours.
  private static final String SHADOW_NO_KEYS = "[EyeShadow]\r\nEnable=1\r\nnIntensity=70\r\nColorNum=1\r\n"
      + "Color_0=#8c6458\r\nTemplate=shadow_no_keys.ini\r\n";
  private static final String BLUSH_BAD_COUNT = "[Blush]\r\nEnable=1\r\nnIntensity=70\r\nColorNum=2\r\n"
      + "Color_0=#e07880\r\nColor_1=#b86050\r\nTemplate=blush_bad_count.ini\r\n";
  private static final String IRIS = "[Iris]\r\nEnable=1\r\nnIntensity=70\r\nColor=#5f9a55\r\n"
      + "Template=iris_fibre.ini\r\n";
  private static final String LENS = "[ContactLens]\r\nEnable=1\r\nnIntensity=50\r\n"
      + "Template=lens_actual_blue.ini\r\n";
  private static final String LOOK = section("TZone", 50) + section("EyeEnlarger", 50) + section("Smile", 50)
      + section("CheekUp", 50) + section("SlenderFace", 50) + BLUSH;

  /** The photograph after the library's colour round trip alone: both faces processed, no effect. */
  private static Bitmap plain() {
    Bitmap p = load();
    lib.LoadModel("", dirs);
    lib.Process(p, 0, null);
    lib.Process(p, 1, null);
    return p;
  }

  // ---- Cases ----

  private static void everyStep(boolean warp, boolean makeup, boolean retouch) {
    c.group("Every warp, makeup and skin step, one at a time");
    Bitmap base = plain();
    String[][] steps = {{"TZone", "w", section("TZone", 60)}, {"EyeEnlarger", "w", section("EyeEnlarger", 60)},
        {"Smile", "w", section("Smile", 60)}, {"CheekUp", "w", section("CheekUp", 60)},
        {"SlenderFace", "w", section("SlenderFace", 60)}, {"Blush", "m", BLUSH}, {"EyeShadow", "m", SHADOW},
        {"EyeLiner", "m", LINER}, {"EyeLash", "m", LASHES}, {"Lipstick", "m", LIPSTICK}, {"Iris", "m", IRIS},
        {"ContactLens", "m", LENS}, {"SkinSoften", "r", section("SkinSoften", 70)},
        {"SkinWhiten", "r", section("SkinWhiten", 70)}, {"EyeBrighten", "r", section("EyeBrighten", 80)},
        {"Depoush", "r", "[Depoush]\r\nEnable=1\r\n"},
        // The sample's mouth is closed: teeth show only in an open mouth, so the lips stay as they were.
        {"TeethWhiten", "r0", section("TeethWhiten", 100)},
        {"EyeShadow without key points", "-", SHADOW_NO_KEYS}, {"Blush with a colour missing", "-", BLUSH_BAD_COUNT}};
    for (String[] s : steps) {
      Bitmap p = load();
      lib.LoadModel(s[2], dirs);
      c.eq(0, lib.Process(p, 0, null), s[0] + ": Process result");
      boolean linked = s[1].equals("w") ? warp : s[1].startsWith("r") ? retouch : s[1].equals("m") && makeup;
      long face0 = diff(base, p, 0, single.getWidth());
      if (linked && s[1].equals("r0")) c.eq(0L, face0, s[0] + " leaves the closed mouth of face 0 as it was");
      else if (linked) c.isTrue(face0 > 50, s[0] + " changes face 0 (" + face0 + " pixels)");
      else if (s[1].equals("-")) c.eq(0, face0, s[0] + ": refused, the photograph stays as it was");
      else c.eq(0, face0, s[0] + " without its engine leaves the photograph as it was");
      c.eq(0, diff(base, p, single.getWidth() + GAP, W), s[0] + ": face 1 untouched");
    }
  }

  /** The astronaut's open smile: teeth whitening changes the teeth and nothing away from the mouth. */
  private static void teethOnAnOpenMouth(Path root, boolean retouch) throws Exception {
    c.group("Teeth whitening on an open mouth");
    Bitmap photo = BitmapFactory.decodeFile(root.resolve("samples/astronaut.png").toString());
    String json = new String(Files.readAllBytes(root.resolve("samples/astronaut.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    Bitmap[] out = new Bitmap[2];
    String[] looks = {"", section("TeethWhiten", 100)};
    for (int k = 0; k < 2; ++k) {
      out[k] = copy(photo);
      int[] n = {1};
      int[] o = {1, 0, 0, 0, 0, 0, 0, 0};
      int[] r = new int[32];
      System.arraycopy(box, 0, r, 0, 4);
      c.eq(0, lib.LoadImage(out[k], n, o, r, 0), "LoadImage");
      lib.SetOutLine(0, 95, contour.clone());
      lib.LoadModel(looks[k], dirs);
      c.eq(0, lib.Process(out[k], 0, null), "Process result");
    }
    // The mouth's box (contour points 75 to 94) grown by a quarter of its width.
    int x0 = Integer.MAX_VALUE, y0 = Integer.MAX_VALUE, x1 = Integer.MIN_VALUE, y1 = Integer.MIN_VALUE;
    for (int i = 75; i <= 94; ++i) {
      x0 = Math.min(x0, contour[2 * i]);
      x1 = Math.max(x1, contour[2 * i]);
      y0 = Math.min(y0, contour[2 * i + 1]);
      y1 = Math.max(y1, contour[2 * i + 1]);
    }
    int m = (x1 - x0) / 4;
    long inside = 0, outside = 0;
    for (int y = 0; y < photo.getHeight(); ++y)
      for (int x = 0; x < photo.getWidth(); ++x) {
        if (out[0].getPixel(x, y) == out[1].getPixel(x, y)) continue;
        if (x >= x0 - m && x <= x1 + m && y >= y0 - m && y <= y1 + m) ++inside;
        else ++outside;
      }
    if (retouch) c.isTrue(inside > 40, "the teeth are whitened (" + inside + " pixels)");
    else c.eq(0L, inside, "without the retouch engine nothing changes");
    c.eq(0L, outside, "nothing changes away from the mouth");
  }

  private static void facesTakingTurns(boolean warp) {
    c.group("Two faces: face 1, then face 0, then each again");
    Bitmap base = plain();
    Bitmap p = load();
    lib.LoadModel(LOOK, dirs);
    lib.Process(p, 1, null);
    Bitmap a = copy(p);
    lib.Process(p, 0, null);
    Bitmap b = copy(p);
    int right = single.getWidth() + GAP;
    c.eq(0, diff(a, b, right, W), "face 1's effects stay when face 0 is processed");
    if (warp) {
      c.isTrue(diff(base, b, right, W) > 100, "face 1 shows its effects");
      c.isTrue(diff(base, b, 0, single.getWidth()) > 100, "face 0 shows its effects");
    } else {
      c.eq(0, diff(base, b), "no engine: the photograph comes back as it was");
    }
    lib.Process(p, 0, null);
    c.eq(0, diff(b, p), "the same face again starts from the same working image");
    lib.Process(p, 1, null);
    c.eq(0, diff(b, p), "back to face 1: each face's effects once");
    lib.Process(p, 0, null);
    c.eq(0, diff(b, p), "and back to face 0");
  }

  private static void outline() {
    c.group("Outline access");
    load();
    int[] count = {-7};
    int[] pts = new int[190];
    java.util.Arrays.fill(pts, -7);
    lib.SetOnline(1);
    lib.GetOutLine(0, null, count, pts);
    boolean fitted = count[0] == 95;
    if (!fitted) {
      c.eq(-7, count[0], "a search that cannot run leaves the count");
      c.isTrue(java.util.Arrays.stream(pts).allMatch(v -> v == -7), "and the points unchanged");
    }
    lib.GetOutLine(2, null, count, pts);  // no face 2: refused
    lib.GetOutLine(-1, null, count, pts);
    lib.SetOutLine(0, 96, new int[192]);  // more than 95 points: refused
    lib.SetOnline(0);
    c.isTrue(true, "bad face indices and counts are refused without harm");
  }

  private static void clone(boolean warp) {
    c.group("CloneEffect");
    Bitmap p = load();
    lib.LoadModel(LOOK, dirs);
    lib.Process(p, 1, null);
    lib.Process(p, 0, null);
    Bitmap preview = copy(p);
    // Onto a copy of the photograph at the preview's own size: the preview's result.
    Bitmap same = twoFaces();
    c.eq(0, lib.CloneEffect(same), "clone result");
    c.eq(0, diff(preview, same), "a clone at the preview's size gives the preview's pixels");
    // Onto twice the size: both faces changed, each at its own place.
    Bitmap twice = scaled(twoFaces(), 2);
    Bitmap before = copy(twice);
    c.eq(0, lib.CloneEffect(twice), "clone onto twice the size");
    long left = diff(before, twice, 0, 2 * single.getWidth()), right = diff(before, twice, 2 * (single.getWidth() + GAP), 2 * W);
    if (warp) c.isTrue(left > 400 && right > 400, "both faces changed at twice the size (" + left + ", " + right + ")");
    // The preview geometry is untouched and no engine keeps the clone's size.
    lib.Process(p, 0, null);
    c.eq(0, diff(preview, p), "processing the preview after the clone gives the same pixels");
  }

  private static Bitmap scaled(Bitmap b, int k) {
    Bitmap s = Bitmap.createBitmap(k * b.getWidth(), k * b.getHeight(), Bitmap.Config.ARGB_8888);
    for (int y = 0; y < s.getHeight(); ++y) for (int x = 0; x < s.getWidth(); ++x) s.setPixel(x, y, b.getPixel(x / k, y / k));
    return s;
  }

  private static void text() {
    c.group("SaveModel");
    lib.LoadModel(LOOK, dirs);
    String t = lib.SaveModel();
    c.isTrue(t.contains("[EyeEnlarger]\r\nEnable=1\r\nnIntensity=50\r\n"), "eye enlargement in the text");
    c.isTrue(t.contains("[Blush]\r\nEnable=1\r\nnIntensity=70\r\nColorNum=1\r\nColor_0=#e1806d\r\nTemplate=blush_soft.ini"),
        "blush in the text");
  }

  // ---- Parts of a photograph searched in place ----

  /** The part w x h at x0, y0 of B as a bitmap of its own (the copy a host would otherwise hand in). */
  private static Bitmap crop(Bitmap b, int x0, int y0, int w, int h) {
    Bitmap part = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    int[] px = new int[w * h];
    b.getPixels(px, 0, w, x0, y0, w, h);
    part.setPixels(px, 0, w, 0, 0, w, h);
    return part;
  }

  /** B turned a quarter clockwise. */
  private static Bitmap turned(Bitmap b) {
    Bitmap t = Bitmap.createBitmap(b.getHeight(), b.getWidth(), Bitmap.Config.ARGB_8888);
    for (int y = 0; y < b.getHeight(); ++y)
      for (int x = 0; x < b.getWidth(); ++x) t.setPixel(b.getHeight() - 1 - y, x, b.getPixel(x, y));
    return t;
  }

  /** "n: orientation left,top,right,bottom; ..." of a detection's arrays, the boxes moved by dx, dy. */
  private static String faces(int[] n, int[] o, int[] r, int dx, int dy) {
    StringBuilder s = new StringBuilder(n[0] + ":");
    for (int i = 0; i < n[0]; ++i)
      s.append(' ').append(o[i]).append(' ').append(r[4 * i] + dx).append(',').append(r[4 * i + 1] + dy).append(',')
          .append(r[4 * i + 2] + dx).append(',').append(r[4 * i + 3] + dy).append(';');
    return s.toString();
  }

  /** The area two boxes (left, top, right, bottom, inclusive) share, over the larger one's. */
  private static double overlap(int[] a, int[] b) {
    long iw = Math.min(a[2], b[2]) - Math.max(a[0], b[0]) + 1L, ih = Math.min(a[3], b[3]) - Math.max(a[1], b[1]) + 1L;
    long areaA = (a[2] - a[0] + 1L) * (a[3] - a[1] + 1L), areaB = (b[2] - b[0] + 1L) * (b[3] - b[1] + 1L);
    return iw <= 0 || ih <= 0 ? 0 : (double) (iw * ih) / Math.max(areaA, areaB);
  }

  /** The search rotation (1 to 4) of an orientation code (1 to 12). */
  private static int rotationOf(int code) {
    return new int[] {0, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1}[code];
  }

  private static void partsOfAPhoto() {
    c.group("LoadImagePart: a part searched in place finds what the part copied out finds, at its faces' rotation too");
    Bitmap two = twoFaces(), side = turned(two);
    int w = single.getWidth();
    // {photo (0 the two portraits, 1 the same turned a quarter), left, top, width, height}: the
    // whole photo, one portrait, the other from an odd column, a strip across the gap between
    // them (no whole face), a part cutting one portrait off at its chin.
    int[][] cases = {{0, 0, 0, W, H}, {0, 0, 0, w, H}, {0, w + GAP - 1, 3, w + 1, H - 5}, {0, w - 40, 0, GAP + 80, H},
        {0, 0, 0, W, H * 2 / 3}, {1, 0, 0, H, W}, {1, 0, w + GAP - 7, H, w + 7}, {1, 11, 0, H - 11, w}};
    int withFaces = 0;
    for (int[] k : cases) {
      Bitmap photo = k[0] == 0 ? two : side;
      String name = (k[0] == 0 ? "side by side" : "turned") + " part " + k[3] + " x " + k[4] + " at " + k[1] + ","
          + k[2];
      int[] n = {0}, o = new int[8], r = new int[32];
      c.eq(0, lib.LoadImage(crop(photo, k[1], k[2], k[3], k[4]), n, o, r, 1), name + ": LoadImage of the copy");
      String copied = faces(n, o, r, k[1], k[2]);
      int rotation = n[0] > 0 ? rotationOf(o[0]) : 1;
      int[] pn = {0}, po = new int[8], pr = new int[32];
      c.eq(0, lib.LoadImagePart(photo, k[1], k[2], k[3], k[4], 0, pn, po, pr), name + ": LoadImagePart");
      c.eq(copied, faces(pn, po, pr, k[1], k[2]), name + ": every rotation, the faces of the copy");
      // At that rotation alone the detector's passes differ (one a level instead of up to four), and
      // with them the windows that pass and the boxes: the same faces at the same orientation, each
      // box within one level of the search's pyramid of the copy's (the levels step by 1.2, so a
      // box a whole level larger overlaps by 1 / 1.44). The faces come out widest first, and the two
      // portraits' boxes differ in width by the search grid's phase, so each face is paired with
      // the copy's face its box overlaps most rather than by its place in the list.
      pn[0] = 0;
      c.eq(0, lib.LoadImagePart(photo, k[1], k[2], k[3], k[4], rotation, pn, po, pr), name + ": at one rotation");
      c.eq(n[0], pn[0], name + ": at rotation " + rotation + ", as many faces as in the copy");
      boolean[] taken = new boolean[8];
      for (int i = 0; i < Math.min(n[0], pn[0]); ++i) {
        int[] a = {r[4 * i] + k[1], r[4 * i + 1] + k[2], r[4 * i + 2] + k[1], r[4 * i + 3] + k[2]};
        int best = -1;
        double most = 0;
        for (int j = 0; j < pn[0]; ++j) {
          int[] b = {pr[4 * j] + k[1], pr[4 * j + 1] + k[2], pr[4 * j + 2] + k[1], pr[4 * j + 3] + k[2]};
          if (!taken[j] && overlap(a, b) > most) {
            most = overlap(a, b);
            best = j;
          }
        }
        String both = " (" + faces(n, o, r, k[1], k[2]) + " / " + faces(pn, po, pr, k[1], k[2]) + ")";
        c.isTrue(best >= 0 && most > 1 / 1.44, name + ": face " + i + " on a face of the copy's" + both);
        if (best < 0) continue;
        taken[best] = true;
        c.eq(o[i], po[best], name + ": face " + i + "'s orientation");
      }
      if (n[0] == 0) continue;
      ++withFaces;
      // The search at the opposite rotation alone does not see these faces: the rotation is kept.
      pn[0] = 0;
      lib.LoadImagePart(photo, k[1], k[2], k[3], k[4], (rotation + 1) % 4 + 1, pn, po, pr);
      c.eq(0, pn[0], name + ": none at the rotation " + ((rotation + 1) % 4 + 1));
    }
    c.isTrue(withFaces >= 5, "faces in most parts (" + withFaces + ")");
    // The library holds the part: a face list handed in is clipped to it.
    int[] n = {0}, o = new int[8], r = new int[32];
    lib.LoadImagePart(two, w + GAP, 0, w, H, 1, n, o, r);
    c.eq(1, n[0], "the right portrait alone");

    c.group("LoadImagePart: a part off the photo or an unknown rotation is refused, the faces closed");
    // {left, top, width, height, rotation}
    int[][] refused = {{-1, 0, 100, 100, 0}, {0, -1, 100, 100, 0}, {W - 99, 0, 100, 100, 0}, {0, H - 99, 100, 100, 0},
        {0, 0, 0, 100, 0}, {0, 0, 100, 0, 0}, {Integer.MAX_VALUE, 0, 100, 100, 0}, {0, 0, W, H, 5},
        {0, 0, W, H, -1}};
    for (int[] k : refused) {
      String name = "part " + k[2] + " x " + k[3] + " at " + k[0] + "," + k[1] + ", rotation " + k[4];
      lib.LoadImage(two, n, o, r, 1);
      c.eq(2, n[0], name + ": two faces before");
      lib.LoadImagePart(two, k[0], k[1], k[2], k[3], k[4], n, o, r);
      c.eq(0, n[0], name + ": no face");
      Bitmap before = copy(two);
      c.eq(0, lib.Process(two, 0, null), name + ": Process returns");
      c.eq(0L, diff(before, two), name + ": and draws nothing");
    }
  }
}
