package com.tolvik.SilkPortrait.tests;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.zip.CRC32;
import javax.imageio.ImageIO;

/**
 * The main command, with the default look, on PNGs stored turned or mirrored with the orientation
 * tag of an eXIf chunk, made from the sample portrait cut to 512 x 400:
 * <ul>
 *   <li>tags 6 and 3 (the chunk before and after the image data) and the mirroring tags 2 and 5:
 *       as many faces found as on the upright PNG, the output upright at 512 x 400 and close to
 *       the upright PNG's output, not to it mirrored (they used to be saved as stored, on their
 *       side or mirrored);</li>
 *   <li>an eXIf chunk whose length reaches past the file's end, one whose TIFF header is bad: the
 *       photo saved as stored, 400 x 512, the same as without the chunk, status 0.</li>
 * </ul>
 * Arguments: repository root, scratch folder.
 */
public final class PngOrientationJvmTest {
  private static final Check c = new Check();
  private static final Pattern FACES = Pattern.compile("(\\d+) face\\(s\\) from the library");

  public static void main(String[] args) throws Exception {
    root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    BufferedImage upright = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile()).getSubimage(0, 40, 512,
        400);

    c.group("the upright PNG: the reference");
    BufferedImage reference = run(work, "upright", png(upright, null, false));
    int faces = lastFaces;
    c.isTrue(reference != null && reference.getWidth() == 512 && reference.getHeight() == 400 && faces >= 1,
        "the upright PNG: its face(s) found, saved 512 x 400");
    if (reference == null || faces < 1) {
      c.finish();
      return;
    }

    c.group("PNGs with an eXIf orientation tag: the output upright at full size");
    for (int tag : new int[] {6, 3, 2, 5}) {
      boolean afterData = tag == 3;
      BufferedImage saved = run(work, "exif" + tag, png(MainPhotosJvmTest.stored(upright, tag), tiff(tag), afterData));
      String said = lastSaid;
      c.eq(faces, lastFaces, "tag " + tag + ": faces found");
      c.isTrue(said.contains("full size 512 x 400") && !said.contains("writing the preview instead"),
          "tag " + tag + ": saved at full size, upright");
      c.isTrue(saved != null && saved.getWidth() == 512 && saved.getHeight() == 400, "tag " + tag + ": 512 x 400");
      if (saved == null || saved.getWidth() != 512 || saved.getHeight() != 400) continue;
      double upr = Pictures.meanDiff(saved, reference, 0, 0, 512, 400);
      double mir = Pictures.meanDiff(saved, MainPhotosJvmTest.stored(reference, 2), 0, 0, 512, 400);
      System.out.printf("tag %d: %.2f levels from the upright PNG's output, %.2f from it mirrored%n", tag, upr, mir);
      c.isTrue(upr < 2.0 && mir > 3 * upr, "tag " + tag + ": the upright PNG's output, not mirrored");
    }

    c.group("PNGs whose eXIf chunk is damaged: saved as stored");
    BufferedImage sideways = MainPhotosJvmTest.stored(upright, 6);
    BufferedImage asStored = run(work, "sideways", png(sideways, null, false));
    c.isTrue(asStored != null && asStored.getWidth() == 400 && asStored.getHeight() == 512,
        "the PNG on its side without a tag: saved 400 x 512");
    byte[] pastEnd = png(sideways, tiff(6), true);
    // The eXIf chunk last (IEND dropped), its length reaching 4000 bytes past the file's end.
    pastEnd = java.util.Arrays.copyOf(pastEnd, pastEnd.length - 12);
    java.nio.ByteBuffer.wrap(pastEnd).putInt(pastEnd.length - 12 - 26, 26 + 4000);
    byte[] badHeader = tiff(6);
    badHeader[0] = badHeader[1] = 'X';
    Object[][] damaged = {{"length past the end", pastEnd}, {"bad TIFF header", png(sideways, badHeader, false)}};
    for (Object[] d : damaged) {
      BufferedImage saved = run(work, "damaged_" + ((String) d[0]).replace(' ', '_'), (byte[]) d[1]);
      c.eq(0, MainCommandJvmTest.lastStatus, d[0] + ": status");
      c.isTrue(!lastSaid.contains("orientation tag asks"), d[0] + ": no turn");
      c.isTrue(saved != null && saved.getWidth() == 400 && saved.getHeight() == 512, d[0] + ": saved 400 x 512");
      if (asStored != null && saved != null && saved.getWidth() == 400 && saved.getHeight() == 512)
        c.isTrue(Pictures.meanDiff(saved, asStored, 0, 0, 400, 512) < 0.5, d[0] + ": as without the chunk");
    }
    c.finish();
  }

  private static Path root;
  private static String lastSaid = "";
  private static int lastFaces = -1;

  /** The main command's output (PNG) for the photo PNG named NAME, null when none was written. */
  private static BufferedImage run(Path work, String name, byte[] photo) throws Exception {
    Path in = work.resolve(name + ".png"), out = work.resolve(name + "_out.png");
    Files.write(in, photo);
    Files.deleteIfExists(out);
    lastSaid = MainCommandJvmTest.runMain(root, in.toString(), "-o",
        out.toString());
    Matcher m = FACES.matcher(lastSaid);
    lastFaces = m.find() ? Integer.parseInt(m.group(1)) : -1;
    return Files.exists(out) ? ImageIO.read(out.toFile()) : null;
  }

  /**
   * The picture as a PNG, with an eXIf chunk holding EXIF (when not null) after IHDR or after the
   * image data (before IEND).
   */
  private static byte[] png(BufferedImage img, byte[] exif, boolean afterData) throws Exception {
    ByteArrayOutputStream o = new ByteArrayOutputStream();
    ImageIO.write(img, "png", o);
    byte[] p = o.toByteArray();
    if (exif == null) return p;
    int at = afterData ? p.length - 12 : 33; // before IEND, or after the signature and IHDR
    ByteArrayOutputStream r = new ByteArrayOutputStream();
    r.write(p, 0, at);
    byte[] type = {'e', 'X', 'I', 'f'};
    CRC32 crc = new CRC32();
    crc.update(type);
    crc.update(exif);
    r.writeBytes(java.nio.ByteBuffer.allocate(4).putInt(exif.length).array());
    r.writeBytes(type);
    r.writeBytes(exif);
    r.writeBytes(java.nio.ByteBuffer.allocate(4).putInt((int) crc.getValue()).array());
    r.write(p, at, p.length - at);
    return r.toByteArray();
  }

  /** A big-endian TIFF structure of one directory holding the orientation tag alone. */
  private static byte[] tiff(int tag) {
    return new byte[] {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, (byte) tag, 0, 0, 0, 0, 0,
        0};
  }
}
