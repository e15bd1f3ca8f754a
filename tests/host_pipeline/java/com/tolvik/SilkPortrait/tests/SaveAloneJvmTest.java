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
 * The full-size save's file depends on the photograph, the look and the faces alone, not on the
 * calls a host made before it: a photograph no larger than the preview (saved at the preview's
 * own scale, so the face's contour is the same at both sizes) is saved with a look of lipstick
 * after each of several histories of preview calls, and every file is the same as the one saved
 * with no preview processed at all. The makeup engine kept the lip mask it had fitted to the
 * preview's colours while the contour stayed, and laid it on the full-size photograph, whose
 * colours come from another decoder: the file then changed by whether the preview was shown.
 *
 * <p>Arguments: repository root, scratch folder. Run with -Dsp.makeup=true when the makeup engine
 * is part of the library (the test needs it).
 */
public final class SaveAloneJvmTest {
  private static final Check c = new Check();

  /** What a host does before the save, on the preview. */
  private interface History {
    void run(SilkPortraitLib lib, Bitmap preview, String look, String other, String dirs);
  }

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    if (!Boolean.getBoolean("sp.makeup")) {
      System.out.println("the makeup engine is not part of this build: nothing to test");
      c.finish();
    }
    String dirs = LipLooks.dirs(root);
    String other = LipLooks.bundled(root, "natural");

    Object[][] photos = {
        {"mona_lisa", 743, 1155},
        {"grace_hopper", 512, 512},
    };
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
        {"another look on the preview", (History) (lib, p, look, o, d) -> {
          lib.LoadModel(o, d);
          lib.Process(p, 0, null);
        }},
        {"the look's text handed to Process", (History) (lib, p, look, o, d) -> {
          lib.LoadModel(o, d);
          lib.Process(p, 0, look);
        }},
    };
    for (Object[] photo : photos) {
      String name = (String) photo[0];
      int w = (Integer) photo[1], h = (Integer) photo[2];
      String src = root.resolve("samples/" + name + ".jpg").toString();
      String json = new String(Files.readAllBytes(root.resolve("samples/" + name + ".json")), StandardCharsets.UTF_8);
      int[] rect = new int[32];
      System.arraycopy(Labels.numbers(Labels.between(json, "\"box\"", "]"), 4), 0, rect, 0, 4);
      int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
      for (Object[] look : looks) {
        c.group(name + ", " + look[0]);
        String text = (String) look[1];
        byte[] alone = save(src, w, h, rect, contour, text, dirs, work.resolve("alone.jpg"), null, other);
        byte[] plain = save(src, w, h, rect, contour, "", dirs, work.resolve("plain.jpg"), null, other);
        c.isTrue(alone != null && plain != null, "both saves succeed with no preview processed");
        if (alone == null || plain == null) continue;
        c.isTrue(!Arrays.equals(alone, plain), "the look changes the saved file");
        for (Object[] history : histories) {
          byte[] after = save(src, w, h, rect, contour, text, dirs, work.resolve("after.jpg"), (History) history[1],
              other);
          c.isTrue(after != null && Arrays.equals(alone, after),
              "saved after " + history[0] + ": the same file as with no preview processed");
        }
      }
    }
    c.finish();
  }

  /**
   * A library started anew: the photograph's preview loaded with its labelled face, the history
   * run on it, then face 0 saved at full size (the preview's own size). The saved bytes, or null
   * when a call failed.
   */
  private static byte[] save(String src, int w, int h, int[] rect, int[] contour, String look, String dirs, Path out,
      History history, String other) throws Exception {
    SilkPortraitLib lib = new SilkPortraitLib();
    if (lib.Init() != 0) return null;
    try {
      Bitmap preview = BitmapFactory.decodeFile(src);
      if (preview == null || preview.getWidth() != w || preview.getHeight() != h) return null;
      int[] orients = {1, 0, 0, 0, 0, 0, 0, 0};
      if (lib.LoadImage(preview, new int[] {1}, orients.clone(), rect.clone(), 0) != 0) return null;
      lib.SetOutLine(0, 95, contour.clone());
      if (history != null) history.run(lib, preview, look, other, dirs);
      Files.deleteIfExists(out);
      int r = lib.SaveBigImage(src, w, h, w, h, h, w, 0, 0, false, new int[] {1}, rect.clone(), orients.clone(),
          contour.clone(), look, dirs, out.toString(), 1);
      return r == 0 ? Files.readAllBytes(out) : null;
    } finally {
      lib.Done();
    }
  }
}
