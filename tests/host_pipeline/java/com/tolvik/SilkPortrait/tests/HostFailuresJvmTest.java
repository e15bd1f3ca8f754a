package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;

/**
 * The native methods' failures as an app meets them, each told in the platform's log with its
 * reason and none costing what else the app asked for:
 * <ul>
 *   <li>a photo LoadImage cannot take (a bitmap of another format, one too narrow) or a face count
 *       without rectangles, after a photo with a face: no face stays open, so Process leaves the
 *       app's next bitmap as it is (it used to draw the photo before, with its face's effects, over
 *       every pixel of it, or take that photo's box for the next photo's face);</li>
 *   <li>calls that need a loaded photo made before Init, before LoadImage and after Done: each
 *       says why it did nothing (they used to return without a word);</li>
 *   <li>a group photo with a face too small for a contour: GetOutLine names the face, its box and
 *       the stage that failed, Process refuses that face (it has no contour) and says why, and the
 *       other faces are fitted and retouched as before.</li>
 * </ul>
 * Arguments: repository root. Property sp.retouch says whether the retouch engine is built.
 */
public final class HostFailuresJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  private static final String SOFTEN = "[SkinSoften]\r\nEnable=1\r\nnIntensity=80\r\n";

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Bitmap portrait = BitmapFactory.decodeFile(root.resolve("samples/grace_hopper.jpg").toString());
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    HostKit.start();

    c.group("calls before Init say the library is not started");
    int mark = HostKit.mark();
    Bitmap kept = portrait.copy(Bitmap.Config.ARGB_8888, true);
    c.eq(0, lib.Process(kept, 0, null), "Process");
    lib.GetOutLine(0, null, new int[1], new int[190]);
    c.isTrue(HostKit.since(mark).contains("Process: the library is not started"), "Process says why");
    c.isTrue(HostKit.since(mark).contains("GetOutLine: the library is not started"), "GetOutLine says why");
    c.eq(0, Pictures.changedPixels(portrait, kept), "the bitmap is untouched");

    c.eq(0, lib.Init(), "start");
    c.group("calls before LoadImage say no photo is loaded");
    mark = HostKit.mark();
    int[] count = {-7};
    c.eq(0, lib.Process(kept, 0, null), "Process");
    c.eq(0, lib.CloneEffect(kept), "CloneEffect");
    lib.GetOutLine(0, null, count, new int[190]);
    lib.SetOutLine(0, 95, new int[190]);
    String log = HostKit.since(mark);
    for (String m : new String[] {"Process", "CloneEffect", "GetOutLine", "SetOutLine"})
      c.isTrue(log.contains(m + ": no photo with faces is loaded"), m + " says why");
    c.eq(-7, count[0], "GetOutLine leaves the count");
    c.eq(0, Pictures.changedPixels(portrait, kept), "the bitmap is untouched");

    c.group("a photo or face list LoadImage cannot take closes the face of the photo before");
    int[] rect = HostKit.face(box[0], box[1], box[2], box[3]);
    Bitmap next = Bitmap.createBitmap(512, 512, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) next.setPixel(x, y, 0xFF000000 | (x / 2) << 16 | (y / 2) << 8 | 80);
    // {what, the bitmap handed in, its rectangle array, what the log says}. Each follows a load of
    // the portrait with its face; the app's next bitmap must then keep its pixels through Process
    // and CloneEffect. A bitmap that is not loaded left the portrait's face open (Process drew the
    // portrait over the next bitmap); a count without rectangles kept the portrait's box as the
    // next photo's face.
    Object[][] refused = {
        {"an RGB_565 bitmap", next.copy(Bitmap.Config.RGB_565, true), rect, "its format is 4, not RGBA_8888"},
        {"a photo one pixel wide", Bitmap.createBitmap(1, 512, Bitmap.Config.ARGB_8888), rect,
            "the photo 1 x 512 is too small"},
        {"a face count without rectangles", next.copy(Bitmap.Config.ARGB_8888, true), null,
            "the host's face count is 1 but no rectangle array was given"},
    };
    for (Object[] row : refused) {
      String what = (String) row[0];
      int[] n = {1};
      c.eq(0, lib.LoadImage(portrait.copy(Bitmap.Config.ARGB_8888, true), n, new int[] {1, 0, 0, 0, 0, 0, 0, 0},
          rect.clone(), 0), what + ": LoadImage of the portrait");
      c.eq(1, n[0], what + ": its face");
      mark = HostKit.mark();
      int[] m = {1};
      int[] given = (int[]) row[2];
      c.eq(0, lib.LoadImage((Bitmap) row[1], m, new int[] {1, 0, 0, 0, 0, 0, 0, 0},
          given == null ? null : given.clone(), 0), what + ": LoadImage's result");
      c.eq(0, m[0], what + ": no face");
      c.isTrue(HostKit.since(mark).contains("LoadImage: ") && HostKit.since(mark).contains((String) row[3]),
          what + ": the log says why");
      lib.LoadModel(SOFTEN, "TemplateRootDir=.\n");
      Bitmap shown = next.copy(Bitmap.Config.ARGB_8888, true);
      c.eq(0, lib.Process(shown, 0, null), what + ": Process of the app's next bitmap");
      c.eq(0, lib.CloneEffect(shown), what + ": CloneEffect onto it");
      c.eq(0, Pictures.changedPixels(next, shown), what + ": the next bitmap keeps its own pixels");
    }

    c.group("a face too small for a contour: named, the other faces retouched");
    // The portrait twice side by side over grey, and a face of 4 x 4 pixels in the grey (one of 13
    // x 13, which the feature base refuses too, is fitted on its surroundings enlarged).
    Bitmap group = Bitmap.createBitmap(1100, 560, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < 560; ++y)
      for (int x = 0; x < 1100; ++x) {
        int px = x >= 560 ? x - 560 : x;
        group.setPixel(x, y, y < 512 && px < 512 ? portrait.getPixel(px, y) : 0xFF808080);
      }
    int[] rects = new int[32];
    for (int k = 0; k < 4; ++k) {
      rects[k] = box[k];
      rects[4 + k] = box[k] + (k % 2 == 0 ? 560 : 0);
    }
    System.arraycopy(new int[] {1070, 520, 1073, 523}, 0, rects, 8, 4);
    int[] three = {3};
    c.eq(0, lib.LoadImage(group, three, new int[] {1, 1, 1, 0, 0, 0, 0, 0}, rects, 0), "LoadImage of three faces");
    lib.SetOnline(0);
    int[] fitted = new int[3];
    mark = HostKit.mark();
    for (int f = 0; f < 3; ++f) {
      int[] k = {0};
      lib.GetOutLine(f, null, k, new int[190]);
      fitted[f] = k[0];
    }
    c.isTrue(fitted[0] == 95 && fitted[1] == 95, "the two portraits are fitted");
    c.eq(0, fitted[2], "the small face is not");
    c.isTrue(HostKit.since(mark).contains("GetOutLine: no contour was fitted to face 2 (box 4 x 4 at 1070, 520): the "
        + "search of the whole face failed"), "the log names the face, its box and the stage");
    if (Boolean.getBoolean("sp.retouch")) {
      lib.LoadModel(SOFTEN, "TemplateRootDir=.\n");
      Bitmap before = group.copy(Bitmap.Config.ARGB_8888, true);
      for (int f = 0; f < 2; ++f) c.eq(0, lib.Process(group, f, null), "Process face " + f);
      Bitmap portraits = group.copy(Bitmap.Config.ARGB_8888, true);
      mark = HostKit.mark();
      c.eq(-1, lib.Process(group, 2, null), "Process face 2 is refused");
      c.isTrue(HostKit.since(mark).contains("Process: face 2 has no contour of the photo loaded"), "the log says why");
      c.eq(0, Pictures.changedPixels(portraits, group), "the bitmap is left as the portraits' Process left it");
      c.isTrue(changed(before, group, box[0], box[1], box[2], box[3]) > 3000, "the first portrait is softened");
      c.isTrue(changed(before, group, box[0] + 560, box[1], box[2] + 560, box[3]) > 3000, "the second too");
    }
    lib.Done();

    c.group("after Done: not started");
    mark = HostKit.mark();
    c.eq(0, lib.Process(kept, 0, null), "Process");
    c.isTrue(HostKit.since(mark).contains("Process: the library is not started"), "Process says why");
    HostKit.stop();
    c.finish();
  }

  private static long changed(Bitmap a, Bitmap b, int l, int t, int r, int bottom) {
    long k = 0;
    for (int y = t; y <= bottom; ++y)
      for (int x = l; x <= r; ++x) k += a.getPixel(x, y) != b.getPixel(x, y) ? 1 : 0;
    return k;
  }
}
