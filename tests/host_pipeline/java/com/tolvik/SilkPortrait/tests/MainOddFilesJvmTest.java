package com.tolvik.SilkPortrait.tests;

import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.OutputStream;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.List;
import java.util.zip.CRC32;
import java.util.zip.Deflater;
import javax.imageio.ImageIO;

/**
 * The main command on files whose sizes and names are out of the ordinary, each run in its own
 * JVM with an empty look:
 * <ul>
 *   <li>PNGs a pixel or two wide and hundreds of millions of rows tall, their data a few bytes:
 *       refused with the command's reason, status 1, nothing written (they ended in a Java trace,
 *       "integer overflow" from the bitmap's size: LoadImage's count of a preview 1 pixel wide
 *       was 0, so the photo was never reduced); a whole PNG of 1 x 6,000,000 pixels: its preview
 *       reduced as any other (it was decoded whole);</li>
 *   <li>a 3000 x 3000 portrait under names of 4 characters or fewer (a.jp, -o, --, a-b) and saved
 *       to such names (.jpg, .bmp): saved at 3000 x 3000 (the library's save takes no path of 4
 *       characters or fewer, and the preview, 1500 x 1500, was written with status 0);</li>
 *   <li>a baseline 4:2:0 JPEG of 12000 x 12000 pixels, beyond the 2^27 the library's decoder
 *       takes: saved at full size from the host's decode, the log naming the cap (it named the
 *       sampling factors 2x2, 1x1, 1x1, as if those were what the codecs refuse);</li>
 *   <li>the sample portrait's 88 KB with its frame header saying 20000 x 20000: refused before any
 *       decode, in a JVM of 256 MiB (it was decoded whole by javax.imageio, more than a minute of
 *       processor time and 4 GB, and refused only as "no face found").</li>
 * </ul>
 * Arguments: repository root, scratch folder. libjpeg-turbo's cjpeg makes the large JPEG.
 */
