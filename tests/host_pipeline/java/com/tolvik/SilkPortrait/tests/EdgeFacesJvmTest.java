package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * A face that the photo's edge cuts: the sample portrait cropped so that the frame crosses the face
 * on each side in turn (a cheek, the brows, the chin), its labelled contour handed in with the
 * points that now lie outside the photo. Skin softening and whitening change the face's skin as
 * they do on the whole face.
 *
 * <p>Arguments: repository root. Property sp.retouch says whether the retouch engine is part of
 * the library; without it there is nothing to check.
 */
public final class EdgeFacesJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    if (!Boolean.getBoolean("sp.retouch")) {
      System.out.println("no retouch engine in this build: nothing to check");
      return;
    }
    Bitmap whole = BitmapFactory.decodeFile(root.resolve("samples/grace_hopper.jpg").toString());
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    c.eq(0, lib.Init(), "start");
    // Crops of the 512 x 512 portrait {x0, y0, width, height}: the face's box is 157..368 by 113..311,
    // its outline reaches 173..354, the brows lie near row 158, the chin at row 313.
    int[][] cuts = {{215, 0, 296, 512}, {0, 0, 330, 512}, {0, 166, 512, 346}, {0, 0, 512, 290}};
    String[] edges = {"left", "right", "top", "bottom"};
    String[][] looks = {{"SkinSoften", "[SkinSoften]\r\nEnable=1\r\nnIntensity=80\r\n"},
        {"SkinWhiten", "[SkinWhiten]\r\nEnable=1\r\nnIntensity=80\r\n"}};
    for (int k = 0; k < cuts.length; ++k) {
      int[] cut = cuts[k];
      c.group("A face cut by the " + edges[k] + " edge");
      int[] pts = contour.clone();
      int outside = 0;
      for (int i = 0; i < 95; ++i) {
        pts[2 * i] -= cut[0];
        pts[2 * i + 1] -= cut[1];
        if (pts[2 * i] < 0 || pts[2 * i + 1] < 0 || pts[2 * i] >= cut[2] || pts[2 * i + 1] >= cut[3]) ++outside;
      }
      c.isTrue(outside > 0, "contour points beyond the photo (" + outside + ")");
      int[] rect = {box[0] - cut[0], box[1] - cut[1], box[2] - cut[0], box[3] - cut[1]};
      Bitmap plain = crop(whole, cut);
      process(plain, rect, pts, "");
      for (String[] look : looks) {
        Bitmap p = crop(whole, cut);
        c.eq(0, process(p, rect, pts, look[1]), look[0] + ": Process result");
        long changed = changedInside(plain, p, rect);
        c.isTrue(changed > 3000, look[0] + " changes the face (" + changed + " pixels of its box)");
        c.eq(0, changedAway(plain, p, rect), look[0] + ": nothing changed away from the face");
      }
    }
    lib.Done();
    c.finish();
  }

  private static Bitmap crop(Bitmap b, int[] cut) {
    Bitmap o = Bitmap.createBitmap(cut[2], cut[3], Bitmap.Config.ARGB_8888);
    for (int y = 0; y < cut[3]; ++y) for (int x = 0; x < cut[2]; ++x) o.setPixel(x, y, b.getPixel(x + cut[0], y + cut[1]));
    return o;
  }

  private static int process(Bitmap p, int[] rect, int[] pts, String look) {
    int[] n = {1};
    int[] o = {1, 0, 0, 0, 0, 0, 0, 0};
    int[] rects = new int[32];
    System.arraycopy(rect, 0, rects, 0, 4);
    c.eq(0, lib.LoadImage(p, n, o, rects, 0), "LoadImage");
    lib.SetOutLine(0, 95, pts.clone());
    lib.LoadModel(look, "TemplateRootDir=.\n");
    return lib.Process(p, 0, null);
  }

  /** Pixels that differ inside the face's box (clipped to the photo). */
  private static long changedInside(Bitmap a, Bitmap b, int[] r) {
    long n = 0;
    for (int y = Math.max(0, r[1]); y <= Math.min(a.getHeight() - 1, r[3]); ++y)
      for (int x = Math.max(0, r[0]); x <= Math.min(a.getWidth() - 1, r[2]); ++x) n += a.getPixel(x, y) != b.getPixel(x, y) ? 1 : 0;
    return n;
  }

  /** Pixels that differ away from the face: beyond its box grown by half its size, and a face's height below. */
  private static long changedAway(Bitmap a, Bitmap b, int[] r) {
    int fw = r[2] - r[0], fh = r[3] - r[1];
    long n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
      for (int x = 0; x < a.getWidth(); ++x) {
        boolean near = x >= r[0] - fw / 2 && x <= r[2] + fw / 2 && y >= r[1] - fh / 2 && y <= r[3] + fh + fh / 2;
        if (!near) n += a.getPixel(x, y) != b.getPixel(x, y) ? 1 : 0;
      }
    return n;
  }
}
