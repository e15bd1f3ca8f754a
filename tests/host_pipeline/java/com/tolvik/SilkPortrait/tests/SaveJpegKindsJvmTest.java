package com.tolvik.SilkPortrait.tests;

import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.awt.image.BufferedImage;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;
import javax.imageio.ImageIO;

/**
 * SaveBigImage called by a host on JPEG kinds that the library's codecs do not take: four colour
 * components, arithmetic coding, and chroma samplings that the codec framework does not convert
 * (luma 4x2, 1x4, 2x4, 3x2). Each used to fail with result 3 and no file, on every host but the main
 * command, which decoded such files itself. Now the library has the host's decoder (the one that
 * made the preview) decode the photograph: the save is written at full size, it is the host's
 * decode through the library's round trip, and the log names the kind. A file of such a kind cut
 * short, or a host decoder that gives a reduced bitmap, is refused with its reason and the
 * destination is left as it was.
 *
 * <p>Arguments: repository root, scratch folder. libjpeg-turbo's cjpeg and ImageMagick's convert
 * write the kinds.
 */
public final class SaveJpegKindsJvmTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();
  private static final int W = 512, H = 512;
  private static int[] rect, contour;

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    Files.createDirectories(work);
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    rect = new int[32];
    System.arraycopy(Labels.numbers(Labels.between(json, "\"box\"", "]"), 4), 0, rect, 0, 4);
    contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    Path ppm = work.resolve("portrait.ppm");
    Path sample = root.resolve("samples/grace_hopper.jpg");
    c.eq(0, sh("djpeg " + sample + " > " + ppm), "the portrait as PPM");
    HostKit.start();
    c.eq(0, lib.Init(), "start");

    // {name, shell line writing OUT, the kind as the log names it, width, height}
    String[][] kinds = {
        {"cmyk", "convert " + sample + " -colorspace CMYK -quality 92 OUT", "four colour components (CMYK or YCCK)"},
        {"cmyk of odd size", "convert " + sample + " -crop 511x383+0+0 +repage -colorspace CMYK -quality 92 OUT",
            "four colour components (CMYK or YCCK)", "511", "383"},
        {"arithmetic", "cjpeg -arithmetic -quality 92 " + ppm + " > OUT", "arithmetic coding"},
        {"luma 4x2", "cjpeg -sample 4x2 -quality 92 " + ppm + " > OUT", "sampling factors 4x2, 1x1, 1x1"},
        {"luma 1x4", "cjpeg -sample 1x4 -quality 92 " + ppm + " > OUT", "sampling factors 1x4, 1x1, 1x1"},
        {"luma 2x4", "cjpeg -sample 2x4 -quality 92 " + ppm + " > OUT", "sampling factors 2x4, 1x1, 1x1"},
        {"luma 3x2", "cjpeg -sample 3x2 -quality 92 " + ppm + " > OUT", "sampling factors 3x2, 1x1, 1x1"},
    };
    Path cmyk = null;
    for (String[] k : kinds) {
      c.group(k[0] + ": saved at full size from the host's decode");
      Path photo = work.resolve(k[0].replace(' ', '_') + ".jpg");
      Path out = work.resolve("out_" + photo.getFileName());
      if (k[0].equals("cmyk")) cmyk = photo;
      c.eq(0, sh(k[1].replace("OUT", photo.toString())), "made");
      Files.deleteIfExists(out);
      int mark = HostKit.mark();
      int w = k.length > 3 ? Integer.parseInt(k[3]) : W, h = k.length > 3 ? Integer.parseInt(k[4]) : H;
      c.eq(0, save(photo, out, w, h), "SaveBigImage");
      String log = HostKit.since(mark);
      c.isTrue(log.contains("JPEG with " + k[2] + ", which the library's codecs do not take: it was saved at its full "
          + "size " + w + " x " + h + " from the host's own decode"), "the log names the kind and the host's decode");
      BufferedImage saved = Files.exists(out) ? ImageIO.read(out.toFile()) : null;
      c.isTrue(saved != null && saved.getWidth() == w && saved.getHeight() == h, w + " x " + h);
      if (saved == null || saved.getWidth() != w || saved.getHeight() != h) continue;
      BufferedImage host = Pictures.toImage(BitmapFactory.decodeFile(photo.toString()));
      double d = Pictures.meanDiff(saved, host, 0, 0, w, h);
      System.out.printf("%s: %.2f levels from the host's decode%n", k[0], d);
      c.isTrue(d < 3.0, "the picture the host decoded (" + d + " levels)");
    }

    c.group("such a JPEG cut short: refused as cut, the destination left as it was");
    Path cut = work.resolve("cmyk_cut.jpg"), out = work.resolve("out_cut.jpg");
    byte[] whole = Files.readAllBytes(cmyk);
    Files.write(cut, Arrays.copyOf(whole, whole.length * 2 / 3));
    byte[] before = {1, 2, 3};
    Files.write(out, before);
    int mark = HostKit.mark();
    c.eq(0x1006, save(cut, out), "SaveBigImage: the data ends early");
    c.isTrue(HostKit.since(mark).contains("four colour components (CMYK or YCCK), which the library's codecs do not "
        + "take, and its data ends before its end marker: the file is cut short"), "the log says it is cut short");
    c.isTrue(Arrays.equals(before, Files.readAllBytes(out)), "the destination is untouched");

    c.group("a host decoder that reduces the picture: refused, the destination left as it was");
    BitmapFactory.Options halve = new BitmapFactory.Options();
    halve.inSampleSize = 2;
    SilkPortraitLib.decodeOptions = halve;
    mark = HostKit.mark();
    c.eq(3, save(cmyk, out), "SaveBigImage: unsupported");
    SilkPortraitLib.decodeOptions = null;
    c.isTrue(HostKit.since(mark).contains("the host's decoder gave a bitmap of 256 x 256 (format 1), not one of its "
        + "full size 512 x 512"), "the log says what the host gave");
    c.isTrue(Arrays.equals(before, Files.readAllBytes(out)), "the destination is untouched");
    c.group("the next save of the same file works");
    c.eq(0, save(cmyk, out), "SaveBigImage");
    BufferedImage saved = ImageIO.read(out.toFile());
    c.isTrue(saved != null && saved.getWidth() == W && saved.getHeight() == H, "512 x 512");

    lib.Done();
    HostKit.stop();
    c.finish();
  }

  /** The labelled face saved with an empty look, the preview the photograph's own size. */
  private static int save(Path photo, Path out) {
    return save(photo, out, W, H);
  }

  private static int save(Path photo, Path out, int w, int h) {
    int[] orients = {1, 0, 0, 0, 0, 0, 0, 0};
    return lib.SaveBigImage(photo.toString(), w, h, w, h, h, w, 0, 0, false, new int[] {1}, rect.clone(), orients,
        contour.clone(), "", "TemplateRootDir=.\n", out.toString(), 1);
  }

  private static int sh(String line) throws Exception {
    return new ProcessBuilder("sh", "-c", line).inheritIO().start().waitFor();
  }
}
