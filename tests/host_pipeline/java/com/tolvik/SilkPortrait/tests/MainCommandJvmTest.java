package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * The main command on a group photograph of eight faces (the sample portrait eight times in a 3 x
 * 3 grid, 1800 x 1800: above the 2.6 MP from which Process keeps only the last face's effects in
 * the preview), run as a user runs it, in its own JVM:
 * <ul>
 *   <li>with an empty look the saved photograph keeps the colour of one JPEG generation: within a
 *       level per channel of the library's own single save of the photograph;</li>
 *   <li>with a look, the before/after picture shows every face retouched, as the saved file is;</li>
 *   <li>-o NAME.png and NAME.bmp give the full-size photograph in that format; another name is
 *       refused with the reason.</li>
 * </ul>
 * Arguments: repository root, scratch folder. The classpath holds the library's and the main
 * command's jars.
 */
public final class MainCommandJvmTest {
  private static final Check c = new Check();
  private static final int TILE = 600;

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    BufferedImage single = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile());
    BufferedImage grid = new BufferedImage(3 * TILE, 3 * TILE, BufferedImage.TYPE_INT_RGB);
    Graphics2D g = grid.createGraphics();
    g.setColor(new Color(120, 124, 128));
    g.fillRect(0, 0, grid.getWidth(), grid.getHeight());
    g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BICUBIC);
    for (int t = 0; t < 8; ++t) g.drawImage(single, (t % 3) * TILE, (t / 3) * TILE, TILE, TILE, null);
    g.dispose();
    Path photo = work.resolve("eight.jpg");
    Pictures.writeJpeg(grid, photo.toFile(), 0.95f);
    BufferedImage original = ImageIO.read(photo.toFile());
    Path empty = work.resolve("empty.txt");
    Files.write(empty, new byte[0]);

    c.group("eight faces with an empty look: the colour of one JPEG generation");
    Path out = work.resolve("eight_out.jpg");
    String said = runMain(root, photo.toString(), "--look", empty.toString(), "-o", out.toString());
    c.isTrue(said.contains("8 face(s) from the library"), "the eight faces are found");
    BufferedImage saved = ImageIO.read(out.toFile());
    BufferedImage once = ImageIO.read(saveOnce(root, photo, work.resolve("once.jpg"), original).toFile());
    double[] m0 = Pictures.means(original), m8 = Pictures.means(saved), m1 = Pictures.means(once);
    System.out.printf("mean red, green, blue: photo %.2f %.2f %.2f; eight saves %+.2f %+.2f %+.2f; one save"
        + " %+.2f %+.2f %+.2f%n", m0[0], m0[1], m0[2], m8[0] - m0[0], m8[1] - m0[1], m8[2] - m0[2],
        m1[0] - m0[0], m1[1] - m0[1], m1[2] - m0[2]);
    for (int k = 0; k < 3; ++k)
      c.isTrue(Math.abs(m8[k] - m1[k]) <= 1.0, "channel " + k + " within a level of one save");

    c.group("the before/after picture shows every face's effects");
    Path looked = work.resolve("eight_look.jpg"), compare = work.resolve("eight_look_compare.png");
    runMain(root, photo.toString(), "--look", "bright_smile", "-o", looked.toString(), "--compare",
        compare.toString());
    BufferedImage pair = ImageIO.read(compare.toFile());
    BufferedImage result = ImageIO.read(looked.toFile());
    int[] box = Labels.numbers(Labels.between(new String(Files.readAllBytes(root.resolve(
        "samples/grace_hopper.json")), StandardCharsets.UTF_8), "\"box\"", "]"), 4);
    int afterX = grid.getWidth() + 8;
    for (int t = 0; t < 8; ++t) {
      int x0 = (t % 3) * TILE + box[0] * TILE / 512, y0 = (t / 3) * TILE + box[1] * TILE / 512;
      int x1 = (t % 3) * TILE + box[2] * TILE / 512, y1 = (t / 3) * TILE + box[3] * TILE / 512;
      double shown = diffShifted(pair, x0, y0, x1, y1, afterX);
      double inFile = Pictures.meanDiff(result, original, x0, y0, x1, y1);
      System.out.printf("face %d: the picture shows a change of %.2f levels, the saved file has %.2f%n", t, shown,
          inFile);
      c.isTrue(shown > 1.0 && Math.abs(shown - inFile) < 1.0, "face " + t + " is shown as saved");
    }

    c.group("the output in the format its name asks for");
    for (String ext : new String[] {"png", "bmp"}) {
      Path o = work.resolve("eight_out." + ext);
      Files.deleteIfExists(o);
      String text = runMain(root, photo.toString(), "--look", empty.toString(), "-o", o.toString());
      c.isTrue(text.contains("full size 1800 x 1800"), ext + ": saved at full size");
      String kind = ImageIO.getImageReaders(ImageIO.createImageInputStream(o.toFile())).next().getFormatName();
      c.isTrue(kind.equalsIgnoreCase(ext), ext + ": the file is " + ext + " (" + kind + ")");
      BufferedImage img = ImageIO.read(o.toFile());
      c.isTrue(img.getWidth() == 1800 && img.getHeight() == 1800, ext + ": 1800 x 1800");
      c.isTrue(Pictures.meanDiff(img, saved, 0, 0, 1800, 1800) < 2.0, ext + ": the picture of the JPEG output");
      c.isTrue(!Files.exists(work.resolve("eight_out.png.part.bmp")), ext + ": nothing is left beside it");
    }
    String refused = runMain(root, photo.toString(), "--look", empty.toString(), "-o",
        work.resolve("eight_out.gif").toString());
    c.isTrue(refused.contains("is written as JPEG (.jpg, .jpeg), PNG (.png) or BMP (.bmp)")
        && !Files.exists(work.resolve("eight_out.gif")), "a GIF output is refused with the reason");

    c.group("a face of which the photo holds only a cheek, from its labels");
    // The portrait's right 167 columns (its face spans columns 157 to 368): no face is found, and
    // the labelled contour, moved along, reaches 172 columns beyond the left edge, farther than
    // the photo is wide.
    int cut = 345;
    BufferedImage cheek = single.getSubimage(cut, 0, single.getWidth() - cut, single.getHeight());
    Path cheekPhoto = work.resolve("cheek.jpg");
    Pictures.writeJpeg(cheek, cheekPhoto.toFile(), 0.95f);
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] labelBox = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    StringBuilder pts = new StringBuilder();
    for (int i = 0; i < 95; ++i)
      pts.append(i > 0 ? ", " : "").append("[" + (contour[2 * i] - cut) + ", " + contour[2 * i + 1] + "]");
    Files.write(work.resolve("cheek.json"), ("{\"faces\": [{\"box\": [" + (labelBox[0] - cut) + ", " + labelBox[1]
        + ", " + (labelBox[2] - cut) + ", " + labelBox[3] + "], \"contour95\": [" + pts + "]}]}")
        .getBytes(StandardCharsets.UTF_8));
    Path cheekOut = work.resolve("cheek_out.jpg");
    Files.deleteIfExists(cheekOut);
    // The look that reshapes the face: every one of its warps failed on the contour the library
    // refused.
    String cheekSaid = runMain(root, cheekPhoto.toString(), "--look", "sculpt", "-o", cheekOut.toString());
    c.eq(0, lastStatus, "status");
    c.isTrue(cheekSaid.contains("1 face(s) from the label file cheek.json"), "the face from its labels");
    c.isTrue(cheekSaid.contains("face 0: its labelled contour reaches farther beyond the photo than the photo's own"
        + " size"), "the log says once that its contour was held");
    c.isTrue(!cheekSaid.contains("failed") && !cheekSaid.contains("too far outside"), "no step fails, no point refused");
    c.isTrue(cheekSaid.contains("through SaveBigImage"), "saved at full size");
    c.finish();
  }

  /** The exit status of the last runMain. */
  static int lastStatus;

  /** Runs the main command in its own JVM; what it printed (both streams). */
  static String runMain(Path root, String... args) throws Exception {
    return runMainIn(null, root, args);
  }

  /** runMain with DIR as the command's working folder (null: this process's). */
  static String runMainIn(Path dir, Path root, String... args) throws Exception {
    return runMainJvm(dir, List.of(), root, args);
  }

  /** runMainIn with the JVM's own options JVM besides (a heap's limit). */
  static String runMainJvm(Path dir, List<String> jvm, Path root, String... args) throws Exception {
    List<String> cmd = new ArrayList<>(List.of(Paths.get(System.getProperty("java.home"), "bin", "java").toString()));
    cmd.addAll(jvm);
    cmd.addAll(Arrays.asList("-Djava.awt.headless=true", "-Djava.library.path=" + System.getProperty(
        "java.library.path"), "-Dsp.root=" + root, "-cp", System.getProperty("java.class.path"),
        "com.tolvik.SilkPortrait.app.SilkPortraitMain"));
    cmd.addAll(Arrays.asList(args));
    ProcessBuilder b = new ProcessBuilder(cmd).redirectErrorStream(true);
    if (dir != null) b.directory(dir.toFile());
    Process p = b.start();
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    lastStatus = p.waitFor();
    System.out.print(out);
    return out;
  }

  /** The photograph saved once by the library with an empty look: one JPEG generation. */
  private static Path saveOnce(Path root, Path photo, Path to, BufferedImage original) {
    SilkPortraitLib lib = new SilkPortraitLib();
    lib.Init();
    int w = original.getWidth(), h = original.getHeight();
    Bitmap preview = Pictures.toBitmap(original);
    int[] n = {1}, rects = new int[32], contour = new int[190];
    rects[2] = rects[3] = 200;
    for (int i = 0; i < 95; ++i) contour[2 * i] = contour[2 * i + 1] = 20 + i;
    lib.LoadImage(preview, n, new int[] {1, 0, 0, 0, 0, 0, 0, 0}, rects.clone(), 0);
    lib.SetOutLine(0, 95, contour.clone());
    c.eq(0, lib.SaveBigImage(photo.toString(), w, h, w, h, h, w, 0, 0, false, new int[] {1}, rects,
        new int[] {1, 0, 0, 0, 0, 0, 0, 0}, contour, "", "TemplateRootDir=" + root.resolve("templates"),
        to.toString(), 1), "the single save");
    lib.Done();
    return to;
  }

  /** Mean absolute difference per channel between a box of the picture and the same box dx to its right. */
  private static double diffShifted(BufferedImage img, int x0, int y0, int x1, int y1, int dx) {
    long s = 0, n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        int p = img.getRGB(x, y), q = img.getRGB(x + dx, y);
        for (int sh = 0; sh <= 16; sh += 8) s += Math.abs(((p >> sh) & 255) - ((q >> sh) & 255));
        n += 3;
      }
    return (double) s / n;
  }
}
