package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import javax.imageio.ImageIO;

/**
 * Faces saved one by one at full size, as a host saves them, where one face's effect cannot be
 * done: the sample portrait twice, the second with its eyes covered by skin, under a look of iris
 * colour and lipstick. The iris is not found on the second face; both saves succeed, the saved
 * photograph holds the first face's green irises and both faces' lipstick, and the log names the
 * face, the effect and why. Then the same photograph saved as BMP: a bitmap at full size.
 *
 * <p>Arguments: repository root, scratch folder. Run with -Dsp.makeup=true when the makeup engine
 * is part of the library (the test needs it).
 */
public final class SaveFacesJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  private static final int GAP = 64;
  private static final int SCALE = 2;

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    if (!Boolean.getBoolean("sp.makeup")) {
      System.out.println("the makeup engine is not part of this build: nothing to test");
      c.finish();
    }
    String dirs = "TemplateRootDir=" + root.resolve("templates") + "\nIrisDir=Iris\nLipstickDir=Lipstick\n";
    String look = new String(Files.readAllBytes(root.resolve("looks/green_eyes.txt")), StandardCharsets.UTF_8)
        + "\r\n[Lipstick]\r\nEnable=1\r\nnIntensity=70\r\nColor=#c02030\r\n";

    // Two portraits side by side; the second's eyes (the contour's eye points and a margin) are
    // painted with the skin of its cheek.
    BufferedImage single = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile());
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    int sw = single.getWidth(), pw = 2 * sw + GAP, ph = single.getHeight();
    BufferedImage composed = Pictures.twice(single, GAP);
    Graphics2D g = composed.createGraphics();
    int[][] eyes = {box(contour, 39, 50), box(contour, 51, 62)};
    int cheekX = (contour[2 * 39] + contour[2 * 3]) / 2, cheekY = (eyes[0][3] + contour[2 * 75 + 1]) / 2;
    g.setColor(new Color(single.getRGB(cheekX, cheekY)));
    for (int[] e : eyes) {
      int m = (e[2] - e[0]) / 4;
      g.fillRect(sw + GAP + e[0] - m, e[1] - m, e[2] - e[0] + 2 * m, e[3] - e[1] + 2 * m);
    }
    g.dispose();
    int W = pw * SCALE, H = ph * SCALE;
    BufferedImage big = new BufferedImage(W, H, BufferedImage.TYPE_INT_RGB);
    g = big.createGraphics();
    g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BICUBIC);
    g.drawImage(composed, 0, 0, W, H, null);
    g.dispose();
    File src = work.resolve("two_faces.jpg").toFile();
    Pictures.writeJpeg(big, src, 0.95f);
    BufferedImage original = ImageIO.read(src);

    int[] rects = Labels.twoRects(box, sw + GAP);
    int[][] contours = Labels.twoContours(contour, sw + GAP);
    int[] orients = {1, 1, 0, 0, 0, 0, 0, 0};

    // The library's log (the JVM's standard error) is kept to look for the failure's line.
    PrintStream err = System.err;
    ByteArrayOutputStream logged = new ByteArrayOutputStream();
    System.setErr(new PrintStream(logged, true, StandardCharsets.UTF_8));
    c.eq(0, lib.Init(), "start");
    Bitmap shown = Pictures.toBitmap(composed);
    int[] n = {2};
    c.eq(0, lib.LoadImage(shown, n, orients.clone(), rects.clone(), 0), "LoadImage of the preview");
    lib.SetOutLine(0, 95, contours[0].clone());
    lib.SetOutLine(1, 95, contours[1].clone());
    lib.LoadModel(look, dirs);

    c.group("one face's iris is not found: both faces save at full size");
    File first = work.resolve("face0.jpg").toFile(), done = work.resolve("faces.jpg").toFile();
    int r0 = save(src, first, 0, W, H, pw, ph, rects, orients, contours[0], look, dirs, 1);
    int r1 = save(first, done, 1, W, H, pw, ph, rects, orients, contours[1], look, dirs, 1);
    System.setErr(err);
    String log = new String(logged.toByteArray(), StandardCharsets.UTF_8);
    System.err.print(log);
    c.eq(0, r0, "the first face saves");
    c.eq(0, r1, "the face whose iris is not found saves");
    BufferedImage saved = ImageIO.read(done);
    c.isTrue(saved != null && saved.getWidth() == W && saved.getHeight() == H, "at full size");
    c.isTrue(log.contains("SaveBigImage: face 1: iris colour failed: AFM_IrisDetect answered -14"),
        "the log names the face, the effect and the iris search's answer");
    c.isTrue(!log.contains("SaveBigImage: face 0:"), "nothing failed on the first face");
    if (saved != null) {
      int[] leftIris = scaled(eyes[0], 0);
      double green = greenOverRed(saved, leftIris) - greenOverRed(original, leftIris);
      int[] lips0 = scaled(box(contour, 75, 94), 0), lips1 = scaled(box(contour, 75, 94), sw + GAP);
      double lip0 = Pictures.meanDiff(saved, original, lips0[0], lips0[1], lips0[2], lips0[3]);
      double lip1 = Pictures.meanDiff(saved, original, lips1[0], lips1[1], lips1[2], lips1[3]);
      double gap = Pictures.meanDiff(saved, original, SCALE * sw + 8, 0, SCALE * (sw + GAP) - 8, H);
      System.out.printf("first face's left eye: green over red %+.2f; lipstick moves the lips by %.2f (first)"
          + " and %.2f (second face) levels; the grey between them by %.2f%n", green, lip0, lip1, gap);
      c.isTrue(green > 3.0, "the first face's irises are green");
      c.isTrue(lip0 > 2.5 && lip1 > 2.5, "both faces have their lipstick");
      c.isTrue(gap < 1.5, "the grey between the faces stays");
    }

    c.group("a destination named .bmp is a full-size bitmap");
    File bmp = work.resolve("faces.bmp").toFile();
    c.eq(0, save(src, bmp, 0, W, H, pw, ph, rects, orients, contours[0], look, dirs, 1), "the save");
    byte[] head = Files.readAllBytes(bmp.toPath());
    c.isTrue(head.length > 2 && head[0] == 'B' && head[1] == 'M', "the file is a BMP");
    BufferedImage asBmp = ImageIO.read(bmp);
    c.isTrue(asBmp != null && asBmp.getWidth() == W && asBmp.getHeight() == H, "read back at full size");
    if (asBmp != null && ImageIO.read(first) != null) {
      // The same face saved as JPEG: the bitmap differs from it by the JPEG's own loss only.
      double away = Pictures.meanDiff(asBmp, ImageIO.read(first), 0, 0, W, H);
      System.out.printf("the BMP save is %.2f levels from the JPEG save of the same face%n", away);
      c.isTrue(away < 2.0, "the bitmap holds the same picture as the JPEG");
    }
    lib.Done();
    c.finish();
  }

  private static int save(File from, File to, int face, int W, int H, int pw, int ph, int[] rects, int[] orients,
      int[] contour, String look, String dirs, int type) {
    return lib.SaveBigImage(from.getPath(), W, H, pw, ph, ph, pw, face, 0, false, new int[] {2}, rects.clone(),
        orients.clone(), contour.clone(), look, dirs, to.getPath(), type);
  }

  /** The bounding box {left, top, right, bottom} of contour points first..last. */
  private static int[] box(int[] contour, int first, int last) {
    int[] b = {Integer.MAX_VALUE, Integer.MAX_VALUE, Integer.MIN_VALUE, Integer.MIN_VALUE};
    for (int i = first; i <= last; ++i) {
      b[0] = Math.min(b[0], contour[2 * i]);
      b[1] = Math.min(b[1], contour[2 * i + 1]);
      b[2] = Math.max(b[2], contour[2 * i]);
      b[3] = Math.max(b[3], contour[2 * i + 1]);
    }
    return b;
  }

  /** A preview box moved right by dx and scaled to the full-size photograph. */
  private static int[] scaled(int[] b, int dx) {
    return new int[] {SCALE * (b[0] + dx), SCALE * b[1], SCALE * (b[2] + dx), SCALE * b[3]};
  }

  /** Mean of green minus red inside a box. */
  private static double greenOverRed(BufferedImage img, int[] b) {
    double s = 0;
    long n = 0;
    for (int y = b[1]; y < b[3]; ++y)
      for (int x = b[0]; x < b[2]; ++x, ++n) {
        int p = img.getRGB(x, y);
        s += ((p >> 8) & 255) - ((p >> 16) & 255);
      }
    return s / Math.max(1, n);
  }
}
