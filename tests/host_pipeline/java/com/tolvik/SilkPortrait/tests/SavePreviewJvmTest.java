package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.awt.image.BufferedImage;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import javax.imageio.ImageIO;

/**
 * A full-size save leaves the preview as it found it: after each history of preview calls with a
 * save of another look in it, the preview that follows is the same, pixel for pixel, as after the
 * same calls without the save. The two looks name another template in every slot (blush, eye
 * shadow, iris, lens, upper and lower liner, upper and lower lashes) and differ in colours and
 * intensities. The save's look used to be read into the preview's template buffers and folders:
 * the next preview drew the save's eye shadow and blush where its own look named others, and read
 * a template it loaded later from the save's folders. The save also let the preview's makeup
 * engine go (the lip mask it had fitted, and the models it was still to be handed), and on a
 * photograph of two faces the face saved came back, in the preview rebuilt for the other face and
 * in a clone, with the save's look.
 *
 * <p>Arguments: repository root, scratch folder. Run with -Dsp.makeup=true when the makeup engine
 * is part of the library (the test needs it).
 */
public final class SavePreviewJvmTest {
  private static final Check c = new Check();

  /** The look of the preview: a template of its own in every slot. */
  static final String PREVIEW_LOOK = "[Iris]\r\nEnable=1\r\nnIntensity=60\r\nColor=#3c7a46\r\n"
      + "Template=iris_fibre.ini\r\n"
      + "[ContactLens]\r\nEnable=1\r\nnIntensity=40\r\nTemplate=lens_actual_blue.ini\r\n"
      + "[EyeShadow]\r\nEnable=1\r\nnIntensity=75\r\nColorNum=3\r\nColor_0=#b08878\r\nColor_1=#5e4044\r\n"
      + "Color_2=#f0d8c0\r\nTemplate=shadow_trio.ini\r\n"
      + "[EyeLiner]\r\nEnable=1\r\nnIntensity=85\r\nColor=#141414\r\nTemplate_Upper=liner_upper.ini\r\n"
      + "Template_Lower=liner_lower.ini\r\n"
      + "[EyeLash]\r\nEnable=1\r\nnIntensity=90\r\nColor=#0a0a0a\r\nTemplate_Upper=lash_upper.ini\r\n"
      + "Template_Lower=lash_lower.ini\r\n"
      + "[Blush]\r\nEnable=1\r\nnIntensity=45\r\nColorNum=1\r\nColor_0=#d9826e\r\nTemplate=blush_soft.ini\r\n"
      + "[Lipstick]\r\nEnable=1\r\nnIntensity=70\r\nColor=#b02a48\r\nGlossEnable=1\r\nnGlossIntensity=60\r\n";

  /** The look of the save: another template in every slot, other colours and intensities. */
  static final String SAVE_LOOK = "[Iris]\r\nEnable=1\r\nnIntensity=80\r\nColor=#4060c0\r\n"
      + "Template=iris_starburst.ini\r\n"
      + "[ContactLens]\r\nEnable=1\r\nnIntensity=70\r\nTemplate=lens_green.ini\r\n"
      + "[EyeShadow]\r\nEnable=1\r\nnIntensity=60\r\nColorNum=1\r\nColor_0=#8c6458\r\nTemplate=shadow_soft.ini\r\n"
      + "[EyeLiner]\r\nEnable=1\r\nnIntensity=50\r\nColor=#301810\r\nTemplate_Upper=liner_lower.ini\r\n"
      + "Template_Lower=liner_upper.ini\r\n"
      + "[EyeLash]\r\nEnable=1\r\nnIntensity=60\r\nColor=#202020\r\nTemplate_Upper=lash_lower.ini\r\n"
      + "Template_Lower=lash_upper.ini\r\n"
      + "[Blush]\r\nEnable=1\r\nnIntensity=70\r\nColorNum=2\r\nColor_0=#e87a7a\r\nColor_1=#c06a50\r\n"
      + "Template=blush_duo.ini\r\n"
      + "[Lipstick]\r\nEnable=1\r\nnIntensity=40\r\nColor=#d04060\r\nGlossEnable=0\r\n";

