package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import javax.imageio.ImageIO;

/**
 * SaveBigImage of a 12-megapixel photograph with two faces and a look (the bundled "everyday"
 * makeup with a slimmer face and larger eyes), saved face by face as a host does: the file opens
 * in the JDK's decoder, libjpeg-turbo's djpeg and ImageMagick's identify, and scaled down to the
 * preview's size it matches the preview's result within a stated bound inside each face (the
 * effects are placed and weighted by the face, not by the pixel count). A look whose template is
 * missing saves the face's other effects (the failing step is logged).
 *
 * <p>Arguments: repository root, scratch folder. Properties sp.warp and sp.makeup say whether
 * those engines are part of the library.
 */
public final class SaveBigJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  /** Mean absolute difference per channel inside a face box, in levels, that the save may show. */
  private static final double BOUND = 4.0;
  private static final int GAP = 64;
  private static final double SCALE = 4.7; // preview 1088 x 512 -> photograph 5114 x 2406 (12.3 MP)

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    boolean warp = Boolean.getBoolean("sp.warp");
    boolean makeup = Boolean.getBoolean("sp.makeup");
    String dirs = "TemplateRootDir=" + root.resolve("templates") + "\nBlushDir=Blush\nEyeShadowDir=EyeShadow\n"
        + "EyeLineUpperDir=EyeLine\nEyeLineLowerDir=EyeLine\nEyeLashUpperDir=EyeLash\nEyeLashLowerDir=EyeLash\n"
        + "LipstickDir=Lipstick\nIrisDir=Iris\nContactLensDir=ContactLens\n";
    String look = new String(Files.readAllBytes(root.resolve("looks/everyday.txt")), StandardCharsets.UTF_8)
        + "\r\n[SlenderFace]\r\nEnable=1\r\nnIntensity=50\r\n[EyeEnlarger]\r\nEnable=1\r\nnIntensity=50\r\n";

    // The photograph: the sample portrait twice, enlarged to 12 megapixels, saved as a camera would.
    BufferedImage single = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile());
    int pw = 2 * single.getWidth() + GAP, ph = single.getHeight();
    BufferedImage composed = Pictures.twice(single, GAP);
    int W = (int) Math.round(pw * SCALE) & ~1, H = (int) Math.round(ph * SCALE) & ~1;
    BufferedImage big = new BufferedImage(W, H, BufferedImage.TYPE_INT_RGB);
    Graphics2D g = big.createGraphics();
    g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BICUBIC);
    g.drawImage(composed, 0, 0, W, H, null);
    g.dispose();
    File src = work.resolve("photo12mp.jpg").toFile();
    Pictures.writeJpeg(big, src, 0.95f);
    big = null;

    // The preview: the photograph decoded and reduced, as the host shows it.
    BufferedImage preview = shrink(ImageIO.read(src), pw, ph);
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    int[] rects = Labels.twoRects(box, single.getWidth() + GAP);
    int[][] contours = Labels.twoContours(contour, single.getWidth() + GAP);
    int[] orients = {1, 1, 0, 0, 0, 0, 0, 0};

    c.group("preview");
    c.eq(0, lib.Init(), "start");
    Bitmap shown = Pictures.toBitmap(preview);
    int[] n = {2};
    c.eq(0, lib.LoadImage(shown, n, orients.clone(), rects.clone(), 0), "LoadImage of the preview");
    lib.SetOutLine(0, 95, contours[0].clone());
    lib.SetOutLine(1, 95, contours[1].clone());
    lib.LoadModel(look, dirs);
    c.eq(0, lib.Process(shown, 0, null), "Process face 0");
    c.eq(0, lib.Process(shown, 1, null), "Process face 1");
    BufferedImage previewResult = Pictures.toImage(shown);

    c.group("SaveBigImage, face by face");
    File first = work.resolve("saved_face0.jpg").toFile(), done = work.resolve("saved.jpg").toFile();
    long t0 = System.nanoTime();
    int r0 = lib.SaveBigImage(src.getPath(), W, H, pw, ph, ph, pw, 0, 0, false, new int[] {2}, rects.clone(),
        orients.clone(), contours[0].clone(), look, dirs, first.getPath(), 1);
    int r1 = lib.SaveBigImage(first.getPath(), W, H, pw, ph, ph, pw, 1, 0, false, new int[] {2}, rects.clone(),
        orients.clone(), contours[1].clone(), look, dirs, done.getPath(), 1);
    System.out.printf("two full-size saves of %d x %d: %.0f ms%n", W, H, (System.nanoTime() - t0) / 1e6);
    c.eq(0, r0, "the first face saves");
    c.eq(0, r1, "the second face saves");
    BufferedImage saved = ImageIO.read(done);
    c.isTrue(saved != null && saved.getWidth() == W && saved.getHeight() == H, "the JDK decodes it at full size");
    c.isTrue(djpegReads(done), "libjpeg-turbo's djpeg decodes it");
    c.isTrue(run("identify", done.getPath()).contains("JPEG " + W + "x" + H), "ImageMagick identifies it");

    c.group("scaled down, the save matches the preview's result");
    BufferedImage savedSmall = shrink(saved, pw, ph);
    for (int f = 0; f < 2; ++f) {
      int x0 = rects[4 * f], y0 = rects[4 * f + 1], x1 = rects[4 * f + 2], y1 = rects[4 * f + 3];
      double away = Pictures.meanDiff(savedSmall, previewResult, x0, y0, x1, y1);
      double effect = Pictures.meanDiff(preview, previewResult, x0, y0, x1, y1);
      System.out.printf("face %d: the save is %.2f levels from the preview's result (bound %.1f); the effects"
          + " move the preview by %.2f%n", f, away, BOUND, effect);
      c.isTrue(away <= BOUND, "face " + f + " within the bound");
      if (warp || makeup) c.isTrue(effect > 2 * BOUND, "face " + f + ": the effects show clearly beside the bound");
    }
    double gap =
        Pictures.meanDiff(savedSmall, previewResult, single.getWidth() + 8, 0, single.getWidth() + GAP - 8, ph);
    c.isTrue(gap < 2.0, "the grey between the faces stays (" + String.format("%.2f", gap) + ")");

    c.group("an effect that fails on a face costs that effect, not the save");
    if (makeup) {
      byte[] before = Files.readAllBytes(done.toPath());
      String broken = look.replace("blush_soft.ini", "no_such_template.ini");
      int r = lib.SaveBigImage(first.getPath(), W, H, pw, ph, ph, pw, 1, 0, false, new int[] {2}, rects.clone(),
          orients.clone(), contours[1].clone(), broken, dirs, done.getPath(), 1);
      c.eq(0, r, "the save goes on without the blush");
      c.isTrue(!Arrays.equals(before, Files.readAllBytes(done.toPath())), "the file is saved again");
      c.isTrue(!new File(done.getPath() + ".part").exists(), "no side file is left");
      BufferedImage noBlush = shrink(ImageIO.read(done), pw, ph);
      int x0 = rects[4], y0 = rects[5], x1 = rects[6], y1 = rects[7];
      double effect = Pictures.meanDiff(preview, noBlush, x0, y0, x1, y1);
      System.out.printf("face 1 without its blush: the other effects move it by %.2f levels%n", effect);
      c.isTrue(effect > 2 * BOUND, "face 1's other effects are saved");
    }
    c.eq(2, lib.SaveBigImage(src.getPath(), W, H, pw, ph, ph, pw, 0, 45, true, new int[] {2}, rects.clone(),
        orients.clone(), contours[0].clone(), look, dirs, work.resolve("turned.jpg").toString(), 1),
        "a 45 degree turn is refused");
    lib.Done();
    c.finish();
  }


  /** Box-filter reduction: every output pixel is the mean of the input pixels its area covers. */
  private static BufferedImage shrink(BufferedImage in, int w, int h) {
    int iw = in.getWidth(), ih = in.getHeight();
    int[] row = new int[iw];
    long[] sum = new long[3 * w];
    int[] count = new int[w];
    BufferedImage out = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
    int y = 0;
    for (int oy = 0; oy < h; ++oy) {
      Arrays.fill(sum, 0);
      Arrays.fill(count, 0);
      int yEnd = (int) ((long) (oy + 1) * ih / h);
      for (; y < yEnd; ++y) {
        in.getRGB(0, y, iw, 1, row, 0, iw);
        for (int x = 0; x < iw; ++x) {
          int ox = (int) ((long) x * w / iw), p = row[x];
          sum[3 * ox] += (p >> 16) & 255;
          sum[3 * ox + 1] += (p >> 8) & 255;
          sum[3 * ox + 2] += p & 255;
          count[ox]++;
        }
      }
      for (int ox = 0; ox < w; ++ox) {
        long k = Math.max(1, count[ox]);
        out.setRGB(ox, oy, (int) ((sum[3 * ox] + k / 2) / k) << 16 | (int) ((sum[3 * ox + 1] + k / 2) / k) << 8
            | (int) ((sum[3 * ox + 2] + k / 2) / k));
      }
    }
    return out;
  }




  /** djpeg decodes the whole file. Its only allowed complaint is the encoder's own trailer bytes
   * before the end marker (a warning, exit status 2). */
  private static boolean djpegReads(File f) throws Exception {
    Process p = new ProcessBuilder("djpeg", "-outfile", "/dev/null", f.getPath()).redirectErrorStream(true).start();
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    int code = p.waitFor();
    return code == 0 || (code == 2 && out.trim().matches("(?s).*extraneous bytes before marker 0xd9"));
  }

  private static String run(String... cmd) throws Exception {
    Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    p.waitFor();
    return out;
  }

}
