package com.tolvik.SilkPortrait.tests;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.ImageIO;

/**
 * The main command on photographs as users send them, each run in its own JVM with an empty look
 * (the saved file is then the photograph through the library's colour round trip):
 * <ul>
 *   <li>a JPEG stored with each orientation tag, 1 to 8, its pixels stored so that the tag shows
 *       them upright: the output is upright at full size (the mirrored tags 2, 4, 5 and 7 used
 *       to be saved as stored, mirrored and 5 and 7 lying on their side);</li>
 *   <li>JPEG kinds the library's decoder does not take (YCCK, arithmetic coding), one of them
 *       larger than the preview: saved at full size from the host's own decode (they used to get
 *       the preview, half the photograph's size for the larger one); a TIFF larger than the preview
 *       and a GIF, which the library's codecs do not read: the same (the TIFF's output was the
 *       preview);</li>
 *   <li>such a JPEG cut short: nothing written, status 1 (its preview, half grey, used to be
 *       written with status 0); such JPEGs whole with bytes after their end marker holding a
 *       picture cut short: saved at full size (they used to be refused as cut short);</li>
 *   <li>an empty file, a text, a PNG cut inside its header, a folder: refused with the reason
 *       (they used to get "cannot read" and the usage text, or "no photo" for the folder); a
 *       JPEG cut so early that its preview shows no face: "no face found" says it is cut; a whole
 *       JPEG whose frame header does not fit its data: "no face found" says its data is damaged,
 *       with the host's decoder's warning (it used to say "no face found" alone); a JPEG
 *       of 12-bit samples or lossless coding, which no decoder here takes: named so (they used to
 *       be called cut short or damaged); a BMP whose header javax.imageio's reader throws on, or
 *       one whose header gives a width the host's decoder cannot hold: refused as the others (they
 *       used to end in a Java stack trace); an 8-bit BMP whose colour count is damaged: saved at
 *       full size, read alike by the library and the host (the save refused it and the command
 *       wrote the preview, status 0); 8-bit run-length BMPs whose image size is wrong: read by
 *       their codes alike by the preview and the save (refused as damaged, or "no face found");
 *       a BMP whose bit-field masks are split in runs of bits: refused, naming the masks (it was
 *       called not a picture or damaged);</li>
 *   <li>panoramas more than 7 times as wide as high, and a photo as tall, with one or two
 *       portraits: each face found once, in windows along the strip, and the strip saved whole
 *       (they used to end with "no face found");</li>
 *   <li>small faces (the portrait shrunk) beside the coffee photo, under the size the whole
 *       photo's search sees: each found once in windows, one of them across a window's edge,
 *       beside a large one the whole photo's search finds, nothing on the coffee; a small face
 *       alone left out with the reason (the whole photo's search alone used to find none); ten,
 *       more than the library's list of 8, every one retouched by the look;</li>
 *   <li>a portrait beside a small one cut by the photo's edge, whose contour cannot be fitted:
 *       that face is left out with the reason, the portrait retouched (they used to end with "no
 *       face found");</li>
 *   <li>destinations that cannot be written (a folder, a path through a file, a folder that takes
 *       no new file, the before/after picture named as the output or the photo): refused before
 *       any work with the reason; a full disk while the picture is written: said so, status 1
 *       (they used to end in a Java stack trace after the retouch);</li>
 *   <li>a PNG and a TIFF half transparent, half opaque, and a PNG wholly transparent: the faces of
 *       what the photo shows over white alone retouched; a BMP's alpha field, which the save does
 *       not read, not read for the search either (see transparent()); a cut-out on a transparent
 *       ground whose face the detector finds over black but not over white: found and retouched,
 *       the ground saved white (it used to end with "no face found"; see cutOut()).</li>
 * </ul>
 * Arguments: repository root, scratch folder. ImageMagick's convert and libjpeg-turbo's cjpeg
 * make the kinds our encoder does not write.
 */