  /** A second text handed to Process: the preview's look with other strengths, its templates kept. */
  static final String PREVIEW_AGAIN = "[EyeShadow]\r\nnIntensity=50\r\n[Blush]\r\nnIntensity=80\r\n"
      + "[Lipstick]\r\nColor=#902040\r\n[SkinSoften]\r\nEnable=1\r\nnIntensity=60\r\n";

  /** One photograph's preview calls; save() is the full-size save, left out in the plain run. */
  private interface History {
    Bitmap run(SilkPortraitLib lib, Runnable save);
  }

  private static String dirs;

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    if (!Boolean.getBoolean("sp.makeup")) {
      System.out.println("the makeup engine is not part of this build: nothing to test");
      c.finish();
    }
    dirs = LipLooks.dirs(root);
    String evening = LipLooks.bundled(root, "evening");

    // The sample portrait: its face found and fitted by the library, saved from its own file at
    // the preview's size.
    String src = root.resolve("samples/grace_hopper.jpg").toString();
    Bitmap photo = BitmapFactory.decodeFile(src);
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    int w = photo.getWidth(), h = photo.getHeight();
    Path out = work.resolve("saved.jpg");
    int[][] found = new int[2][];  // the face the library found: its rectangles and contour
    // The save of the face the library found (the labelled one before it has found any), with the
    // template folders given.
    java.util.function.Function<String, SaveCall> saveWith = folders -> lib -> {
      int[] rects = found[0] != null ? found[0] : HostKit.face(box[0], box[1], box[2], box[3]);
      int[] pts = found[1] != null ? found[1] : contour;
      c.eq(0, lib.SaveBigImage(src, w, h, w, h, h, w, 0, 0, false, new int[] {1}, rects.clone(),
          new int[] {1, 0, 0, 0, 0, 0, 0, 0}, pts.clone(), SAVE_LOOK, folders, out.toString(), 1), "the save");
    };
    SaveCall saveOne = saveWith.apply(dirs);
    Object[][] single = {
        {"the save after the outline, before the preview's Process", (History) (lib, save) -> {
          Bitmap p = detected(lib, photo, found);
          lib.LoadModel(PREVIEW_LOOK, dirs);
          save.run();
          lib.Process(p, 0, null);
          return p;
        }},
        {"the save after LoadModel, before the photo is loaded", (History) (lib, save) -> {
          lib.LoadModel(PREVIEW_LOOK, dirs);
          save.run();
          Bitmap p = detected(lib, photo, found);
          lib.Process(p, 0, null);
          return p;
        }},
        {"another look previewed, the look loaded, the save, then the preview", (History) (lib, save) -> {
          Bitmap p = detected(lib, photo, found);
          lib.LoadModel(evening, dirs);
          lib.Process(p.copy(Bitmap.Config.ARGB_8888, true), 0, null);
          lib.LoadModel(PREVIEW_LOOK, dirs);
          save.run();
          lib.Process(p, 0, null);
          return p;
        }},
        {"the save between two previews, the second with other strengths", (History) (lib, save) -> {
          Bitmap p = detected(lib, photo, found);
          lib.LoadModel(PREVIEW_LOOK, dirs);
          lib.Process(p.copy(Bitmap.Config.ARGB_8888, true), 0, null);
          save.run();
          lib.Process(p, 0, PREVIEW_AGAIN);
          return p;
        }},
    };
    for (Object[] history : single) compare("one face: " + history[0], (History) history[1], saveOne, photo);
    // The save's folders are the save's: a template the preview loads after it is read from the
    // preview's folders, not from a root the save named where there are none.
    compare("one face: a save with other folders, then a preview naming another eye shadow", (lib, save) -> {
      Bitmap p = detected(lib, photo, found);
      lib.LoadModel(PREVIEW_LOOK, dirs);
      save.run();
      lib.Process(p, 0, "[EyeShadow]\r\nColorNum=1\r\nTemplate=shadow_soft.ini\r\n");
      return p;
    }, saveWith.apply("TemplateRootDir=" + work.resolve("no_templates") + "\n"), photo);

