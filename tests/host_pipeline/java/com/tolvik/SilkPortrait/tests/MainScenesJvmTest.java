package com.tolvik.SilkPortrait.tests;

import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.imageio.ImageIO;

/**
 * The main command on pictures of screens, drawn from the sample portrait, each run in its own JVM:
 * <ul>
 *   <li>a video call's gallery of a colour tile and a black-and-white one, with a look of blush and
 *       lipstick: the grey face keeps its grey (its colour effects left out, said for that face
 *       alone), the colour face gets the whole look (the grey face used to get coloured blush and
 *       lipstick, the black-and-white rule judging the whole photo);</li>
 *   <li>a black-and-white photo with coloured marks drawn on it (a caption band, and the fringe a
 *       JPEG decoder leaves beside a coloured line, a few columns of the face's middle whose
 *       channels stray 20 levels): the face keeps its grey (it used to be taken for a colour face,
 *       its middle more than 1 pixel in 100 coloured, and given a pink blush);</li>
 *   <li>a phone's screenshot of a call: the speaker large, four thumbnails in a band below, set
 *       apart by the screen's plain ground: the thumbnails' faces are found, in that band, beside
 *       the speaker's (the speaker's face alone used to be found: a photo whose faces found whole
 *       are all large gets no window); the speaker alone on that ground, and a portrait, get no
 *       search beyond the whole photo's.</li>
 *   <li>the sample three stops under, with a look of lipstick alone: the face is said to be lit
 *       darker than a well-lit one and its lipstick's colour darkened, so the lipstick lifts its
 *       lips' luma and chroma a third as much as the colour as written did (a bright pink on a
 *       dark face); the sample as taken keeps its lipstick's colour.</li>
 * </ul>
 * Arguments: repository root, scratch folder.
 */
