package com.tolvik.SilkPortrait.tests;

import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.stream.ImageInputStream;

/**
 * The main command on files whose sizes and names are out of the ordinary, each run in its own
 * JVM with an empty look:
 * <ul>
 *   <li>a 3000 x 3000 portrait under names of 4 characters or fewer (a.jp, -o, --, a-b) and saved
 *       to such names (.jpg, .bmp): saved at 3000 x 3000 (the library's save takes no path of 4
 *       characters or fewer, and the preview, 1500 x 1500, was written with status 0).</li>
 * </ul>
 * Arguments: repository root, scratch folder.
 */
public final class MainOddFilesJvmTest {
  private static final Check c = new Check();

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    Path empty = work.resolve("empty.txt");
    Files.write(empty, new byte[0]);
    shortNames(root, work, empty);
    c.finish();
  }

  private static void shortNames(Path root, Path work, Path empty) throws Exception {
    c.group("names of 4 characters or fewer: the photo saved at its full size");
    BufferedImage sample = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile());
    BufferedImage big = new BufferedImage(3000, 3000, BufferedImage.TYPE_INT_RGB);
    java.awt.Graphics2D g = big.createGraphics();
    g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BILINEAR);
    g.drawImage(sample, 0, 0, 3000, 3000, null);
    g.dispose();
    Path photo = work.resolve("portrait_3000.jpg");
    Pictures.writeJpeg(big, photo.toFile(), 0.9f);
    // {the photo's name, the output's name, the arguments}, run in the scratch folder.
    String[][] runs = {
        {"a.jp", ".jpg", "a.jp", "-o", ".jpg"},
        {"-o", ".bmp", "-o", ".bmp", "--", "-o"},
        {"--", "b.jpg", "-o", "b.jpg", "--", "--"},
        {"a-b", "c.jpg", "a-b", "-o", "c.jpg"},
    };
    for (String[] r : runs) {
      Files.copy(photo, work.resolve(r[0]), StandardCopyOption.REPLACE_EXISTING);
      Path out = work.resolve(r[1]);
      Files.deleteIfExists(out);
      String[] line = new String[r.length];
      line[0] = "--look";
      line[1] = empty.toString();
      System.arraycopy(r, 2, line, 2, r.length - 2);
      String name = String.join(" ", java.util.Arrays.copyOfRange(r, 2, r.length));
      String said = MainCommandJvmTest.runMainIn(work, root, line);
      c.isTrue(said.contains("wrote " + r[1] + " (full size 3000 x 3000, through SaveBigImage)"), name + ": saved at full size");
      c.eq(0, MainCommandJvmTest.lastStatus, name + ": status");
      int[] wh = size(out);
      c.isTrue(wh != null && wh[0] == 3000 && wh[1] == 3000, name + ": the file is 3000 x 3000");
    }
  }

  /** A picture file's width and height from its header; null when it is no picture. */
  private static int[] size(Path file) {
    try (ImageInputStream in = ImageIO.createImageInputStream(file.toFile())) {
      java.util.Iterator<ImageReader> readers = in == null ? null : ImageIO.getImageReaders(in);
      if (readers == null || !readers.hasNext()) return null;
      ImageReader r = readers.next();
      try {
        r.setInput(in);
        return new int[] {r.getWidth(0), r.getHeight(0)};
      } finally {
        r.dispose();
      }
    } catch (Exception e) {
      return null;
    }
  }
}