    // The portrait twice side by side, both faces processed, then the first saved: the second is
    // processed again (the preview is rebuilt from the photograph with the first face's look) and
    // the look cloned onto another bitmap.
    BufferedImage one = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile());
    final int gap = 64, pw = 2 * one.getWidth() + gap, ph = one.getHeight();
    Path twoFile = work.resolve("two_faces.jpg");
    Pictures.writeJpeg(Pictures.twice(one, gap), twoFile.toFile(), 0.95f);
    Bitmap twoPhoto = BitmapFactory.decodeFile(twoFile.toString());
    int[] rects = Labels.twoRects(box, one.getWidth() + gap);
    int[][] contours = Labels.twoContours(contour, one.getWidth() + gap);
    int[] orients = {1, 1, 0, 0, 0, 0, 0, 0};
    SaveCall saveFirst = lib -> c.eq(0, lib.SaveBigImage(twoFile.toString(), pw, ph, pw, ph, ph, pw, 0, 0, false,
        new int[] {2}, rects.clone(), orients.clone(), contours[0].clone(), SAVE_LOOK, dirs, out.toString(), 1),
        "the save of the first face");
    History bothFaces = (lib, save) -> {
      Bitmap p = twoPhoto.copy(Bitmap.Config.ARGB_8888, true);
      lib.LoadImage(p, new int[] {2}, orients.clone(), rects.clone(), 0);
      lib.SetOutLine(0, 95, contours[0].clone());
      lib.SetOutLine(1, 95, contours[1].clone());
      lib.LoadModel(PREVIEW_LOOK, dirs);
      lib.Process(p, 0, null);
      lib.Process(p, 1, null);
      save.run();
      return p;
    };
    compare("two faces: the second processed again after the first's save", (lib, save) -> {
      Bitmap p = bothFaces.run(lib, save);
      lib.Process(p, 1, null);
      return p;
    }, saveFirst, twoPhoto);
    compare("two faces: the look cloned onto another bitmap after the first's save", (lib, save) -> {
      bothFaces.run(lib, save);
      Bitmap other = twoPhoto.copy(Bitmap.Config.ARGB_8888, true);
      lib.CloneEffect(other);
      return other;
    }, saveFirst, twoPhoto);
    c.finish();
  }

  private interface SaveCall {
    void run(SilkPortraitLib lib);
  }

  /** The sample loaded with detection and its face's outline fitted; found[] keeps the geometry. */
  private static Bitmap detected(SilkPortraitLib lib, Bitmap photo, int[][] found) {
    Bitmap p = photo.copy(Bitmap.Config.ARGB_8888, true);
    int[] n = {0}, rects = new int[32], count = {0}, pts = new int[190];
    lib.LoadImage(p, n, new int[8], rects, 1);
    c.eq(1, n[0], "the sample's face is found");
    lib.GetOutLine(0, null, count, pts);
    c.eq(95, count[0], "its outline is fitted");
    found[0] = rects;
    found[1] = pts;
    return p;
  }

  /**
   * The history run in a fresh library with the save and without it: the previews must agree, and
   * differ from the photograph they were made of.
   */
  private static void compare(String name, History history, SaveCall save, Bitmap photo) {
    c.group(name);
    Bitmap with = inFreshLibrary(history, save), without = inFreshLibrary(history, null);
    c.isTrue(with != null && without != null, "both runs end with a preview");
    if (with == null || without == null) return;
    c.isTrue(Pictures.changedPixels(without, photo) > 1000, "the preview's look changes it");
    long differ = Pictures.changedPixels(with, without);
    System.out.println(name + ": " + differ + " pixels differ with the save");
    c.eq(0, differ, "pixels of the preview that differ with the save");
  }

  private static Bitmap inFreshLibrary(History history, SaveCall save) {
    SilkPortraitLib lib = new SilkPortraitLib();
    if (lib.Init() != 0) return null;
    try {
      return history.run(lib, save == null ? () -> {} : () -> save.run(lib));
    } finally {
      lib.Done();
    }
  }
}