public final class MainPhotosJvmTest {
  private static final Check c = new Check();

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    Path empty = work.resolve("empty.txt");
    Files.write(empty, new byte[0]);
    // Upright: the sample portrait cut to 512 x 400, so that a quarter turn swaps the sides.
    BufferedImage upright = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile()).getSubimage(0, 40, 512,
        400);

    c.group("orientation tags 1 to 8: the output is upright at full size");
    for (int tag = 1; tag <= 8; ++tag) {
      Path photo = work.resolve("tag" + tag + ".jpg"), out = work.resolve("tag" + tag + "_out.jpg");
      Files.deleteIfExists(out);
      Path plain = work.resolve("tag" + tag + "_plain.jpg");
      Pictures.writeJpeg(stored(upright, tag), plain.toFile(), 0.95f);
      Files.write(photo, withOrientation(Files.readAllBytes(plain), tag));
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString());
      BufferedImage saved = ImageIO.read(out.toFile());
      c.isTrue(said.contains("1 face(s) from the library") && said.contains("full size 512 x 400"),
          "tag " + tag + ": the face found and saved at full size");
      c.isTrue(saved != null && saved.getWidth() == 512 && saved.getHeight() == 400, "tag " + tag + ": 512 x 400");
      if (saved == null || saved.getWidth() != 512 || saved.getHeight() != 400) continue;
      double upr = Pictures.meanDiff(saved, upright, 0, 0, 512, 400);
      double mir = Pictures.meanDiff(saved, mirror(upright), 0, 0, 512, 400);
      System.out.printf("tag %d: %.2f levels from the upright photograph, %.2f from it mirrored%n", tag, upr, mir);
      c.isTrue(upr < 4.0 && mir > 3 * upr, "tag " + tag + ": the photograph upright, not mirrored");
    }

    c.group("the orientation tag behind large segments: the output upright at full size");
    // An editor's colour profile of 400 KB (seven APP2 segments) ahead of the EXIF segment, and
    // a fill byte before the EXIF segment's marker. The tag behind the profile was not seen and
    // the photo was saved on its side (400 x 512).
    {
      byte[] plain = Files.readAllBytes(work.resolve("tag6_plain.jpg"));
      byte[] tagged = withOrientation(plain, 6);
      ByteArrayOutputStream o = new ByteArrayOutputStream();
      o.write(tagged, 0, 2);
      int chunks = 7;
      for (int k = 0; k < chunks; ++k) {
        byte[] body = new byte[14 + 60000];
        byte[] id = "ICC_PROFILE".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
        System.arraycopy(id, 0, body, 0, id.length);
        body[12] = (byte) (k + 1);
        body[13] = (byte) chunks;
        for (int i = 14; i < body.length; ++i) body[i] = (byte) (i * 7 + k); // marker-like bytes among them
        o.write(0xFF);
        o.write(0xE2);
        o.write((body.length + 2) >> 8);
        o.write((body.length + 2) & 255);
        o.write(body, 0, body.length);
      }
      o.write(0xFF); // a fill byte
      o.write(tagged, 2, tagged.length - 2);
      Path photo = work.resolve("tag6_behind_profile.jpg"), out = work.resolve("tag6_behind_profile_out.jpg");
      Files.write(photo, o.toByteArray());
      Files.deleteIfExists(out);
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString());
      BufferedImage saved = ImageIO.read(out.toFile());
      c.isTrue(said.contains("turned by 90 degrees as its orientation tag asks") && said.contains("full size 512 x 400"),
          "behind a 420 KB profile: turned as the tag asks, saved at full size");
      c.isTrue(saved != null && saved.getWidth() == 512 && saved.getHeight() == 400,
          "behind a 420 KB profile: 512 x 400, not on its side");
      if (saved != null && saved.getWidth() == 512 && saved.getHeight() == 400)
        c.isTrue(Pictures.meanDiff(saved, upright, 0, 0, 512, 400) < 4.0, "behind a 420 KB profile: the photograph upright");
    }

    c.group("JPEG kinds the library's decoder does not take, TIFF and GIF: full size from the host's decode");
    Path png = work.resolve("upright.png");
    ImageIO.write(upright, "png", png.toFile());
    // {name, shell line making it from upright.png as OUT, width, height}: a JPEG unless the name
    // has its own extension. The TIFF, larger than the preview, was written at the preview's size.
    String[][] kinds = {
        {"ycck_large", "convert " + png + " -resize 2800x2200! -colorspace CMYK -quality 92 OUT", "2800", "2200"},
        {"arithmetic", "convert " + png + " ppm:- | cjpeg -arithmetic -quality 92 > OUT", "512", "400"},
        {"large.tif", "convert " + png + " -resize 2800x2200! OUT", "2800", "2200"},
        {"palette.gif", "convert " + png + " +dither -colors 256 OUT", "512", "400"},
    };
    for (String[] k : kinds) {
      Path photo = work.resolve(k[0].contains(".") ? k[0] : k[0] + ".jpg"),
          out = work.resolve(k[0].replace('.', '_') + "_out.jpg");
      Files.deleteIfExists(out);
      c.eq(0, sh(k[1].replace("OUT", photo.toString())), k[0] + ": made");
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString());
      int w = Integer.parseInt(k[2]), h = Integer.parseInt(k[3]);
      // The JPEGs through the library's own fall-back to the host's decoder; the other formats
      // through the main command's decode of them, handed to the library as a BMP.
      String how = k[0].contains(".") ? "do not read " + photo.getFileName() + "'s format; saving the full size from"
          + " the host's own decode of it" : "saved at its full size " + w + " x " + h + " from the host's own decode";
      c.isTrue(said.contains(how) && said.contains(
          "full size " + w + " x " + h + ", through SaveBigImage"), k[0] + ": saved at full size from the host's decode");
      BufferedImage saved = ImageIO.read(out.toFile());
      c.isTrue(saved != null && saved.getWidth() == w && saved.getHeight() == h, k[0] + ": " + w + " x " + h);
      // What the host's decoder makes of the file: the saved file is that through the round trip.
      BufferedImage decoded = Pictures.toImage(android.graphics.BitmapFactory.decodeFile(photo.toString()));
      if (saved != null && saved.getWidth() == w && saved.getHeight() == h) {
        double d = Pictures.meanDiff(saved, decoded, 0, 0, w, h);
        System.out.printf("%s: %.2f levels from the host's decode%n", k[0], d);
        c.isTrue(d < 3.0, k[0] + ": the picture the host decoded");
      }
    }

    c.group("bytes after the end marker holding a picture cut short: the photograph saved whole");
    // As a camera's trailer, a video or a second picture after the image: here the first third
    // of the portrait's own JPEG, its scan cut short. The photographs the host decodes for the
    // save (tag 2, mirrored; arithmetic coding) were refused as cut short, the last 0xFF 0xDA pair
    // of the file taken for the last scan.
    byte[] trailer = Files.readAllBytes(work.resolve("tag1_plain.jpg"));
    trailer = java.util.Arrays.copyOf(trailer, trailer.length / 3);
    for (String name : new String[] {"tag2", "arithmetic"}) {
      Path whole = work.resolve(name + ".jpg"), photo = work.resolve(name + "_trailer.jpg"),
          out = work.resolve(name + "_trailer_out.jpg");
      ByteArrayOutputStream joined = new ByteArrayOutputStream();
      joined.write(Files.readAllBytes(whole));
      joined.write(trailer);
      Files.write(photo, joined.toByteArray());
      Files.deleteIfExists(out);
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString());
      c.isTrue(said.contains("full size 512 x 400, through SaveBigImage") && MainCommandJvmTest.lastStatus == 0,
          name + " with a trailer: saved at full size, status 0");
      BufferedImage saved = ImageIO.read(out.toFile());
      c.isTrue(saved != null && Pictures.meanDiff(saved, upright, 0, 0, 512, 400) < 4.0, name
          + " with a trailer: the photograph upright");
    }

    c.group("panoramas more than 7 times as wide as high (or as tall): every face found, in windows");
    // {width, height, portrait positions x0, y0, x1, y1, ...} on a flat grey ground. The
    // detector does not search such a shape whole; these used to end with "no face found".
    int[][] strips = {
        {3600, 400, 1540, 0},          // one face in the middle
        {4200, 400, 0, 0, 3688, 0},    // one at each end
        {512, 4000, 0, 1800},          // a photo as tall
        {5000, 520, 700, 60, 1300, 0}, // two side by side, in one window or across two
    };
    for (int[] st : strips) {
      int w = st[0], h = st[1], faces = (st.length - 2) / 2;
      String name = "strip_" + w + "x" + h;
      BufferedImage strip = onGround(upright, st);
      Path photo = work.resolve(name + ".png"), out = work.resolve(name + "_out.png");
      ImageIO.write(strip, "png", photo.toFile());
      Files.deleteIfExists(out);
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString());
      c.isTrue(said.contains(faces + " face(s) from the library") && said.contains("full size " + w + " x " + h),
          name + ": " + faces + " face(s) found and saved at full size");
      c.isTrue(said.contains("no face searched for in the photo " + w + " x " + h + ": its sides differ by more than"),
          name + ": the library's log says why it found none");
      // Every box the windows found lies on a portrait, one box each.
      int[] hits = new int[faces + 1];
      c.eq((long) faces, (long) boxesOnPortraits(said, "face(s) found: ", st, hits), name + ": boxes listed");
      for (int k = 0; k < faces; ++k) c.eq(1L, (long) hits[k], name + ": one box on portrait " + k);
      BufferedImage saved = ImageIO.read(out.toFile());
      c.isTrue(saved != null && saved.getWidth() == w && saved.getHeight() == h, name + ": " + w + " x " + h);
      if (saved != null && saved.getWidth() == w && saved.getHeight() == h) {
        double d = Pictures.meanDiff(saved, strip, 0, 0, w, h);
        System.out.printf("%s: %.2f levels from the strip%n", name, d);
        c.isTrue(d < 3.0, name + ": the strip itself, nothing moved");
      }
    }

    c.group("faces too small for the whole photo's search: found in windows, merged, each once");
    // 1200 x 800 photos on a grey ground with the coffee photo in the lower right (faceless), and
    // the portrait at 150 x 150 (a face of about 60 pixels, under the twelfth of the long side
    // that the whole photo's search sees) or at 420 x 420 (found there): {side, x, y} for each,
    // then the faces expected. The one at x 530 lies across the edge of the half-size windows at
    // x 600 (whole in the window between them). A small face alone is left out.
    int[][] crowds = {
        {150, 40, 60, 150, 220, 60, 150, 530, 60, 150, 80, 420, 4}, // four small faces, one across windows
        {420, 700, 0, 150, 40, 60, 150, 220, 60, 150, 80, 420, 4},  // a large one and three small
        {150, 220, 60, 0},                                          // a small face alone
        {150, 20, 20, 150, 250, 20, 150, 480, 20, 150, 710, 20, 150, 940, 20, 150, 20, 200, 150, 250, 200,
            150, 480, 200, 150, 710, 200, 150, 940, 200, 10},       // ten: more than the library's list of 8
    };
    String small = root.resolve("samples/grace_hopper.jpg").toString();
    String coffee = root.resolve("samples/faceless/coffee.jpg").toString();
    for (int[] cr : crowds) {
      int expected = cr[cr.length - 1];
      StringBuilder made = new StringBuilder("convert -size 1200x800 xc:'rgb(120,124,118)' \\( " + coffee
          + " -resize 560x400! \\) -geometry +620+380 -composite");
      java.util.List<int[]> tiles = new java.util.ArrayList<>();
      for (int k = 0; k + 3 < cr.length; k += 3) {
        int side = cr[k], x = cr[k + 1], y = cr[k + 2];
        made.append(" \\( ").append(small).append(" -resize ").append(side).append('x').append(side)
            .append(" \\) -geometry +").append(x).append('+').append(y).append(" -composite");
        tiles.add(new int[] {x, y, side});
      }
      String name = "crowd_" + tiles.size() + "_" + cr[0];
      Path photo = work.resolve(name + ".png"), out = work.resolve(name + "_out.png");
      Files.deleteIfExists(out);
      c.eq(0, sh(made + " " + photo), name + ": made");
      String whole = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString(), "--whole-photo-only");
      long large = tiles.stream().filter(t -> t[2] > 150).count();
      c.isTrue(whole.contains(large + " face(s) from the library") || (large == 0 && whole.contains("no face found")),
          name + ": the whole photo's search alone finds only the large face(s)");
      Files.deleteIfExists(out);
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString());
      if (expected == 0) {
        c.isTrue(said.contains("no face found") && said.contains("1 left out as alone at their size"),
            name + ": the lone small face left out, with the reason");
        c.eq(1L, MainCommandJvmTest.lastStatus, name + ": status");
        continue;
      }
      c.isTrue(said.contains(expected + " face(s) from the library") && said.contains("full size 1200 x 800"),
          name + ": " + expected + " face(s) found and saved at full size");
      // The windows' boxes: one on each small portrait's face, none on the coffee or the ground.
      String line = said.substring(Math.max(0, said.indexOf("more face(s) found")));
      line = line.substring(0, line.indexOf('\n') < 0 ? line.length() : line.indexOf('\n'));
      java.util.regex.Matcher m = java.util.regex.Pattern.compile("(\\d+),(\\d+) to (\\d+),(\\d+)").matcher(line);
      int[] hits = new int[tiles.size()];
      int boxes = 0, astray = 0;
      while (m.find()) {
        ++boxes;
        int cx = (Integer.parseInt(m.group(1)) + Integer.parseInt(m.group(3))) / 2;
        int cy = (Integer.parseInt(m.group(2)) + Integer.parseInt(m.group(4))) / 2;
        boolean on = false;
        for (int k = 0; k < tiles.size(); ++k) {
          int[] t = tiles.get(k);
          if (cx >= t[0] && cx < t[0] + t[2] && cy >= t[1] && cy < t[1] + t[2]) {
            ++hits[k];
            on = true;
          }
        }
        if (!on) ++astray;
      }
      c.eq(expected - large, (long) boxes, name + ": boxes the windows added");
      c.eq(0L, (long) astray, name + ": no box off the portraits");
      for (int k = 0; k < tiles.size(); ++k)
        if (tiles.get(k)[2] == 150) c.eq(1L, (long) hits[k], name + ": one box on small portrait " + k);
      BufferedImage saved = ImageIO.read(out.toFile());
      c.isTrue(saved != null && saved.getWidth() == 1200 && saved.getHeight() == 800, name + ": 1200 x 800");
      // Every face retouched: with the default look each small portrait's face changes (its box in
      // the portrait, 157,113 to 368,311 of 512, scaled), the coffee does not.
      Files.deleteIfExists(out);
      String looked = MainCommandJvmTest.runMain(root, photo.toString(), "--look", "default", "-o", out.toString());
      c.isTrue(looked.contains(expected + " face(s) from the library"), name + ": the look on " + expected + " faces");
      BufferedImage retouched = ImageIO.read(out.toFile()), input = ImageIO.read(photo.toFile());
      if (retouched == null || retouched.getWidth() != 1200 || retouched.getHeight() != 800) {
        c.isTrue(false, name + ": the retouched photo written");
        continue;
      }
      double still = Pictures.meanDiff(retouched, input, 640, 400, 1160, 760);
      System.out.printf("%s: the coffee %.2f levels from the photo%n", name, still);
      c.isTrue(still < 3.0, name + ": the coffee as it was");
      for (int k = 0; k < tiles.size(); ++k) {
        int[] t = tiles.get(k);
        if (t[2] != 150) continue;
        double d = Pictures.meanDiff(retouched, input, t[0] + 157 * 150 / 512, t[1] + 113 * 150 / 512,
            t[0] + 368 * 150 / 512, t[1] + 311 * 150 / 512);
        System.out.printf("%s: small face %d %.2f levels from the photo%n", name, k, d);
        c.isTrue(d > 2 * still && d > 3.0, name + ": small face " + k + " retouched");
      }
    }

    c.group("wide photos (between 2 and 7 times as wide as high): windows no thinner than 2 : 1");
    {
      // Two portraits on a ground 5 times as wide as high: their faces (about 200 pixels) are under
      // the twelfth of the long side the whole photo's search sees. Windows of half and a quarter
      // of the photo's width and height were 300 and 150 pixels high, under the overlap a face of
      // a quarter of their width needs: a grid of a window a row, about 3,600 windows (12 s), whose
      // thin windows found one face twice. The windows now keep half their width in height. A
      // photo 4.3 times as wide, whose faces the whole photo's search finds, gets its 3 half ones.
      // {width, height, portrait positions x0, y0, ...}, the windows' line expected, and the faces
      // the windows add (those the whole photo's search found are not listed there).
      Object[][] wides = {
          {new int[] {3000, 600, 300, 100, 2100, 60},
              "searched again for small faces in 21 windows of 1500 x 600 and 750 x 375 upright, as it is stored (no"
              + " orientation tag, no face found whole): 2 more face(s) found", 2},
          {new int[] {2400, 560, 200, 80, 1700, 100},
              "searched again for small faces in 3 windows of 1200 x 560 at the rotation of its faces (upright): 0"
              + " more face(s) found", 0},
      };
      for (Object[] wd : wides) {
        int[] st = (int[]) wd[0];
        int w = st[0], h = st[1], faces = (st.length - 2) / 2;
        String name = "wide_" + w + "x" + h;
        BufferedImage wide = onGround(upright, st);
        Path photo = work.resolve(name + ".png"), out = work.resolve(name + "_out.png");
        ImageIO.write(wide, "png", photo.toFile());
        Files.deleteIfExists(out);
        String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
            out.toString());
        c.isTrue(said.contains((String) wd[1]), name + ": " + wd[1]);
        c.isTrue(said.contains(faces + " face(s) from the library") && said.contains("full size " + w + " x " + h),
            name + ": " + faces + " face(s) found and saved at full size");
        // The windows' boxes: each portrait's face once, when the windows found them, none astray.
        int[] hits = new int[faces + 1];
        boxesOnPortraits(said, "searched again for small faces", st, hits);
        c.eq(0L, (long) hits[faces], name + ": boxes off the portraits");
        final int added = (Integer) wd[2];
        for (int k = 0; k < faces; ++k)
          c.eq(added == 0 ? 0L : 1L, (long) hits[k], name + ": boxes the windows added on portrait " + k);
      }
    }

    c.group("windows only where small faces may be: not on a portrait, a group's quarter ones after more faces");
    {
      // A portrait (its face over a sixth of the long side) is not searched again: each window
      // costs a detection. Two faces found whole under a sixth of it (a group) get the half
      // windows, at the rotation of those faces alone (the same group turned a quarter: at that
      // rotation), and no quarter ones after they found no more; the group turned gives the
      // windows without a face the upright group gives. Tiny faces alone (about 33
      // pixels, found neither whole nor in the half windows) are found in the quarter ones,
      // searched upright alone as the photo is stored (they were searched at every rotation, which
      // cost a faceless photo two and a half times as much: the coffee photo alone, the same 45
      // windows). The windows without a face make one note in the summary line, not a log line
      // each; the whole photo without a face keeps its line.
      String group = "convert -size 1200x800 xc:'rgb(120,124,118)' \\( " + small + " -resize 420x420 \\)"
          + " -geometry +60+120 -composite \\( " + small + " -resize 420x420 \\) -geometry +700+200 -composite";
      String[][] photos = {
          // {name, made by, faces, the windows' line or "no windows", the lines "no face found in the photo"}
          {"portrait_1200", "convert " + small + " -resize 1200x1200", "1 face(s) from the library", "no windows", "0"},
          {"group_1200", group, "2 face(s) from the library",
              "searched again for small faces in 9 windows of 600 x 400 at the rotation of its faces (upright): 0 more"
              + " face(s) found; no face in 6 of them", "0"},
          {"group_turned_800x1200", group + " -rotate 90", "2 face(s) from the library",
              "searched again for small faces in 9 windows of 400 x 600 at the rotation of its faces (turned 270"
              + " degrees): 0 more face(s) found; no face in 6 of them", "0"},
          {"tiny_1200", "convert -size 1200x800 xc:'rgb(120,124,118)' \\( " + small + " -resize 80x80 \\)"
              + " -geometry +100+100 -composite \\( " + small + " -resize 80x80 \\) -geometry +400+120 -composite"
              + " \\( " + small + " -resize 80x80 \\) -geometry +700+500 -composite",
              "3 face(s) from the library", "windows of 600 x 400 and 300 x 200 upright, as it is stored (no orientation"
              + " tag, no face found whole): 3 more face(s) found", "1"},
          {"faceless_1200", "convert " + coffee + " -resize 1200x800!", "no face found in",
              "searched again for small faces in 45 windows of 600 x 400 and 300 x 200 upright, as it is stored (no"
              + " orientation tag, no face found whole): 0 more face(s) found; no face in any of them", "1"},
      };
      for (String[] p : photos) {
        Path photo = work.resolve(p[0] + ".png"), out = work.resolve(p[0] + "_out.png");
        c.eq(0, sh(p[1] + " " + photo), p[0] + ": made");
        Files.deleteIfExists(out);
        String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
            out.toString());
        c.isTrue(said.contains(p[2]), p[0] + ": " + p[2]);
        c.isTrue(p[3].equals("no windows") ? !said.contains("searched again") : said.contains(p[3]), p[0] + ": " + p[3]);
        c.eq(Long.parseLong(p[4]), (long) said.split("no face found in the photo", -1).length - 1,
            p[0] + ": lines \"no face found in the photo\"");
      }
      // The tiny faces again as a camera's JPEG with its orientation tag, stored upright (1) and on
      // its side (6): turned upright as the tag asks, the photo without a face found whole is
      // searched in windows upright alone, as the PNG above is as stored, and the same three
      // faces are found.
      BufferedImage tiny = ImageIO.read(work.resolve("tiny_1200.png").toFile());
      for (int tag : new int[] {1, 6}) {
        String name = "tiny_tag" + tag;
        Path plain = work.resolve(name + "_plain.jpg"), photo = work.resolve(name + ".jpg");
        Path out = work.resolve(name + "_out.jpg");
        Pictures.writeJpeg(stored(tiny, tag), plain.toFile(), 0.95f);
        Files.write(photo, withOrientation(Files.readAllBytes(plain), tag));
        Files.deleteIfExists(out);
        String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
            out.toString());
        c.isTrue(said.contains("3 face(s) from the library") && said.contains("full size 1200 x 800"),
            name + ": the three tiny faces, saved upright");
        c.isTrue(said.contains("windows of 600 x 400 and 300 x 200 upright, as its orientation tag shows it: 3 more"
            + " face(s) found"), name + ": the windows searched upright alone");
      }
    }

    c.group("a face whose contour cannot be fitted is left out, the others retouched");
    // A 240 x 180 photo: the portrait at 120 x 120, and the portrait again at 56 x 56 cut by the
    // photo's right, bottom or left edge (its face found). These used to end with "no face found",
    // status 1: the one face spoiled the other. The face cut by the bottom edge gets no contour and
    // is left out; those cut by a side edge (boxes of 19 pixels, which the feature base refused)
    // are fitted on their surroundings enlarged, and both faces retouched.
    String portrait = root.resolve("samples/grace_hopper.jpg").toString();
    // {where the small portrait lies, whether its contour is fitted}
    Object[][] cuts = {{"+204+100", true}, {"+160+150", false}, {"-20+100", true}};
    for (Object[] cut : cuts) {
      String at = (String) cut[0];
      boolean fitted = (Boolean) cut[1];
      Path photo = work.resolve("cut_face" + at + ".png"), out = work.resolve("cut_face" + at + "_out.png");
      Files.deleteIfExists(out);
      c.eq(0, sh("convert -size 240x180 xc:'rgb(120,124,118)' \\( " + portrait + " -resize 120x120 \\) -geometry +10+10"
          + " -composite \\( " + portrait + " -resize 56x56 \\) -geometry " + at + " -composite " + photo), at + ": made");
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString());
      if (fitted)
        c.isTrue(!said.contains("no contour was fitted") && !said.contains("left out: no contour"), at + ": no face left out");
      else
        c.isTrue(said.contains("no contour was fitted to face 1") && said.contains("face 1 (")
            && said.contains(") left out: no contour could be fitted"), at + ": the face left out, with the reason");
      c.isTrue(said.contains((fitted ? 2 : 1) + " face(s) from the library") && said.contains("full size 240 x 180"),
          at + ": the other face retouched and saved at full size");
      c.eq(0L, (long) MainCommandJvmTest.lastStatus, at + ": status 0");
      BufferedImage saved = ImageIO.read(out.toFile()), made = ImageIO.read(photo.toFile());
      c.isTrue(saved != null && made != null && Pictures.meanDiff(saved, made, 0, 0, 240, 180) < 3.0,
          at + ": the photo itself");
    }

    c.group("such a JPEG cut short: nothing written, status 1");
    Path ycck = work.resolve("ycck_large.jpg"), cut = work.resolve("ycck_cut.jpg"), cutOut = work.resolve(
        "ycck_cut_out.jpg");
    byte[] whole = Files.readAllBytes(ycck);
    Files.write(cut, java.util.Arrays.copyOf(whole, whole.length * 2 / 3));
    Files.deleteIfExists(cutOut);
    String said = MainCommandJvmTest.runMain(root, cut.toString(), "--look", empty.toString(), "-o",
        cutOut.toString());
    c.isTrue(said.contains("ends before its end marker") && said.contains("nothing written for"),
        "refused as a cut file");
    c.isTrue(!Files.exists(cutOut), "no output");
    c.isTrue(MainCommandJvmTest.lastStatus == 1, "status 1 (" + MainCommandJvmTest.lastStatus + ")");

    c.group("a photo whose name begins with '-': taken after '--', an option before it");
    // Such a name used to be refused as an unknown option whatever came before it.
    Files.copy(work.resolve("tag1_plain.jpg"), work.resolve("-dash.jpg"), StandardCopyOption.REPLACE_EXISTING);
    Path dashOut = work.resolve("dash_out.jpg");
    Object[][] dashes = { // {arguments, what the message says, status, written}
        {new String[] {"--look", empty.toString(), "-o", "dash_out.jpg", "--", "-dash.jpg"},
            "wrote dash_out.jpg (full size", 0, true},
        {new String[] {"--look", empty.toString(), "-o", "dash_out.jpg", "-dash.jpg"},
            "unknown or incomplete option -dash.jpg", 2, false},
        {new String[] {"--", "-dash.jpg", "-o", "dash_out.jpg"}, "one photo at a time (-dash.jpg and -o given)", 2,
            false},
        {new String[] {"--look", empty.toString(), "-o", "dash_out.jpg", "--", "--"},
            "no photo at --", 2, false},
    };
    for (Object[] d : dashes) {
      Files.deleteIfExists(dashOut);
      String[] a = (String[]) d[0];
      String text3 = MainCommandJvmTest.runMainIn(work, root, a);
      String name = String.join(" ", a).replace(empty.toString(), "EMPTY");
      c.isTrue(text3.contains((String) d[1]), name + ": says " + d[1]);
      c.eq((long) (Integer) d[2], MainCommandJvmTest.lastStatus, name + ": status");
      c.isTrue(Files.exists(dashOut) == (Boolean) d[3], name + ": written " + d[3]);
    }

    c.group("looks that would do nothing: a picture refused before any work, misspelt sections named");
    // A picture named as the look (the photo and the look swapped) and a look whose every section
    // is misspelt both saved the photo unretouched with status 0 and nothing said.
    Path typoLook = work.resolve("typo_look.txt"), halfLook = work.resolve("half_look.txt");
    Files.write(typoLook, "[Blsh]\nEnable=1\nnIntensity=60\n".getBytes(java.nio.charset.StandardCharsets.US_ASCII));
    Files.write(halfLook, "[SkinSoften]\nEnable=1\nnIntensity=60\n[Lipstik]\nEnable=1\n".getBytes(
        java.nio.charset.StandardCharsets.US_ASCII));
    Path lookOut = work.resolve("look_out.jpg");
    Object[][] looks = { // {look, what the message says, status, written}
        {work.resolve("tag1_plain.jpg").toString(), "tag1_plain.jpg is not a look: it holds bytes no text holds", 2,
            false},
        {typoLook.toString(), "typo_look.txt has sections the library does not know, which do nothing: [Blsh]\n"
            + "typo_look.txt names no section the library knows: the photo is saved without effects", 0, true},
        {halfLook.toString(), "half_look.txt has sections the library does not know, which do nothing: [Lipstik]", 0,
            true},
        {"no_such_look", "no look at no_such_look (the bundled looks: blue_lenses, bright_smile, default, evening", 2,
            false},
    };
    for (Object[] l : looks) {
      Files.deleteIfExists(lookOut);
      String text4 = MainCommandJvmTest.runMain(root, work.resolve("tag1_plain.jpg").toString(), "--look",
          (String) l[0], "-o", lookOut.toString());
      for (String line : ((String) l[1]).split("\n")) c.isTrue(text4.contains(line), l[0] + ": says " + line);
      c.eq((long) (Integer) l[2], MainCommandJvmTest.lastStatus, l[0] + ": status");
      c.isTrue(Files.exists(lookOut) == (Boolean) l[3], l[0] + ": written " + l[3]);
      if (l[0].equals(halfLook.toString()))
        c.isTrue(!text4.contains("names no section"), "a look with one known section is not said to name none");
    }

    c.group("files that are no photo: refused with the reason, nothing written");
    Path folder = work.resolve("a folder.jpg");
    Files.createDirectories(folder);
    Path zero = work.resolve("zero.jpg"), text = work.resolve("text.jpg"), head = work.resolve("head_only.png");
    Files.write(zero, new byte[0]);
    Files.write(text, "not a picture\n".getBytes(java.nio.charset.StandardCharsets.US_ASCII));
    Files.write(head, java.util.Arrays.copyOf(Files.readAllBytes(png), 20)); // cut inside its header
    // A baseline JPEG of the portrait cut after a tenth of its bytes: the preview is grey below
    // its first rows, above the face.
    Path tenth = work.resolve("tenth.jpg");
    byte[] sample = Files.readAllBytes(work.resolve("tag1_plain.jpg"));
    Files.write(tenth, java.util.Arrays.copyOf(sample, sample.length / 10));
    // The portrait's JPEG with its frame header saying 12-bit samples, or lossless coding: no
    // decoder here takes those (they used to be called cut short or damaged).
    byte[] twelve = sample.clone(), lossless = sample.clone();
    int sof = 2; // walked segment by segment to the frame header
    while ((sample[sof + 1] & 255) < 0xC0 || (sample[sof + 1] & 255) > 0xC2)
      sof += 2 + (((sample[sof + 2] & 255) << 8) | (sample[sof + 3] & 255));
    twelve[sof + 4] = 12;
    lossless[sof + 1] = (byte) 0xC3;
    Path twelveBit = work.resolve("twelve_bit.jpg"), losslessJpeg = work.resolve("lossless.jpg");
    Files.write(twelveBit, twelve);
    Files.write(losslessJpeg, lossless);
    // The portrait's JPEG whole, its frame header saying 100 columns more than its data holds:
    // decoded to stripes without a face, which ended with "no face found" alone, as if the photo
    // were whole.
    byte[] wider = sample.clone();
    int columns = (((sample[sof + 7] & 255) << 8) | (sample[sof + 8] & 255)) + 100;
    wider[sof + 7] = (byte) (columns >> 8);
    wider[sof + 8] = (byte) columns;
    Path widerJpeg = work.resolve("wider_header.jpg");
    Files.write(widerJpeg, wider);
    // A BMP whose pixel offset lies far beyond the file: javax.imageio's reader threw from its
    // header (a Java stack trace where the others get their reason).
    Path badOffset = work.resolve("bad_offset.bmp");
    ImageIO.write(upright, "bmp", badOffset.toFile());
    byte[] bmp = Files.readAllBytes(badOffset);
    bmp[10] = 0;
    bmp[11] = bmp[12] = bmp[13] = (byte) 0xFF;
    Files.write(badOffset, bmp);
    // An 8-bit BMP of the portrait whose header says 2147483647 x 1 pixels: javax.imageio's reader
    // asked for a raster of 2 GiB, and the command ended in a Java OutOfMemoryError trace.
    Path wideBmp = work.resolve("wide_header.bmp");
    byte[] wide = SaveJpegKindsJvmTest.eightBit(upright, 256, 256);
    java.nio.ByteBuffer.wrap(wide).order(java.nio.ByteOrder.LITTLE_ENDIAN).putInt(18, Integer.MAX_VALUE).putInt(22, 1);
    Files.write(wideBmp, wide);
    // A BMP of the portrait in bit fields whose red mask is split in two runs of bits: the command
    // called it "not a JPEG, PNG or BMP picture, or cut short or damaged", while sp-codec read it
    // to colours nobody meant.
    Path splitBmp = work.resolve("split_masks.bmp");
    Files.write(splitBmp, SaveJpegKindsJvmTest.splitMasks(upright));
    // Pictures no decoder here reads, by their first bytes whatever their names: they were called
    // "not a JPEG, PNG or BMP picture, or cut short or damaged" (a phone's WebP saved as .jpeg).
    Path webp = work.resolve("saved_from_a_browser.jpeg"), heic = work.resolve("phone.heic");
    Path avif = work.resolve("photo.avif"), jxl = work.resolve("photo.jxl");
    byte[] riff = "RIFF\0\0\0\0WEBPVP8 \0\0\0\0".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
    riff[4] = 12;
    Files.write(webp, java.util.Arrays.copyOf(riff, 64));
    Files.write(heic, java.util.Arrays.copyOf("\0\0\0\030ftypheic\0\0\0\0mif1heic".getBytes(
        java.nio.charset.StandardCharsets.US_ASCII), 64));
    Files.write(avif, java.util.Arrays.copyOf("\0\0\0\034ftypavif\0\0\0\0avifmif1miaf".getBytes(
        java.nio.charset.StandardCharsets.US_ASCII), 64));
    Files.write(jxl, new byte[] {(byte) 0xFF, 0x0A, (byte) 0xFA, 0x7F, 1, 0, 0, 0});
    // {photo, what the message says, status}
    Object[][] refusals = {
        {webp, "cannot read " + webp + ": it is a WebP picture, which neither the library's decoder nor the host's"
            + " reads: save it as JPEG or PNG first; nothing written", 1},
        {heic, "cannot read " + heic + ": it is an HEIF (HEIC) picture, which neither", 1},
        {avif, "cannot read " + avif + ": it is an AVIF picture, which neither", 1},
        {jxl, "cannot read " + jxl + ": it is a JPEG XL picture, which neither", 1},
        {twelveBit, "cannot read " + twelveBit + ": it is a JPEG with 12-bit samples, which neither the library's "
            + "decoder nor the host's takes; nothing written", 1},
        {losslessJpeg, "cannot read " + losslessJpeg + ": it is a JPEG with lossless coding, which neither", 1},
        {zero, "cannot read " + zero + ": the file is empty; nothing written", 1},
        {text, "cannot read " + text + ": it is not a JPEG, PNG or BMP picture", 1},
        {head, "cannot read " + head + ": it is not a JPEG, PNG or BMP picture", 1},
        {badOffset, "cannot read " + badOffset + ": it is not a JPEG, PNG or BMP picture", 1},
        {splitBmp, "cannot read " + splitBmp + ": it is a BMP whose bit-field masks are not each one run of bits (red"
            + " 0xF00F0000, green 0xFF00, blue 0xFF), which neither the library's decoder nor the host's reads", 1},
        {wideBmp, "cannot read " + wideBmp + ": its pixels cannot be decoded: its header gives 2147483647 x 1 pixels,"
            + " more than the host's decoder can hold in memory", 1},
        {folder, folder + " is a folder, not a photo", 2},
        {tenth, "no face found in " + tenth + " (and no label file with faces beside it); its JPEG data ends before"
            + " its end marker: the file is cut short", 1},
        {widerJpeg, "no face found in " + widerJpeg + " (and no label file with faces beside it); its JPEG data is"
            + " damaged (the host's decoder reports \"Corrupt JPEG data: premature end of data segment\"): the preview"
            + " is what the decoder made of it", 1},
    };
    for (Object[] r : refusals) {
      Path out = work.resolve("refused_out.jpg");
      Files.deleteIfExists(out);
      String text2 = MainCommandJvmTest.runMain(root, r[0].toString(), "--look", empty.toString(), "-o",
          out.toString());
      c.isTrue(text2.contains((String) r[1]), r[0] + ": says why");
      c.isTrue(!text2.contains("Exception") && !text2.contains("Error:"), r[0] + ": no Java trace");
      if (r[0] == tenth) c.isTrue(!text2.contains("is damaged"), r[0] + ": called cut short alone");
      c.eq((long) (Integer) r[2], MainCommandJvmTest.lastStatus, r[0] + ": status");
      c.isTrue(!Files.exists(out), r[0] + ": nothing written");
    }

    c.group("an 8-bit BMP whose colour count is damaged: one reading, saved at full size");
    // Its colour count says 2^31 - 1 entries where the table holds 256: the library's decoder
    // refused it (the save failed with result 2 and the command wrote the preview with status 0)
    // while the host's decoder showed it.
    {
      Path photo = work.resolve("damaged_count.bmp"), out = work.resolve("damaged_count_out.jpg");
      Files.write(photo, SaveJpegKindsJvmTest.eightBit(upright, 256, Integer.MAX_VALUE));
      Files.deleteIfExists(out);
      String countSaid = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o",
          out.toString());
      c.isTrue(countSaid.contains("1 face(s) from the library") && countSaid.contains("full size 512 x 400, through SaveBigImage"),
          "the face found and saved at full size");
      c.eq(0, MainCommandJvmTest.lastStatus, "status");
      BufferedImage saved = ImageIO.read(out.toFile());
      BufferedImage decoded = Pictures.toImage(android.graphics.BitmapFactory.decodeFile(photo.toString()));
      c.isTrue(saved != null && saved.getWidth() == 512 && saved.getHeight() == 400, "512 x 400");
      if (saved != null && saved.getWidth() == 512 && saved.getHeight() == 400) {
        double d = Pictures.meanDiff(saved, decoded, 0, 0, 512, 400);
        System.out.printf("damaged colour count: %.2f levels from the host's decode%n", d);
        c.isTrue(d < 3.0, "the picture the host decoded");
      }
    }

    c.group("run-length BMPs whose image size is wrong: read by their codes, one reading, saved at full size");
    // The size is advisory for run-length codes: the library's decoder, which the save reads the
    // photo with, reads them to their end marker. The host's decoder read them only as far as the
    // size said: 100 bytes left all but the photo's first rows black ("no face found", status 1),
    // 2^32 - 1 had it refuse the file as cut short or damaged.
    {
      BufferedImage grey = Pictures.toImage(android.graphics.BitmapFactory.decodeFile(
          Files.write(work.resolve("grey.bmp"), SaveJpegKindsJvmTest.eightBit(upright, 256, 0)).toString()));
      for (int size : new int[] {100, 0xFFFFFFFF}) {
        String named = Integer.toUnsignedString(size);
        Path photo = work.resolve("run_length_" + named + ".bmp");
        Path out = work.resolve("run_length_out.jpg");
        Files.write(photo, SaveJpegKindsJvmTest.runLength8(upright, size));
        Files.deleteIfExists(out);
        String told = MainCommandJvmTest.runMain(root, photo.toString(), "--look", empty.toString(), "-o", out.toString());
        c.isTrue(told.contains("1 face(s) from the library") && told.contains("full size 512 x 400, through SaveBigImage"),
            named + ": the face found and saved at full size");
        c.eq(0, MainCommandJvmTest.lastStatus, named + ": status");
        BufferedImage saved = Files.exists(out) ? ImageIO.read(out.toFile()) : null;
        c.isTrue(saved != null && saved.getWidth() == 512 && saved.getHeight() == 400, named + ": 512 x 400");
        if (saved == null || saved.getWidth() != 512 || saved.getHeight() != 400) continue;
        double d = Pictures.meanDiff(saved, grey, 0, 0, 512, 400);
        System.out.printf("run-length BMP, image size %s: %.2f levels from its pixels%n", named, d);
        c.isTrue(d < 3.0, named + ": the picture its codes hold");
      }
    }

    c.group("destinations that cannot be written: refused before any work, with the reason");
    // These used to be found only after the retouch: the full-size save failed there, the preview
    // was written there instead and failed too, with a Java stack trace; an empty folder named as
    // the output was deleted and the preview written in its place, status 0.
    Path photo = work.resolve("tag1_plain.jpg");
    byte[] photoBytes = Files.readAllBytes(photo);
    Path outFolder = work.resolve("out_folder.jpg"), aFile = work.resolve("a_file"), ok = work.resolve("dest_ok.jpg");
    Path compareFolder = work.resolve("compare_folder.png");
    // A run that replaced a folder by a file left it so: made again.
    for (Path f : new Path[] {outFolder, compareFolder})
      if (Files.exists(f) && !Files.isDirectory(f)) Files.delete(f);
    Files.createDirectories(outFolder);
    Files.createDirectories(compareFolder);
    Files.write(aFile, new byte[] {1});
    List<Object[]> dests = new ArrayList<>();
    // {-o, --compare, what the message says, status}
    dests.add(new Object[] {outFolder, null, "cannot write " + outFolder + ": it is a folder", 2});
    dests.add(new Object[] {aFile.resolve("out.jpg"), null, aFile + " is a file, not a folder", 2});
    dests.add(new Object[] {ok, compareFolder, "cannot write " + compareFolder + ": it is a folder", 2});
    dests.add(new Object[] {ok, ok, "cannot write " + ok + ": it is also the output", 2});
    dests.add(new Object[] {ok, photo, "cannot write " + photo + ": it is also the photo", 2});
    // A folder that takes no new file (as root, a read-only folder still does).
    if (Files.isDirectory(Paths.get("/proc")))
      dests.add(new Object[] {Paths.get("/proc/sp_out.jpg"), null, "cannot write /proc/sp_out.jpg: its folder /proc"
          + " takes no new file", 2});
    // A full disk while the picture is written, after the output itself: said so, status 1.
    Path full = work.resolve("full_disk.png");
    Files.deleteIfExists(full);
    if (Files.exists(Paths.get("/dev/full"))) {
      Files.createSymbolicLink(full, Paths.get("/dev/full"));
      dests.add(new Object[] {ok, full, "cannot write " + full + ": No space left on device", 1});
    }
    for (Object[] d : dests) {
      List<String> line = new ArrayList<>(java.util.Arrays.asList(photo.toString(), "--look", empty.toString(), "-o",
          d[0].toString()));
      if (d[1] != null) line.addAll(java.util.Arrays.asList("--compare", d[1].toString()));
      String name = "-o " + d[0] + (d[1] != null ? " --compare " + d[1] : "");
      String text3 = MainCommandJvmTest.runMain(root, line.toArray(new String[0]));
      c.isTrue(text3.contains((String) d[2]) && !text3.contains("Exception"), name + ": says why, no stack trace");
      c.eq((long) (Integer) d[3], MainCommandJvmTest.lastStatus, name + ": status");
    }
    c.isTrue(Files.isDirectory(outFolder) && Files.isDirectory(compareFolder), "the folders named are still folders");
    c.isTrue(java.util.Arrays.equals(photoBytes, Files.readAllBytes(photo)), "the photo is as it was");
    // The file each destination's folder is tried with is gone again.
    try (java.util.stream.Stream<Path> left = Files.list(work)) {
      c.isTrue(left.noneMatch(f -> f.getFileName().toString().startsWith(".silkportrait-")),
          "no file left from trying the destinations' folder");
    }

    blackAndWhite(root, work, upright);
    transparent(root, work, upright);
    cutOut(root, work);
    c.finish();
  }

  /**
   * Photographs with transparency are saved composed over white, so what a transparent part hides
   * is no part of the photo: a PNG and a TIFF (which the host decodes for the save) holding the
   * portrait twice, once wholly transparent, once opaque, get the opaque face alone retouched and
   * the transparent half saved white (the hidden face was found too, and the default look's blush
   * drawn on the white, or for the TIFF the hidden portrait saved as it was under its
   * transparency); a PNG wholly transparent is "no face found", saying why, and nothing written.
   * A BMP's alpha field is read neither by the save nor by the search.
   */
  private static void transparent(Path root, Path work, BufferedImage upright) throws Exception {
    c.group("photos with transparency: what they show searched and retouched, the rest white");
    final int w = upright.getWidth(), h = upright.getHeight();
    BufferedImage half = new BufferedImage(2 * w, h, BufferedImage.TYPE_INT_ARGB);
    BufferedImage none = new BufferedImage(w, h, BufferedImage.TYPE_INT_ARGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int rgb = upright.getRGB(x, y) & 0xFFFFFF;
        half.setRGB(x, y, rgb);  // alpha 0: hidden
        half.setRGB(w + x, y, 0xFF000000 | rgb);
        none.setRGB(x, y, rgb);
      }
    for (String kind : new String[] {"png", "tiff"}) {
      Path photo = work.resolve("half_hidden." + kind), out = work.resolve("half_hidden_" + kind + "_out.png");
      Files.deleteIfExists(out);
      c.isTrue(ImageIO.write(half, kind, photo.toFile()), kind + ": made");
      String said = MainCommandJvmTest.runMain(root, photo.toString(), "-o", out.toString());
      c.isTrue(said.contains("1 face(s) from the library") && said.contains("full size " + 2 * w + " x " + h)
          && MainCommandJvmTest.lastStatus == 0, kind + ": the opaque face alone, saved at full size");
      BufferedImage saved = ImageIO.read(out.toFile());
      int darkest = 255;
      for (int y = 0; saved != null && y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int p = saved.getRGB(x, y);
          darkest = Math.min(darkest, Math.min((p >> 16) & 255, Math.min((p >> 8) & 255, p & 255)));
        }
      System.out.printf("%s: the transparent half's darkest channel saved at %d%n", kind, darkest);
      c.isTrue(saved != null && darkest >= 250, kind + ": the transparent half saved white");
      double opaque = saved == null ? 255 : meanDiffShifted(saved, upright, w);
      System.out.printf("%s: the opaque half %.2f levels from the portrait%n", kind, opaque);
      // The look retouches the face (7 levels on average over the half); white or a shifted
      // picture would lie tens of levels off.
      c.isTrue(opaque < 10.0, kind + ": the opaque half the portrait");
    }
    // A BMP whose alpha field hides the left half: the save reads its colours without the alpha
    // (as the library's BMP decoder reads every BMP), so both faces are found and retouched (the
    // preview composed over white once found the opaque face alone and left the other as it was).
    Path bmp = work.resolve("half_hidden.bmp"), bmpOut = work.resolve("half_hidden_bmp_out.png");
    Files.deleteIfExists(bmpOut);
    c.eq(0, sh("convert " + work.resolve("half_hidden.png") + " -define bmp:format=bmp4 " + bmp), "bmp: made");
    String bmpSaid = MainCommandJvmTest.runMain(root, bmp.toString(), "-o", bmpOut.toString());
    c.isTrue(bmpSaid.contains("2 face(s) from the library") && MainCommandJvmTest.lastStatus == 0,
        "bmp: both faces, as the save shows them");
    BufferedImage bmpSaved = ImageIO.read(bmpOut.toFile());
    double left = bmpSaved == null ? 255 : meanDiffShifted(bmpSaved, upright, 0),
        right = bmpSaved == null ? 255 : meanDiffShifted(bmpSaved, upright, w);
    System.out.printf("bmp: the halves %.2f and %.2f levels from the portrait%n", left, right);
    c.isTrue(left < 10.0 && right < 10.0, "bmp: both halves the portrait");
    Path photo = work.resolve("all_hidden.png"), out = work.resolve("all_hidden_out.jpg");
    Files.deleteIfExists(out);
    ImageIO.write(none, "png", photo.toFile());
    String said = MainCommandJvmTest.runMain(root, photo.toString(), "-o", out.toString());
    c.isTrue(said.contains("no face found") && said.contains("every pixel of it is transparent")
        && MainCommandJvmTest.lastStatus == 1 && !Files.exists(out), "wholly transparent: no face found, and why");
  }

  /**
   * A cut-out, as matting and background-removal tools write one: the sample's figure (an oval
   * about the head and cap, the shoulders below it) on a transparent ground that holds black,
   * reduced to a quarter (each pixel the mean of 4 x 4, its colour that of the figure's part of
   * them, its alpha that part), at the bottom of a 600 x 400 canvas. The detector finds its face
   * over black but not over white, where the command used to search it alone ("no face found",
   * status 1): the face is found and retouched, and the photo saved over white, the ground white
   * and the figure's soft edge composed over white.
   */
  private static void cutOut(Path root, Path work) throws Exception {
    c.group("a cut-out on a transparent ground: its face found and retouched, the ground saved white");
    BufferedImage sample = ImageIO.read(root.resolve("samples/grace_hopper.jpg").toFile());
    java.awt.geom.Area figure = new java.awt.geom.Area(new java.awt.geom.Ellipse2D.Double(150, 0, 228, 330));
    figure.add(new java.awt.geom.Area(new java.awt.Polygon(new int[] {150, 378, 500, 512, 0, 20},
        new int[] {290, 290, 380, 512, 512, 380}, 6)));
    final int cw = 600, ch = 400, q = 4, side = 512 / q, x0 = (cw - side) / 2, y0 = ch - side;
    BufferedImage cut = new BufferedImage(cw, ch, BufferedImage.TYPE_INT_ARGB);
    BufferedImage overWhite = new BufferedImage(cw, ch, BufferedImage.TYPE_INT_RGB);
    int[][] alpha = new int[ch][cw];
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) overWhite.setRGB(x, y, 0xFFFFFF);  // cut's pixels: 0, black and transparent
    for (int by = 0; by < side; ++by)
      for (int bx = 0; bx < side; ++bx) {
        int in = 0;
        long r = 0, g = 0, b = 0;
        for (int y = q * by; y < q * by + q; ++y)
          for (int x = q * bx; x < q * bx + q; ++x)
            if (figure.contains(x + 0.5, y + 0.5)) {
              int p = sample.getRGB(x, y);
              ++in;
              r += (p >> 16) & 255;
              g += (p >> 8) & 255;
              b += p & 255;
            }
        if (in == 0) continue;
        final int a = (255 * in + q * q / 2) / (q * q);
        final int rgb = (int) (r / in) << 16 | (int) (g / in) << 8 | (int) (b / in);
        cut.setRGB(x0 + bx, y0 + by, a << 24 | rgb);
        alpha[y0 + by][x0 + bx] = a;
        int white = 0;
        for (int k = 0; k < 24; k += 8) white |= (((rgb >> k) & 255) * a / 255 + 255 - a) << k;
        overWhite.setRGB(x0 + bx, y0 + by, white);
      }
    Path photo = work.resolve("cut_out.png"), out = work.resolve("cut_out_out.png");
    Files.deleteIfExists(out);
    c.isTrue(ImageIO.write(cut, "png", photo.toFile()), "cut-out: made");
    String said = MainCommandJvmTest.runMain(root, photo.toString(), "-o", out.toString());
    c.isTrue(said.contains("1 face(s) from the library") && said.contains("full size " + cw + " x " + ch)
        && MainCommandJvmTest.lastStatus == 0, "cut-out: its face found, saved at full size");
    BufferedImage saved = Files.exists(out) ? ImageIO.read(out.toFile()) : null;
    // The face (the sample's box, 157,113 to 368,311, reduced): changed by the look; the ground
    // more than 3 pixels from the figure: white; the figure's soft edge (alpha 1 to 254) and the
    // shoulders below the face: as composed over white (black would lie tens of levels off).
    final double face = saved == null ? 0 : Pictures.meanDiff(saved, overWhite, x0 + 157 / q, y0 + 113 / q,
        x0 + 368 / q, y0 + 311 / q);
    int darkest = 255;
    long edgeDiff = 0, edgeCount = 0;
    for (int y = 0; saved != null && y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        final int p = saved.getRGB(x, y), e = overWhite.getRGB(x, y);
        boolean far = true;
        for (int dy = -3; dy <= 3 && far; ++dy)
          for (int dx = -3; dx <= 3 && far; ++dx)
            far = y + dy < 0 || y + dy >= ch || x + dx < 0 || x + dx >= cw || alpha[y + dy][x + dx] == 0;
        if (far) darkest = Math.min(darkest, Math.min((p >> 16) & 255, Math.min((p >> 8) & 255, p & 255)));
        if (alpha[y][x] > 0 && alpha[y][x] < 255 && y > y0 + 330 / q) {
          for (int k = 0; k < 24; k += 8) edgeDiff += Math.abs(((p >> k) & 255) - ((e >> k) & 255));
          edgeCount += 3;
        }
      }
    final double edge = edgeCount == 0 ? 255 : (double) edgeDiff / edgeCount;
    final double body = saved == null ? 255 : Pictures.meanDiff(saved, overWhite, x0 + 40 / q, y0 + 400 / q,
        x0 + 472 / q, ch);
    System.out.printf("cut-out: the face changed by %.2f levels; the ground's darkest channel %d; the soft edge"
        + " below the face %.2f and the shoulders %.2f levels from the figure over white%n", face, darkest, edge, body);
    c.isTrue(face > 1.0, "cut-out: the face retouched");
    c.isTrue(saved != null && darkest >= 250, "cut-out: the transparent ground saved white");
    c.isTrue(edge < 12.0 && body < 6.0, "cut-out: the figure composed over white");
  }

  /** Mean difference between SAVED's columns from X0 on and the picture U (as wide as they are). */
  private static double meanDiffShifted(BufferedImage saved, BufferedImage u, int x0) {
    BufferedImage part = saved.getSubimage(x0, 0, u.getWidth(), u.getHeight());
    return Pictures.meanDiff(part, u, 0, 0, u.getWidth(), u.getHeight());
  }

  /**
   * Black-and-white photographs: the look's colours (here the blush, the eye shadow and the
   * lipstick) are switched off with the reason and the saved photograph stays grey; a colour
   * photograph is told nothing of it.
   */
  private static void blackAndWhite(Path root, Path work, BufferedImage upright) throws Exception {
    c.group("black-and-white photos: the look's colours left out, the photo saved grey");
    final int w = upright.getWidth(), h = upright.getHeight();
    BufferedImage grey = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int p = upright.getRGB(x, y), v = (77 * ((p >> 16) & 255) + 150 * ((p >> 8) & 255) + 29 * (p & 255)) >> 8;
        grey.setRGB(x, y, v * 0x010101);
      }
    // The main command with the default look and with the evening look's makeup: the grey
    // portrait saved grey (its blush and lipstick drew colour on it before), the colour one not
    // told anything about black and white.
    Path greyJpeg = work.resolve("grey.jpg"), colourJpeg = work.resolve("colour.jpg");
    Pictures.writeJpeg(grey, greyJpeg.toFile(), 0.95f);
    Pictures.writeJpeg(upright, colourJpeg.toFile(), 0.95f);
    for (String look : new String[] {"default", "evening"}) {
      Path out = work.resolve("grey_" + look + ".jpg");
      Files.deleteIfExists(out);
      String said = MainCommandJvmTest.runMain(root, greyJpeg.toString(), "--look", look, "-o", out.toString());
      c.isTrue(said.contains("grey.jpg is black and white: left out of the look") && said.contains("Blush (colour #")
          && MainCommandJvmTest.lastStatus == 0, look + ": the grey photo's colours left out with the reason");
      BufferedImage saved = ImageIO.read(out.toFile());
      int most = 0;
      for (int y = 0; saved != null && y < saved.getHeight(); ++y)
        for (int x = 0; x < saved.getWidth(); ++x) {
          int p = saved.getRGB(x, y), r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
          most = Math.max(most, Math.max(r, Math.max(g, b)) - Math.min(r, Math.min(g, b)));
        }
      System.out.printf("%s on the grey photo: channels at most %d levels apart%n", look, most);
      c.isTrue(saved != null && most <= 4, look + ": the grey photo saved grey");
      String colourSaid = MainCommandJvmTest.runMain(root, colourJpeg.toString(), "--look", look, "-o",
          work.resolve("colour_" + look + ".jpg").toString());
      c.isTrue(!colourSaid.contains("black and white") && MainCommandJvmTest.lastStatus == 0,
          look + ": nothing left out of the colour photo");
    }
    // A faded colour portrait five stops under (chroma at 0.4, lightness at a fifth): its channels
    // within 16 levels of one another, so its colours are left out as a grey photo's, but it is
    // no black-and-white photo and is not called one (it was).
    BufferedImage dark = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int p = upright.getRGB(x, y), r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        double v = 0.299 * r + 0.587 * g + 0.114 * b;
        java.util.function.IntUnaryOperator under = ch -> (int) Math.floor((v + 0.4 * (ch - v)) * 0.2 + 0.5);
        dark.setRGB(x, y, under.applyAsInt(r) << 16 | under.applyAsInt(g) << 8 | under.applyAsInt(b));
      }
    Path darkPng = work.resolve("dark_colour.png");
    ImageIO.write(dark, "png", darkPng.toFile());
    String darkSaid = MainCommandJvmTest.runMain(root, darkPng.toString(), "-o",
        work.resolve("dark_colour_out.jpg").toString());
    c.isTrue(darkSaid.contains("dark_colour.png shows no colour (it is too dark for its colours to show, or black and"
        + " white: 99 in 100 of its pixels are darker than level 64): left out of the look")
        && darkSaid.contains("Blush (colour #") && !darkSaid.contains("is black and white")
        && MainCommandJvmTest.lastStatus == 0, "a faded colour portrait five stops under: its colours left out, not"
        + " called black and white");
    // A grey photo without a face is not retouched: "no face found" alone (it used to be told
    // first which of the look's colours were left out of it).
    BufferedImage ground = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ground.setRGB(x, y, (40 + (x + y) * 160 / (w + h)) * 0x010101);
    Path faceless = work.resolve("grey_faceless.jpg");
    Pictures.writeJpeg(ground, faceless.toFile(), 0.95f);
    String none = MainCommandJvmTest.runMain(root, faceless.toString(), "-o", work.resolve("grey_faceless_out.jpg")
        .toString());
    c.isTrue(none.contains("no face found") && !none.contains("left out of the look")
        && MainCommandJvmTest.lastStatus == 1, "a grey photo without a face: no face found, nothing else said");
  }

  /** Runs a shell line; its status. */
  /**
   * A grey ground of ST[0] x ST[1] pixels with the 512 x 400 portrait U drawn at each position
   * ST[2], ST[3], ST[4], ST[5], ...
   */
  private static BufferedImage onGround(BufferedImage u, int[] st) {
    BufferedImage ground = new BufferedImage(st[0], st[1], BufferedImage.TYPE_INT_RGB);
    java.awt.Graphics2D g = ground.createGraphics();
    g.setColor(new java.awt.Color(120, 124, 118));
    g.fillRect(0, 0, st[0], st[1]);
    for (int k = 2; k < st.length; k += 2) g.drawImage(u, st[k], st[k + 1], null);
    g.dispose();
    return ground;
  }

  /**
   * The boxes ("l,t to r,b") of SAID's first line from FROM on, counted into HITS by the portrait
   * of onGround's ST whose 512 x 400 area holds their centre (the last entry: on none). Returns
   * the number of boxes.
   */
  private static int boxesOnPortraits(String said, String from, int[] st, int[] hits) {
    String line = said.substring(Math.max(0, said.indexOf(from)));
    line = line.substring(0, line.indexOf('\n') < 0 ? line.length() : line.indexOf('\n'));
    java.util.regex.Matcher m = java.util.regex.Pattern.compile("(\\d+),(\\d+) to (\\d+),(\\d+)").matcher(line);
    final int portraits = (st.length - 2) / 2;
    int boxes = 0;
    while (m.find()) {
      ++boxes;
      int cx = (Integer.parseInt(m.group(1)) + Integer.parseInt(m.group(3))) / 2;
      int cy = (Integer.parseInt(m.group(2)) + Integer.parseInt(m.group(4))) / 2;
      int on = portraits;
      for (int k = 0; k < portraits; ++k)
        if (cx >= st[2 + 2 * k] && cx < st[2 + 2 * k] + 512 && cy >= st[3 + 2 * k] && cy < st[3 + 2 * k] + 400) on = k;
      ++hits[on];
    }
    return boxes;
  }

  private static int sh(String line) throws Exception {
    Process p = new ProcessBuilder("sh", "-c", line).inheritIO().start();
    return p.waitFor();
  }

  /**
   * The pixels a camera stores for the upright picture U under orientation TAG: the stored
   * picture S is shown as U by mirroring it left to right (tags 2, 4, 5, 7) and then turning it
   * clockwise (3, 4: 180 degrees; 6, 7: 90; 5, 8: 270). Each stored pixel is taken from where that
   * takes it.
   */
  static BufferedImage stored(BufferedImage u, int tag) {
    boolean mirror = tag == 2 || tag == 4 || tag == 5 || tag == 7;
    int turn = tag == 3 || tag == 4 ? 180 : tag == 6 || tag == 7 ? 90 : tag == 5 || tag == 8 ? 270 : 0;
    boolean across = turn == 90 || turn == 270;
    int sw = across ? u.getHeight() : u.getWidth(), sh = across ? u.getWidth() : u.getHeight();
    BufferedImage s = new BufferedImage(sw, sh, BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) {
        int mx = mirror ? sw - 1 - x : x, my = y;
        int ux = turn == 90 ? sh - 1 - my : turn == 180 ? sw - 1 - mx : turn == 270 ? my : mx;
        int uy = turn == 90 ? mx : turn == 180 ? sh - 1 - my : turn == 270 ? sw - 1 - mx : my;
        s.setRGB(x, y, u.getRGB(ux, uy));
      }
    return s;
  }

  private static BufferedImage mirror(BufferedImage u) {
    return stored(u, 2);
  }

  /** The JPEG with an APP1 segment holding the orientation tag put after its start marker. */
  static byte[] withOrientation(byte[] jpeg, int tag) {
    ByteArrayOutputStream o = new ByteArrayOutputStream();
    o.write(0xFF);
    o.write(0xD8);
    // APP1, length 34: "Exif\0\0", a big-endian TIFF header, one directory of one entry
    // (0x0112, SHORT, 1 value), no next directory.
    int[] app1 = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
        0, 0, 0, 1, 0, tag, 0, 0, 0, 0, 0, 0};
    for (int b : app1) o.write(b);
    o.write(jpeg, 2, jpeg.length - 2);
    return o.toByteArray();
  }
}
