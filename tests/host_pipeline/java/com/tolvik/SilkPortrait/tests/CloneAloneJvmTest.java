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
 * CloneEffect onto another bitmap gives what that bitmap, the look and the faces make, whatever
 * the host did before: a bitmap of the preview's own size (so each face's contour is the same on
 * both) whose colours differ from the preview's, as another decoder's or a white balance's would,
 * is cloned onto after several histories of preview calls, and every result is the same as the
 * one Process gives on that bitmap loaded as the photo itself. The makeup engine fits its lip
 * mask to the lips' colours and keeps it while the contour stays: a mask fitted to the preview
 * and laid on the other bitmap made the clone depend on which calls came before it.
 *
 * <p>Arguments: repository root. Run with -Dsp.makeup=true when the makeup engine is part of the
 * library (the test needs it).
 */
public final class CloneAloneJvmTest {
  private static final Check c = new Check();

  /** What a host does on the preview (the look loaded and processed) before the clone. */
  private interface History {
    void run(SilkPortraitLib lib, Bitmap preview, String look, String other, String dirs);
  }

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    if (!Boolean.getBoolean("sp.makeup")) {
      System.out.println("the makeup engine is not part of this build: nothing to test");
      c.finish();
    }
    String dirs = LipLooks.dirs(root);
    String other = LipLooks.bundled(root, "natural");
    Object[][] looks = LipLooks.looks(root);
    Object[][] histories = {
        {"the look on the preview", (History) (lib, p, look, o, d) -> {
          lib.LoadModel(look, d);
          lib.Process(p, 0, null);
        }},
        {"the look on the preview twice", (History) (lib, p, look, o, d) -> {
          lib.LoadModel(look, d);
          lib.Process(p, 0, null);
          lib.Process(p, 0, null);
        }},
        {"another look on the preview, then the look's text handed to Process", (History) (lib, p, look, o, d) -> {
          lib.LoadModel(o, d);
          lib.Process(p, 0, null);
          lib.LoadModel("", d);
          lib.Process(p, 0, look);
        }},
        {"the look on the preview, then a clone onto a bitmap of half its size", (History) (lib, p, look, o, d) -> {
          lib.LoadModel(look, d);
          lib.Process(p, 0, null);
          lib.CloneEffect(halved(p));
        }},
    };
    for (String name : new String[] {"mona_lisa", "grace_hopper"}) {
      Bitmap photo = BitmapFactory.decodeFile(root.resolve("samples/" + name + ".jpg").toString());
      String json = new String(Files.readAllBytes(root.resolve("samples/" + name + ".json")), StandardCharsets.UTF_8);
      int[] rect = new int[32];
      System.arraycopy(Labels.numbers(Labels.between(json, "\"box\"", "]"), 4), 0, rect, 0, 4);
      int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
      Bitmap tinted = tinted(photo);
      for (Object[] look : looks) {
        c.group(name + ", " + look[0]);
        String text = (String) look[1];
        // What the look makes of the tinted bitmap when it is the photo processed.
        int[] own = processed(tinted, rect, contour, text, dirs);
        int[] plain = processed(tinted, rect, contour, "", dirs);
        c.isTrue(own != null && plain != null, "the tinted bitmap processed as the photo");
        if (own == null || plain == null) continue;
        c.isTrue(!Arrays.equals(own, plain), "the look changes the tinted bitmap");
        for (Object[] history : histories) {
          int[] cloned = cloned(photo, tinted, rect, contour, text, other, dirs, (History) history[1]);
          c.isTrue(cloned != null && Arrays.equals(own, cloned),
              "cloned after " + history[0] + ": what Process makes of the tinted bitmap itself"
                  + (cloned == null ? " (a call failed)" : ", " + differing(own, cloned) + " pixels differ"));
        }
      }
    }
    c.finish();
  }

  /** The photograph with its colours moved: red down, blue up, as another white balance gives. */
  private static Bitmap tinted(Bitmap photo) {
    int w = photo.getWidth(), h = photo.getHeight();
    int[] px = new int[w * h];
    photo.getPixels(px, 0, w, 0, 0, w, h);
    for (int i = 0; i < px.length; ++i) {
      int p = px[i], r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      r = r * 7 / 8;
      b = Math.min(255, b + 24);
      px[i] = (p & 0xFF000000) | (r << 16) | (g << 8) | b;
    }
    Bitmap out = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    out.setPixels(px, 0, w, 0, 0, w, h);
    return out;
  }

  /** Every second pixel of every second row. */
  private static Bitmap halved(Bitmap b) {
    int w = b.getWidth() / 2, h = b.getHeight() / 2;
    int[] px = pixels(b), half = new int[w * h];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) half[y * w + x] = px[2 * y * b.getWidth() + 2 * x];
    Bitmap out = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    out.setPixels(half, 0, w, 0, 0, w, h);
    return out;
  }

  private static int[] pixels(Bitmap b) {
    int w = b.getWidth(), h = b.getHeight();
    int[] px = new int[w * h];
    b.getPixels(px, 0, w, 0, 0, w, h);
    return px;
  }

  private static long differing(int[] a, int[] b) {
    long n = 0;
    for (int i = 0; i < a.length; ++i) n += a[i] != b[i] ? 1 : 0;
    return n;
  }

  /** A library started anew with the photo loaded and its labelled face set; null when a call failed. */
  private static SilkPortraitLib started(Bitmap photo, int[] rect, int[] contour) {
    SilkPortraitLib lib = new SilkPortraitLib();
    if (lib.Init() != 0) return null;
    int[] orients = {1, 0, 0, 0, 0, 0, 0, 0};
    if (lib.LoadImage(photo, new int[] {1}, orients, rect.clone(), 0) != 0) {
      lib.Done();
      return null;
    }
    lib.SetOutLine(0, 95, contour.clone());
    return lib;
  }

  /** The bitmap as the photo of a library started anew, the look processed on it. */
  private static int[] processed(Bitmap photo, int[] rect, int[] contour, String look, String dirs) {
    Bitmap b = photo.copy(Bitmap.Config.ARGB_8888, true);
    SilkPortraitLib lib = started(b, rect, contour);
    if (lib == null) return null;
    try {
      lib.LoadModel(look, dirs);
      return lib.Process(b, 0, null) == 0 ? pixels(b) : null;
    } finally {
      lib.Done();
    }
  }

  /**
   * The photograph as the photo of a library started anew, the history run on a copy of it, then
   * the effects cloned onto a copy of the tinted bitmap.
   */
  private static int[] cloned(Bitmap photo, Bitmap tinted, int[] rect, int[] contour, String look, String other,
      String dirs, History history) {
    Bitmap preview = photo.copy(Bitmap.Config.ARGB_8888, true);
    SilkPortraitLib lib = started(preview, rect, contour);
    if (lib == null) return null;
    try {
      history.run(lib, preview, look, other, dirs);
      Bitmap target = tinted.copy(Bitmap.Config.ARGB_8888, true);
      return lib.CloneEffect(target) == 0 ? pixels(target) : null;
    } finally {
      lib.Done();
    }
  }
}