public final class MainOddFilesJvmTest {
  private static final Check c = new Check();

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    Path empty = work.resolve("empty.txt");
    Files.write(empty, new byte[0]);
    tallPngs(root, work, empty);
    shortNames(root, work, empty);
    beyondTheCap(root, work, empty);
    damagedSize(root, work, empty);
    c.finish();
  }

  private static void tallPngs(Path root, Path work, Path empty) throws Exception {
    c.group("PNGs a pixel or two wide and hundreds of millions of rows tall: the command's reason, status 1");
    long[][] sizes = {{1, 1L << 29}, {2, 1L << 30}, {1, 600_000_000}, {1, (1L << 31) - 1}};
    for (long[] wh : sizes) {
      String name = wh[0] + "x" + wh[1];
      Path photo = work.resolve("tall_" + name + ".png"), out = work.resolve("tall_" + name + "_out.jpg");
      Files.deleteIfExists(out);
      // 8-bit grey, one row of data where the header gives all of them.
      Files.write(photo, greyPng((int) wh[0], (int) wh[1], 1));
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o", out.toString());
      c.isTrue(said.contains("cannot read " + photo + ": its header gives " + wh[0] + " x " + wh[1] + " pixels, which its "
          + Files.size(photo) + " bytes cannot hold"), name + ": refused with the reason");
      c.isTrue(!said.contains("Exception") && !said.contains("Error:"), name + ": no Java trace");
      c.eq(1, MainCommandJvmTest.lastStatus, name + ": status");
      c.isTrue(!Files.exists(out), name + ": nothing written");
    }
    // Whole, its data a column of 6,000,000 grey pixels: the preview is reduced by 2 (LoadImage
    // takes 5,500,000 pixels), as the library's line on its size shows; it is too thin for a face.
    Path whole = work.resolve("tall_whole.png"), out = work.resolve("tall_whole_out.jpg");
    Files.deleteIfExists(out);
    Files.write(whole, greyPng(1, 6_000_000, 6_000_000));
    String said = MainCommandJvmTest.runMain(root, whole.toString(), "--look", empty.toString(), "-o", out.toString());
    c.isTrue(said.contains("the photo 1 x 3000000 is too small") && said.contains("no face found in " + whole),
        "1 x 6000000 whole: its preview 1 x 3000000, no face");
    c.eq(1, MainCommandJvmTest.lastStatus, "1 x 6000000 whole: status");
    c.isTrue(!Files.exists(out), "1 x 6000000 whole: nothing written");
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
      c.isTrue(wh[0] == 3000 && wh[1] == 3000, name + ": the file is 3000 x 3000");
    }
  }

  private static void beyondTheCap(Path root, Path work, Path empty) throws Exception {
    c.group("a JPEG of 12000 x 12000 pixels, beyond the library's decoder: saved at full size, the cap named");
    // One colour, baseline 4:2:0 (about 2 MB), its face from a label file: the sample's, 8 times its size.
    final int side = 12000;
    Path photo = work.resolve("beyond_cap.jpg"), out = work.resolve("beyond_cap_out.jpg");
    Files.deleteIfExists(out);
    Process cjpeg = new ProcessBuilder("cjpeg", "-quality", "90", "-sample", "2x2", "-outfile", photo.toString())
        .redirectOutput(ProcessBuilder.Redirect.INHERIT).redirectError(ProcessBuilder.Redirect.INHERIT).start();
    try (OutputStream ppm = new java.io.BufferedOutputStream(cjpeg.getOutputStream(), 1 << 16)) {
      ppm.write(("P6\n" + side + " " + side + "\n255\n").getBytes(StandardCharsets.US_ASCII));
      byte[] row = new byte[3 * side];
      for (int x = 0; x < side; ++x) {
        row[3 * x] = (byte) 182;
        row[3 * x + 1] = (byte) 150;
        row[3 * x + 2] = (byte) 130;
      }
      for (int y = 0; y < side; ++y) ppm.write(row);
    }
    c.eq(0, cjpeg.waitFor(), "made by cjpeg");
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    StringBuilder pts = new StringBuilder();
    for (int i = 0; i < 95; ++i) pts.append(i > 0 ? ", " : "").append("[" + 8 * contour[2 * i] + ", " + 8 * contour[2 * i + 1] + "]");
    Files.write(work.resolve("beyond_cap.json"), ("{\"faces\": [{\"box\": [" + 8 * box[0] + ", " + 8 * box[1] + ", "
        + 8 * box[2] + ", " + 8 * box[3] + "], \"contour95\": [" + pts + "]}]}").getBytes(StandardCharsets.UTF_8));
    String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "--whole-photo-only",
        "-o", out.toString());
    c.isTrue(said.contains("the photograph is a JPEG of 12000 x 12000 pixels, more than the 134217728 (2^27) the"
        + " library's JPEG decoder takes: it was saved at its full size 12000 x 12000 from the host's own decode of it"),
        "the log names the cap");
    c.isTrue(!said.contains("sampling factors"), "and not the sampling factors");
    c.isTrue(said.contains("full size 12000 x 12000, through SaveBigImage"), "saved at full size");
    c.eq(0, MainCommandJvmTest.lastStatus, "status");
    int[] wh = size(out);
    c.isTrue(wh[0] == side && wh[1] == side, "the file is 12000 x 12000");
  }

  private static void damagedSize(Path root, Path work, Path empty) throws Exception {
    c.group("the sample's frame header saying 20000 x 20000: refused before any decode, in a JVM of 256 MiB");
    byte[] d = Files.readAllBytes(root.resolve("samples/grace_hopper.jpg"));
    int sof = 2; // walked segment by segment to the frame header
    while ((d[sof + 1] & 255) < 0xC0 || (d[sof + 1] & 255) > 0xC2)
      sof += 2 + (((d[sof + 2] & 255) << 8) | (d[sof + 3] & 255));
    ByteBuffer.wrap(d).putShort(sof + 5, (short) 20000).putShort(sof + 7, (short) 20000);
    Path photo = work.resolve("said_20000.jpg"), out = work.resolve("said_20000_out.jpg");
    Files.write(photo, d);
    Files.deleteIfExists(out);
    // Decoded whole, its samples alone take 1.2 GB of the heap: the command used to answer the
    // decoder's running out of memory, after the preview's decode had begun.
    String said = MainCommandJvmTest.runMainJvm(null, List.of("-Xmx256m"), root, photo.toString(), "--look",
        empty.toString(), "-o", out.toString());
    c.isTrue(said.contains("cannot read " + photo + ": its header gives 20000 x 20000 pixels, which its " + d.length
        + " bytes cannot hold (each of its 6250000 blocks of 8 x 8 pixels takes a bit at least: 781250 bytes): the"
        + " header is damaged or the file cut short; nothing written"), "refused with the reason");
    c.isTrue(!said.contains("LoadImage") && !said.contains("no face found"), "no preview decoded, no face searched for");
    c.isTrue(!said.contains("Exception") && !said.contains("Error"), "no Java trace");
    c.eq(1, MainCommandJvmTest.lastStatus, "status");
    c.isTrue(!Files.exists(out), "nothing written");
  }

  /** A PNG of 8-bit grey, width x height, whose data holds its first ROWS rows (level 128). */
  private static byte[] greyPng(int width, long height, int rows) throws Exception {
    ByteArrayOutputStream png = new ByteArrayOutputStream();
    png.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    chunk(png, "IHDR", ByteBuffer.allocate(13).putInt(width).putInt((int) height).put((byte) 8).put((byte) 0)
        .put((byte) 0).put((byte) 0).put((byte) 0).array());
    byte[] row = new byte[1 + width];
    java.util.Arrays.fill(row, 1, row.length, (byte) 128);
    Deflater z = new Deflater(9);
    ByteArrayOutputStream idat = new ByteArrayOutputStream();
    byte[] buf = new byte[1 << 16];
    for (int y = 0; y < rows; ++y) {
      z.setInput(row);
      while (!z.needsInput()) idat.write(buf, 0, z.deflate(buf));
    }
    z.finish();
    while (!z.finished()) idat.write(buf, 0, z.deflate(buf));
    z.end();
    chunk(png, "IDAT", idat.toByteArray());
    chunk(png, "IEND", new byte[0]);
    return png.toByteArray();
  }

  private static void chunk(ByteArrayOutputStream png, String type, byte[] data) {
    byte[] t = type.getBytes(StandardCharsets.US_ASCII);
    CRC32 crc = new CRC32();
    crc.update(t);
    crc.update(data);
    png.writeBytes(ByteBuffer.allocate(4).putInt(data.length).array());
    png.writeBytes(t);
    png.writeBytes(data);
    png.writeBytes(ByteBuffer.allocate(4).putInt((int) crc.getValue()).array());
  }

  /** A picture file's width and height from its header, as the host's decoder reads them. */
  private static int[] size(Path file) {
    android.graphics.BitmapFactory.Options o = new android.graphics.BitmapFactory.Options();
    o.inJustDecodeBounds = true;
    android.graphics.BitmapFactory.decodeFile(file.toString(), o);
    return new int[] {o.outWidth, o.outHeight};
  }
}