public final class MainScenesJvmTest {
  private static final Check c = new Check();

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    BufferedImage sample = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile());
    gallery(root, work, sample);
    markedGrey(root, work, sample);
    screenshot(root, work, sample);
    darkFace(root, work, sample);
    c.finish();
  }

  /** The sample's face box in its 512 x 512 pixels (as the detector frames it). */
  private static final int[] SAMPLE_FACE = {157, 113, 368, 311};

  private static void gallery(Path root, Path work, BufferedImage sample) throws Exception {
    c.group("a gallery of a colour tile and a black-and-white one: the colour effects left out of the grey face alone");
    // Two tiles of 512 x 512 side by side: the sample in colour on the left, in grey on the right
    // (its luma in all three channels). With `evening` (blush and lipstick in colour), the grey
    // face's box keeps its channels together, the colour face is made up.
    BufferedImage two = new BufferedImage(1024, 512, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) {
        int p = sample.getRGB(x, y), r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        int luma = (299 * r + 587 * g + 114 * b + 500) / 1000;
        two.setRGB(x, y, p);
        two.setRGB(512 + x, y, luma * 0x010101);
      }
    Path photo = work.resolve("gallery_mixed.png"), out = work.resolve("gallery_mixed_out.png");
    ImageIO.write(two, "png", photo.toFile());
    Files.deleteIfExists(out);
    String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", "evening", "-o", out.toString());
    c.isTrue(said.contains("2 face(s) from the library") && said.contains("full size 1024 x 512"),
        "both faces found and saved at full size");
    c.isTrue(!said.contains("silkportrait: gallery_mixed.png is black and white"),
        "the photo is not called black and white");
    // The line for the grey face: its box in the right tile, the colour sections named.
    Matcher m = Pattern.compile("face (\\d+) \\((\\d+),(\\d+) to (\\d+),(\\d+)\\) of gallery_mixed.png is black and"
        + " white, the rest of the photo in colour: left out of its look, as its colours would look painted on: "
        + "([^\n]*)").matcher(said);
    int lines = 0;
    boolean right = true;
    String leftOut = "";
    while (m.find()) {
      ++lines;
      right &= Integer.parseInt(m.group(2)) >= 512;
      leftOut = m.group(6);
    }
    c.eq(1L, (long) lines, "one face said to be black and white");
    c.isTrue(right, "that face lies in the grey tile");
    c.isTrue(leftOut.contains("Blush") && leftOut.contains("Lipstick"),
        "blush and lipstick left out of it: " + leftOut);
    BufferedImage saved = ImageIO.read(out.toFile());
    if (saved == null || saved.getWidth() != 1024 || saved.getHeight() != 512) {
      c.isTrue(false, "the retouched gallery written");
      return;
    }
    // The grey face's box: as grey as the photo's grey (channels within 16 levels) in 99 pixels of
    // 100; the colour face's box: made up (the look changed it well past the JPEG round trip).
    long coloured = 0, n = 0;
    for (int y = SAMPLE_FACE[1]; y <= SAMPLE_FACE[3]; ++y)
      for (int x = 512 + SAMPLE_FACE[0]; x <= 512 + SAMPLE_FACE[2]; ++x, ++n) {
        int p = saved.getRGB(x, y), r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        if (Math.max(r, Math.max(g, b)) - Math.min(r, Math.min(g, b)) > 16) ++coloured;
      }
    System.out.printf("the grey face: %d of %d pixels with their channels more than 16 levels apart%n", coloured, n);
    c.isTrue(coloured * 100 <= n, "the grey face keeps its grey");
    double greyMoved = Pictures.meanDiff(saved, two, 512 + SAMPLE_FACE[0], SAMPLE_FACE[1], 512 + SAMPLE_FACE[2],
        SAMPLE_FACE[3]);
    double colourMoved = Pictures.meanDiff(saved, two, SAMPLE_FACE[0], SAMPLE_FACE[1], SAMPLE_FACE[2], SAMPLE_FACE[3]);
    System.out.printf("the look moved the colour face %.2f levels, the grey one %.2f%n", colourMoved, greyMoved);
    c.isTrue(colourMoved > 1.5 && greyMoved > 0.5, "both faces retouched (the grey one without colours)");
  }

  private static void markedGrey(Path root, Path work, BufferedImage sample) throws Exception {
    c.group("a black-and-white photo with coloured marks: its face keeps its grey");
    // The sample in grey (its luma), a red caption band over its top 40 rows (8 in 100 of its
    // pixels: a colour photo by the photograph's rule), and 4 columns at the left of the face's
    // middle (x 210 to 315) tinted as a decoder's fringe beside a coloured line: the luma kept,
    // red 14 levels under it and green and blue 6 over, about 4 in 100 of the middle's pixels.
    BufferedImage marked = new BufferedImage(512, 512, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) {
        int p = sample.getRGB(x, y), r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        int v = (299 * r + 587 * g + 114 * b + 500) / 1000;
        int rgb = v * 0x010101;
        if (y < 40) rgb = 0xC02828;
        else if (x >= 214 && x < 218) rgb = Math.max(0, v - 14) << 16 | Math.min(255, v + 6) << 8 | Math.min(255, v + 6);
        marked.setRGB(x, y, rgb);
      }
    Path photo = work.resolve("grey_marked.png"), out = work.resolve("grey_marked_out.png");
    ImageIO.write(marked, "png", photo.toFile());
    Files.deleteIfExists(out);
    String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", "evening", "-o", out.toString());
    c.isTrue(said.contains("1 face(s) from the library") && said.contains("full size 512 x 512"),
        "the face found and saved at full size");
    c.isTrue(said.contains(") of grey_marked.png is black and white, the rest of the photo in colour: left out of its"
        + " look"), "the face said to be black and white");
    BufferedImage saved = ImageIO.read(out.toFile());
    if (saved == null || saved.getWidth() != 512 || saved.getHeight() != 512) {
      c.isTrue(false, "the retouched photo written");
      return;
    }
    // The face's box but the tinted columns: as grey as the photo in 99 pixels of 100 (the blush
    // and lipstick, drawn in colour, made 5 in 100 of them colour).
    long coloured = 0, n = 0;
    for (int y = SAMPLE_FACE[1]; y <= SAMPLE_FACE[3]; ++y)
      for (int x = SAMPLE_FACE[0]; x <= SAMPLE_FACE[2]; ++x) {
        if (x >= 210 && x < 222) continue;
        ++n;
        int p = saved.getRGB(x, y), r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        if (Math.max(r, Math.max(g, b)) - Math.min(r, Math.min(g, b)) > 16) ++coloured;
      }
    System.out.printf("the marked grey face: %d of %d pixels with their channels more than 16 levels apart%n",
        coloured, n);
    c.isTrue(coloured * 100 <= n, "the face keeps its grey");
    c.isTrue(Pictures.meanDiff(saved, marked, SAMPLE_FACE[0], SAMPLE_FACE[1], SAMPLE_FACE[2], SAMPLE_FACE[3]) > 0.5,
        "the face retouched (without colours)");
  }

  private static void screenshot(Path root, Path work, BufferedImage sample) throws Exception {
    c.group("a call's screenshot: the thumbnails below a large speaker searched in their band");
    // 540 x 1200 on a screen's plain dark ground: the speaker 540 x 540 at the top (a face of
    // about 220 pixels, over a sixth of the long side: a portrait), and four thumbnails of 120 x
    // 120 in a row below (faces of about 50 pixels, under the twelfth of the long side the whole
    // photo's search sees). {name, thumbnails, faces expected, the line expected or "no band"}.
    Object[][] screens = {
        {"screen_call", 4, 5, "whose faces found whole are all large, searched again in 1 band(s) that plain rows set"
            + " apart from them (rows 980 to 1099)"},
        {"screen_speaker", 0, 1, "no band"},
    };
    String empty = work.resolve("empty.txt").toString();
    Files.write(Paths.get(empty), new byte[0]);
    for (Object[] s : screens) {
      String name = (String) s[0];
      int tiles = (Integer) s[1], faces = (Integer) s[2];
      BufferedImage screen = new BufferedImage(540, 1200, BufferedImage.TYPE_INT_RGB);
      Graphics2D g = screen.createGraphics();
      g.setRenderingHint(RenderingHints.KEY_INTERPOLATION, RenderingHints.VALUE_INTERPOLATION_BICUBIC);
      g.setColor(new Color(28, 28, 32));
      g.fillRect(0, 0, 540, 1200);
      g.drawImage(sample, 0, 80, 540, 540, null);
      for (int k = 0; k < tiles; ++k) g.drawImage(sample, 12 + 132 * k, 980, 120, 120, null);
      g.dispose();
      Path photo = work.resolve(name + ".png"), out = work.resolve(name + "_out.png");
      ImageIO.write(screen, "png", photo.toFile());
      Files.deleteIfExists(out);
      String whole = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty, "-o", out.toString(),
          "--whole-photo-only");
      c.isTrue(whole.contains("1 face(s) from the library"),
          name + ": the whole photo's search finds the speaker alone");
      Files.deleteIfExists(out);
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty, "-o", out.toString());
      c.isTrue(said.contains(faces + " face(s) from the library") && said.contains("full size 540 x 1200"),
          name + ": " + faces + " face(s) found and saved at full size");
      String line = (String) s[3];
      if (line.equals("no band")) {
        c.isTrue(!said.contains("searched again"), name + ": no search beyond the whole photo's");
        continue;
      }
      c.isTrue(said.contains(line), name + ": " + line);
      if (!said.contains(line)) continue;
      // The band's boxes: one on each thumbnail's face.
      String band = said.substring(said.indexOf("searched again in"));
      band = band.substring(0, band.indexOf('\n') < 0 ? band.length() : band.indexOf('\n'));
      Matcher m = Pattern.compile("(\\d+),(\\d+) to (\\d+),(\\d+)").matcher(band.substring(band.indexOf("found")));
      int[] hits = new int[tiles];
      int astray = 0;
      while (m.find()) {
        int cx = (Integer.parseInt(m.group(1)) + Integer.parseInt(m.group(3))) / 2;
        int cy = (Integer.parseInt(m.group(2)) + Integer.parseInt(m.group(4))) / 2;
        int k = (cx - 12) / 132;
        if (cy >= 980 && cy < 1100 && k >= 0 && k < tiles && cx - 12 - 132 * k < 120) ++hits[k];
        else ++astray;
      }
      c.eq(0L, (long) astray, name + ": no box off the thumbnails");
      for (int k = 0; k < tiles; ++k) c.eq(1L, (long) hits[k], name + ": one box on thumbnail " + k);
    }
  }

  /** The sample with every channel's linear light divided by 2^STOPS (sRGB's curve both ways). */
  private static BufferedImage under(BufferedImage sample, double stops) {
    BufferedImage dark = new BufferedImage(512, 512, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < 512; ++y)
      for (int x = 0; x < 512; ++x) {
        int p = sample.getRGB(x, y), q = 0;
        for (int sh = 16; sh >= 0; sh -= 8) {
          double v = ((p >> sh) & 255) / 255.0;
          double lin = v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
          lin /= Math.pow(2, stops);
          double e = lin <= 0.0031308 ? lin * 12.92 : 1.055 * Math.pow(lin, 1 / 2.4) - 0.055;
          q = q << 8 | (int) Math.round(e * 255);
        }
        dark.setRGB(x, y, q);
      }
    return dark;
  }

  /** The sample's lips (their labelled contour's box: points 75 to 94). */
  private static final int[] SAMPLE_LIPS = {233, 252, 304, 274};

  /** The mean lift of luma and of chroma (the distance from grey in the Cb, Cr plane) over the lips' box. */
  private static double[] lipLift(BufferedImage before, BufferedImage after) {
    double n = 0, dy = 0, dc = 0;
    for (int y = SAMPLE_LIPS[1]; y <= SAMPLE_LIPS[3]; ++y)
      for (int x = SAMPLE_LIPS[0]; x <= SAMPLE_LIPS[2]; ++x, ++n) {
        int p = before.getRGB(x, y), q = after.getRGB(x, y);
        dy += luma(q) - luma(p);
        dc += chroma(q) - chroma(p);
      }
    return new double[] {dy / n, dc / n};
  }

  private static double luma(int p) {
    return 0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255);
  }

  private static double chroma(int p) {
    double y = luma(p);
    return Math.hypot((p & 255) - y, ((p >> 16) & 255) - y);
  }

  private static void darkFace(Path root, Path work, BufferedImage sample) throws Exception {
    c.group("a face three stops under: its lipstick's colour darkened to its light");
    Path look = work.resolve("lipstick.txt");
    Files.write(look, "[Lipstick]\nEnable=1\nnIntensity=70\nColor=#b02a48\nGlossEnable=0\n".getBytes());
    double[][] lifts = new double[2][];
    String[] names = {"lit", "under3"};
    for (int k = 0; k < 2; ++k) {
      BufferedImage photo = k == 0 ? sample : under(sample, 3);
      Path in = work.resolve(names[k] + ".png"), out = work.resolve(names[k] + "_out.png");
      ImageIO.write(photo, "png", in.toFile());
      Files.deleteIfExists(out);
      String said = MainCommandJvmTest.runMain(root, in.toString(), "--look", look.toString(), "-o", out.toString());
      c.isTrue(said.contains("1 face(s) from the library") && said.contains("full size 512 x 512"),
          names[k] + ": the face found and saved at full size");
      boolean darkened = said.contains(") of " + names[k] + ".png is lit darker than a well-lit face");
      BufferedImage saved = ImageIO.read(out.toFile());
      if (saved == null) {
        c.isTrue(false, names[k] + ": written");
        return;
      }
      lifts[k] = lipLift(photo, saved);
      System.out.printf("%s: the lipstick moved the lips' luma by %.2f levels, their chroma by %.2f%n", names[k],
          lifts[k][0], lifts[k][1]);
      if (k == 0) {
        c.isTrue(!darkened, "the sample as taken: its lipstick's colour kept");
        continue;
      }
      // The sample's face lies at about 210; three stops under at about 90: 90 / 144 of the colour.
      Matcher m = Pattern.compile("at level (\\d+), under 144\\): its lipstick's colour darkened to its light, as it"
          + " would look painted on: #b02a48 -> #([0-9a-f]{6})").matcher(said);
      c.isTrue(darkened && m.find(), "the dark face said to be lit darker, its lipstick's colour darkened");
    }
    // Over the lips' box (the lips and the skin about them): on the sample as taken the lipstick
    // darkens the lips a little (its colour's luma, 85, is under theirs) and leaves their chroma
    // about as it was (-2.3 and -0.1 levels). Three stops under, the colour as written lifted their
    // luma 1.5 levels and their chroma 3.6 (a bright pink on a dark face); darkened, 0.5 and 1.5.
    c.isTrue(lifts[0][0] < -1.0, String.format("the sample as taken: its lips darkened %.2f levels", lifts[0][0]));
    c.isTrue(lifts[1][0] < 0.95, String.format("three stops under, the lips' luma lifted %.2f levels (under 0.95)",
        lifts[1][0]));
    c.isTrue(lifts[1][1] < 2.5, String.format("three stops under, their chroma lifted %.2f levels (under 2.5)",
        lifts[1][1]));
  }
}
