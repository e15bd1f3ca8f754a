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
 * destination is left as it was. A BMP kind that the library's decoder refuses (a colour table
 * beside 24-bit pixels) goes the same way. An 8-bit BMP whose colour count is beyond 256 (a table
 * longer than its pixels index, or a count damaged) is read by the library's own decoder as the
 * host's decoder reads it, its 256 entries (the library refused it, with result 3 or 2). A
 * run-length BMP whose image size is wrong is read by its codes alike by the save and the host's
 * decoder, and one whose bit-field masks are split in runs is refused by both, the log naming the
 * masks.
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

    // BMPs saved at full size, each the picture the host's decoder makes of it. 24-bit pixels with
    // a colour table beside them (a palette for 8-bit displays, as some programs write): a kind
    // the library's decoder refuses, decoded by the host's (it used to fail with result 3). 8-bit
    // files whose colour count is more than 8 bits index (a table of 300 entries, counts damaged
    // in a whole file): the library's decoder reads 256 entries, as the host's decoder does, and
    // the save is its own (they went through the host's decoder, 300, or failed with result 2, a
    // count with bit 29 set, while the host showed the photo).
    BufferedImage picture = ImageIO.read(sample.toFile());
    // {what, the file, the log's line on the host's decode or null where the library decodes it}
    Object[][] bmps = {
        {"24-bit BMP with a colour table", withTable(bmp24(picture), 256, 256), "BMP with 24 bits per pixel and a "
            + "colour table of 256 entries beside them, which the library's codecs do not take: it was saved at its "
            + "full size 512 x 512 from the host's own decode"},
        {"8-bit BMP, 300 entries, colour count 300", eightBit(picture, 300, 300), null},
        {"8-bit BMP, colour count 2147483647", eightBit(picture, 256, 0x7FFFFFFF), null},
        {"8-bit BMP, colour count 536870912", eightBit(picture, 256, 0x20000000), null},
        {"8-bit BMP, colour count 4294967295", eightBit(picture, 256, 0xFFFFFFFF), null},
        // A run-length file's image size is advisory: the library's decoder reads its codes to
        // their end marker. The host's decoder read them only as far as the size says (all of the
        // picture but its first rows black, or no picture at all), while the save read them whole.
        {"8-bit run-length BMP, image size 100", runLength8(picture, 100), null},
        {"8-bit run-length BMP, image size 4294967295", runLength8(picture, 0xFFFFFFFF), null},
    };
    Path bmpTable = null;
    for (int i = 0; i < bmps.length; ++i) {
      String what = (String) bmps[i][0], note = (String) bmps[i][2];
      c.group(what + ": saved at full size, the host's picture");
      Path photo = work.resolve("bmp_kind" + i + ".bmp"), o = work.resolve("out_bmp_kind" + i + ".jpg");
      if (i == 0) bmpTable = photo;
      Files.write(photo, (byte[]) bmps[i][1]);
      Files.deleteIfExists(o);
      int m = HostKit.mark();
      c.eq(0, save(photo, o, W, H, 3), "SaveBigImage");
      String log = HostKit.since(m);
      c.isTrue(note != null ? log.contains(note) : !log.contains("host's own decode"),
          note != null ? "the log names the kind and the host's decode" : "the library's own decode");
      BufferedImage saved = Files.exists(o) ? ImageIO.read(o.toFile()) : null;
      c.isTrue(saved != null && saved.getWidth() == W && saved.getHeight() == H, "512 x 512");
      if (saved == null || saved.getWidth() != W || saved.getHeight() != H) continue;
      android.graphics.Bitmap decoded = BitmapFactory.decodeFile(photo.toString());
      c.isTrue(decoded != null, "the host's decoder reads it");
      if (decoded == null) continue;
      double d = Pictures.meanDiff(saved, Pictures.toImage(decoded), 0, 0, W, H);
      System.out.printf("%s: %.2f levels from the host's decode%n", what, d);
      c.isTrue(d < 3.0, "the picture the host decoded (" + d + " levels)");
    }
    c.group("a BMP whose bit-field masks are split in runs: refused by the save and the host's decoder alike");
    {
      // The library's decoder squeezed each mask's bits together and read colours nobody meant,
      // saved with status 0, while the host's decoder refused the file (no preview).
      Path split = work.resolve("bmp_split_masks.bmp"), o = work.resolve("out_bmp_split_masks.jpg");
      Files.write(split, splitMasks(picture));
      Files.deleteIfExists(o);
      int m = HostKit.mark();
      c.eq(3, save(split, o, W, H, 3), "SaveBigImage: a kind neither decoder takes");
      c.isTrue(HostKit.since(m).contains("the photograph is a BMP with bit-field masks that are not each one run of bits"
          + " (red 0xF00F0000, green 0xFF00, blue 0xFF), which the library's codecs do not take, and the host's decoder"
          + " gave no bitmap for it either"), "the log names the masks");
      c.isTrue(!Files.exists(o), "nothing written");
      c.isTrue(BitmapFactory.decodeFile(split.toString()) == null, "the host's decoder gives no bitmap");
    }
    c.group("such a BMP cut short: refused as cut, the destination left as it was");
    {
      Path cutBmp = work.resolve("bmp_table_cut.bmp"), o = work.resolve("out_bmp_cut.jpg");
      byte[] all = Files.readAllBytes(bmpTable);
      Files.write(cutBmp, Arrays.copyOf(all, all.length * 2 / 3));
      byte[] kept = {4, 5, 6};
      Files.write(o, kept);
      int m = HostKit.mark();
      c.eq(0x1006, save(cutBmp, o, W, H, 3), "SaveBigImage: the data ends early");
      c.isTrue(HostKit.since(m).contains("colour table of 256 entries beside them, which the library's codecs do not "
          + "take, and its data ends before the pixels its headers announce: the file is cut short"),
          "the log says it is cut short");
      c.isTrue(Arrays.equals(kept, Files.readAllBytes(o)), "the destination is untouched");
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
    return save(photo, out, w, h, 1);
  }

  /** With the photograph's file kind as the host names it: 1 JPEG, 3 BMP. */
  private static int save(Path photo, Path out, int w, int h, int kind) {
    int[] orients = {1, 0, 0, 0, 0, 0, 0, 0};
    return lib.SaveBigImage(photo.toString(), w, h, w, h, h, w, 0, 0, false, new int[] {1}, rect.clone(), orients,
        contour.clone(), "", "TemplateRootDir=.\n", out.toString(), kind);
  }

  /** A bottom-up 24-bit BMP of the picture: 14 + 40 header bytes, no colour table. */
  static byte[] bmp24(BufferedImage p) {
    int w = p.getWidth(), h = p.getHeight(), stride = (3 * w + 3) & ~3;
    java.nio.ByteBuffer b = java.nio.ByteBuffer.allocate(54 + stride * h).order(java.nio.ByteOrder.LITTLE_ENDIAN);
    b.put((byte) 'B').put((byte) 'M').putInt(54 + stride * h).putInt(0).putInt(54);
    b.putInt(40).putInt(w).putInt(h).putShort((short) 1).putShort((short) 24).putInt(0).putInt(stride * h)
        .putInt(2835).putInt(2835).putInt(0).putInt(0);
    for (int y = h - 1; y >= 0; --y) {
      for (int x = 0; x < w; ++x) {
        int rgb = p.getRGB(x, y);
        b.put((byte) rgb).put((byte) (rgb >> 8)).put((byte) (rgb >> 16));
      }
      for (int k = 3 * w; k < stride; ++k) b.put((byte) 0);
    }
    return b.array();
  }

  /** The BMP (14 + 40 header bytes, no table) with a grey colour table of `entries` entries put
   * after its headers and `used` colours used in its header; the pixels move along. */
  static byte[] withTable(byte[] bmp, int entries, int used) {
    byte[] out = new byte[bmp.length + 4 * entries];
    System.arraycopy(bmp, 0, out, 0, 54);
    for (int i = 0; i < entries; ++i)
      for (int k = 0; k < 3; ++k) out[54 + 4 * i + k] = (byte) Math.min(i, 255);
    System.arraycopy(bmp, 54, out, 54 + 4 * entries, bmp.length - 54);
    java.nio.ByteBuffer b = java.nio.ByteBuffer.wrap(out).order(java.nio.ByteOrder.LITTLE_ENDIAN);
    b.putInt(2, out.length).putInt(10, 54 + 4 * entries).putInt(46, used);
    return out;
  }

  /** An 8-bit BMP of the picture's grey levels whose table holds `entries` entries (the first 256
   * the grey ramp), `used` colours used in its header. */
  static byte[] eightBit(BufferedImage p, int entries, int used) {
    int w = p.getWidth(), h = p.getHeight(), stride = (w + 3) & ~3;
    byte[] bmp = new byte[54 + stride * h];
    java.nio.ByteBuffer b = java.nio.ByteBuffer.wrap(bmp).order(java.nio.ByteOrder.LITTLE_ENDIAN);
    b.put((byte) 'B').put((byte) 'M').putInt(0).putInt(0).putInt(54);
    b.putInt(40).putInt(w).putInt(h).putShort((short) 1).putShort((short) 8).putInt(0).putInt(stride * h)
        .putInt(2835).putInt(2835).putInt(0).putInt(0);
    for (int y = h - 1; y >= 0; --y)
      for (int x = 0; x < w; ++x) {
        int rgb = p.getRGB(x, y);
        bmp[54 + (h - 1 - y) * stride + x] = (byte) ((((rgb >> 16) & 255) * 77 + ((rgb >> 8) & 255) * 150 + (rgb & 255) * 29) >> 8);
      }
    return withTable(bmp, entries, used);
  }

  /** The grey levels of eightBit's picture as an 8-bit run-length BMP (runs of equal levels, each
   * row ended by its code, the file by its own) whose header's image size says `size`. */
  static byte[] runLength8(BufferedImage p, int size) {
    byte[] plain = eightBit(p, 256, 0);
    int w = p.getWidth(), h = p.getHeight(), stride = (w + 3) & ~3, pixels = 54 + 1024;
    java.io.ByteArrayOutputStream codes = new java.io.ByteArrayOutputStream();
    for (int row = 0; row < h; ++row) {
      int at = pixels + row * stride;
      for (int x = 0; x < w;) {
        int n = 1;
        while (x + n < w && n < 255 && plain[at + x + n] == plain[at + x]) ++n;
        codes.write(n);
        codes.write(plain[at + x]);
        x += n;
      }
      codes.write(0);
      codes.write(0);
    }
    codes.write(0);
    codes.write(1);
    byte[] out = Arrays.copyOf(plain, pixels + codes.size());
    System.arraycopy(codes.toByteArray(), 0, out, pixels, codes.size());
    java.nio.ByteBuffer.wrap(out).order(java.nio.ByteOrder.LITTLE_ENDIAN).putInt(2, out.length).putInt(30, 1)
        .putInt(34, size);
    return out;
  }

  /** The picture as a 32-bit BMP in bit fields whose red mask is split in two runs of 4 bits
   * (0xF00F0000: the level's high half in bits 28 to 31, its low half in bits 16 to 19). */
  static byte[] splitMasks(BufferedImage p) {
    int w = p.getWidth(), h = p.getHeight();
    java.nio.ByteBuffer b = java.nio.ByteBuffer.allocate(66 + 4 * w * h).order(java.nio.ByteOrder.LITTLE_ENDIAN);
    b.put((byte) 'B').put((byte) 'M').putInt(66 + 4 * w * h).putInt(0).putInt(66);
    b.putInt(40).putInt(w).putInt(h).putShort((short) 1).putShort((short) 32).putInt(3).putInt(4 * w * h)
        .putInt(2835).putInt(2835).putInt(0).putInt(0).putInt(0xF00F0000).putInt(0xFF00).putInt(0xFF);
    for (int y = h - 1; y >= 0; --y)
      for (int x = 0; x < w; ++x) {
        int rgb = p.getRGB(x, y), r = (rgb >> 16) & 255;
        b.putInt((r >> 4) << 28 | (r & 15) << 16 | (rgb & 0xFFFF));
      }
    return b.array();
  }

  private static int sh(String line) throws Exception {
    return new ProcessBuilder("sh", "-c", line).inheritIO().start().waitFor();
  }
}
