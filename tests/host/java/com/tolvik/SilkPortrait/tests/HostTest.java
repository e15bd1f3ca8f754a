package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.Bitmap.CompressFormat;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.WritableRaster;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import javax.imageio.ImageIO;

/** The native methods in a real JVM: start, photographs with host faces, templates, text, data. */
public final class HostTest {
  private static final Check c = new Check();
  private static final SilkPortraitLib lib = new SilkPortraitLib();

  public static void main(String[] args) throws Exception {
    Path fixtures = Paths.get(args[0]);
    boolean sanitized = Boolean.getBoolean("sp.sanitize");
    start(sanitized);
    loadImage();
    greyFiles();
    templatesAndText();
    decrypt(fixtures);
    puzzle();
    done();
    c.finish();
  }

  private static long vmSizeKb() throws IOException {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmSize:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    return 0;
  }

  private static void start(boolean sanitized) throws IOException {
    c.group("Init");
    c.eq(0, lib.Init(), "first start");
    c.eq(0, lib.Init(), "second start");
    if (!sanitized) {
      // Every start takes a 32 MiB buffer: eight more starts that leaked would add 256 MiB.
      long before = vmSizeKb();
      for (int i = 0; i < 8; ++i) c.eq(0, lib.Init(), "repeated start");
      long grown = vmSizeKb() - before;
      c.isTrue(grown < 96 * 1024, "repeated starts keep one buffer (grew " + grown + " KiB)");
    }
  }

  private static Bitmap photo(int w, int h, Bitmap.Config cfg) {
    Bitmap b = Bitmap.createBitmap(w, h, cfg);
    for (int y = 0; y < h; ++y) for (int x = 0; x < w; ++x) b.setPixel(x, y, 0xFF000000 | (x * 4) << 16 | (y * 5) << 8 | 90);
    return b;
  }

  // Grey files as a host decodes them: the stored values, not lifted by a colour conversion.
  private static void greyFiles() throws IOException {
    c.group("Grey photographs decode to their stored values");
    Path dir = Check.tempDir("sp_grey");
    // Four 8 x 8 blocks of 50, 100, 150 and 200: flat blocks, which JPEG keeps nearly exact.
    BufferedImage grey8 = new BufferedImage(32, 8, BufferedImage.TYPE_BYTE_GRAY);
    BufferedImage grey16 = new BufferedImage(32, 8, BufferedImage.TYPE_USHORT_GRAY);
    ComponentColorModel ga = new ComponentColorModel(ColorSpace.getInstance(ColorSpace.CS_GRAY), true, false,
        Transparency.TRANSLUCENT, DataBuffer.TYPE_BYTE);
    WritableRaster gaRaster = ga.createCompatibleWritableRaster(32, 8);
    BufferedImage greyAlpha = new BufferedImage(ga, gaRaster, false, null);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 32; ++x) {
        int v = 50 + 50 * (x / 8);
        grey8.getRaster().setSample(x, y, 0, v);
        grey16.getRaster().setSample(x, y, 0, v * 257);
        gaRaster.setSample(x, y, 0, v);
        gaRaster.setSample(x, y, 1, 200);
      }
    }
    Object[][] files = {{"grey8.png", grey8, "png", 0}, {"grey16.png", grey16, "png", 0},
                        {"grey_alpha.png", greyAlpha, "png", 0}, {"grey.jpg", grey8, "jpeg", 2}};
    for (Object[] f : files) {
      File file = dir.resolve((String) f[0]).toFile();
      c.isTrue(ImageIO.write((BufferedImage) f[1], (String) f[2], file), f[0] + " written");
      Bitmap b = BitmapFactory.decodeFile(file.getPath());
      int tolerance = (Integer) f[3];
      for (int k = 0; k < 4; ++k) {
        int x = 8 * k + 4, p = b.getPixel(x, 4), v = 50 + 50 * k;
        int r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, bl = p & 0xFF, a = p >>> 24;
        c.isTrue(Math.abs(r - v) <= tolerance && g == r && bl == r,
            f[0] + " pixel " + x + ": grey " + v + " read as " + r + "," + g + "," + bl);
        c.eq(f[1] == greyAlpha ? 200 : 255, a, f[0] + " alpha");
      }
      file.delete();
    }
    dir.toFile().delete();
  }

  private static void loadImage() {
    c.group("LoadImage with faces from the host");
    Bitmap p = photo(64, 48, Bitmap.Config.ARGB_8888);
    int[] n = {2};
    int[] o = {1, 3, 0, 0, 0, 0, 0, 0};
    int[] r = new int[32];
    for (int i = 0; i < 8; ++i) r[i] = 10 + i;
    int[] o0 = o.clone(), r0 = r.clone();
    c.eq(0, lib.LoadImage(p, n, o, r, 0), "result is the unlock result");
    c.eq(2, n[0], "host count kept");
    c.isTrue(Arrays.equals(o, o0) && Arrays.equals(r, r0), "host arrays unchanged");
    c.eq(0, lib.LoadImage(p, null, o, r, 0), "no count array");

    int[] nine = {9};
    c.eq(0, lib.LoadImage(p, nine, o, r, 0), "count above 8");
    c.eq(0, nine[0], "a count above 8 is refused: no faces");

    int[] det = {5};
    c.eq(0, lib.LoadImage(p, det, o, r, 1), "detect flag");
    c.eq(0, det[0], "detection reports the faces it found");

    c.group("LoadImage refuses short arrays without touching them");
    int[] two = {2};
    int[] shortO = {7, 7, 7, 7, 7, 7, 7};
    c.eq(-1, lib.LoadImage(p, two, shortO, r, 0), "7 orientations");
    c.isTrue(two[0] == 2 && shortO[0] == 7, "untouched");
    c.eq(-1, lib.LoadImage(p, two, o, new int[31], 0), "31 rectangle ints");
    c.eq(-1, lib.LoadImage(p, new int[0], o, r, 0), "empty count array");
    c.eq(-1, lib.LoadImage(null, two, o, r, 0), "no bitmap");

    c.group("LoadImage of other bitmaps");
    int[] keep = {2};
    Bitmap rgb565 = photo(8, 8, Bitmap.Config.RGB_565);
    c.eq(0, lib.LoadImage(rgb565, keep, o, r, 0), "RGB_565: the information result");
    c.eq(0, keep[0], "an RGB_565 photo is not loaded: no faces");
    int[] one = {1};
    c.eq(0, lib.LoadImage(photo(1, 8, Bitmap.Config.ARGB_8888), one, o, r, 0), "one pixel wide");
    c.eq(0, one[0], "a photograph that cannot be loaded leaves no faces");
    Bitmap recycled = photo(8, 8, Bitmap.Config.ARGB_8888);
    recycled.recycle();
    c.isTrue(lib.LoadImage(recycled, keep, o, r, 0) < 0, "recycled bitmap: negative information result");

    // With faces known, the outline calls must refuse arrays that are too short.
    int[] faces = {2};
    c.eq(0, lib.LoadImage(p, faces, o, r, 0), "two faces again");
    lib.SetOnline(1);
    int[] cnt = {-9};
    int[] shortPoints = new int[189];
    lib.GetOutLine(0, null, cnt, shortPoints);
    lib.GetOutLine(0, new int[10], cnt, new int[190]);
    lib.GetOutLine(7, null, cnt, new int[190]);
    c.eq(-9, cnt[0], "short outline arrays are left alone");
    lib.SetOutLine(0, 200, new int[10]);
    lib.SetOutLine(0, 95, new int[10]);
    lib.SetOutLine(9, 3, new int[6]);
    lib.GetOutLine(0, null, new int[1], new int[190]);
  }

  private static void writeGreyPng(Path path, int w, int h, int seed) throws IOException {
    Bitmap b = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int v = (x * 16 + y * 3 + seed) & 255;
        b.setPixel(x, y, 0xFF000000 | v << 16 | v << 8 | v);
      }
    }
    try (FileOutputStream out = new FileOutputStream(path.toFile())) {
      c.isTrue(b.compress(CompressFormat.PNG, 100, out), "fixture written");
    }
  }

  private static void templatesAndText() throws IOException {
    c.group("LoadModel reads template files through the host");
    Path root = Check.tempDir("sp_templates");
    Files.createDirectories(root.resolve("Blush"));
    Files.createDirectories(root.resolve("Lipstick"));
    Files.write(root.resolve("Blush/blush1.ini"),
        "KeyPoint (12,40)(64,8)(116,40)\nGrayList \"blush1_a.png\" \"blush1_b.png\"\n".getBytes(StandardCharsets.UTF_8));
    writeGreyPng(root.resolve("Blush/blush1_a.png"), 30, 20, 1);
    writeGreyPng(root.resolve("Blush/blush1_b.png"), 30, 20, 2);
    writeGreyPng(root.resolve("Lipstick/lip1.gry"), 10, 7, 3);
    String dirs = "TemplateRootDir=" + root + "\r\nBlushDir=Blush\r\nLipstickDir=Lipstick\r\n";
    String text = "[Blush]\r\nEnable=1\r\nnIntensity=70\r\nColorNum=1\r\nColor_0=#FF8000\r\nTemplate=blush1.bmp\r\n"
        + "[lipstick]\nEnable=1\nColor=#c00020\nTemplate=lip1.bmp\n[Depoush]\nEnable=1\nnIntensity=35\n"
        + "[DeBlemish]\nEnable=1\nnIntensity=45\n[EyeBrown]\nEnable=1\nnIntensity=12\nColor=#102030\n";
    List<String> seen = Collections.synchronizedList(new ArrayList<>());
    SilkPortraitLib.onFileAccess = seen::add;
    lib.LoadModel(text, dirs);
    for (String f : new String[] {"Blush/blush1.ini", "Blush/blush1_a.png", "Blush/blush1_b.png", "Lipstick/lip1.ini",
             "Lipstick/lip1.gry"}) {
      c.isTrue(seen.contains(root + "/" + f), "read " + f + " (seen " + seen + ")");
    }

    c.group("SaveModel writes what was read, and reads back the same");
    String saved = lib.SaveModel();
    c.isTrue(saved.contains("[Blush]\r\nEnable=1\r\nnIntensity=70\r\nColorNum=1\r\nColor_0=#ff8000\r\nTemplate=blush1.bmp\r\n"),
        "blush section");
    c.isTrue(saved.contains("[Lipstick]\r\nEnable=1\r\nnIntensity=50\r\nColor=#c00020\r\n"), "lipstick section");
    c.isTrue(saved.contains("[Depoush]\r\nEnable=1\r\nnIntensity=50\r\n"), "pouch switch read, its intensity has no key");
    c.isTrue(saved.contains("[DeBlemish]\r\nEnable=1\r\nnIntensity=45\r\n"), "blemish intensity written");
    c.isTrue(saved.startsWith("[ParamType]\r\n") && saved.endsWith("[CheekUp]\r\nEnable=0\r\nnIntensity=50\r\n"),
        "sections in order");
    seen.clear();
    lib.LoadModel(saved, null);
    String again = lib.SaveModel();
    String stockBrow = "Enable=0\r\nnIntensity=5\r\nColor=#917573\r\nTemplate=eyebrown4.bmp\r\nThicknessEnable=1\r\n"
        + "nThicknessIntensity=50\r\n";
    c.isTrue(saved.contains("[EyeBrown]\r\nEnable=1\r\nnIntensity=12\r\nColor=#102030\r\nTemplate=\r\n"
        + "ThicknessEnable=0\r\nnThicknessIntensity=0\r\n" + stockBrow + "[EyeBrighten]"), "eyebrow values, then the stock brow lines");
    c.isTrue(again.contains("[EyeBrown]\r\n" + stockBrow + stockBrow + "[EyeBrighten]"), "a text read back takes the stock brow lines");
    c.eq(saved.substring(0, saved.indexOf("[EyeBrown]")), again.substring(0, again.indexOf("[EyeBrown]")), "round trip up to the brows");
    c.eq(saved.substring(saved.indexOf("[EyeBrighten]")), again.substring(again.indexOf("[EyeBrighten]")), "round trip after the brows");
    lib.LoadModel(again, null);
    c.eq(again, lib.SaveModel(), "a text read back once reads back the same");
    c.isTrue(seen.contains(root + "/Blush/blush1.ini"), "templates reloaded after a reset");

    c.group("Parameter text limits");
    StringBuilder longName = new StringBuilder();
    for (int i = 0; i < 400; ++i) longName.append('n');
    lib.LoadModel("[Iris]\nTemplate=" + longName + "\n[Blush]\nColorNum=9\nTemplate=" + longName.substring(0, 250)
        + ".bmp\n", dirs);
    String s2 = lib.SaveModel();
    c.isTrue(s2.contains("[Iris]\r\nEnable=0\r\nnIntensity=50\r\nColor=#0\r\nTemplate=\r\n"), "over-long name refused");
    c.isTrue(s2.contains("ColorNum=0\r\n"), "colour count above 4 refused");
    lib.LoadModel(null, null);
    c.eq(s2, lib.SaveModel(), "null text changes nothing");
    SilkPortraitLib.onFileAccess = null;
  }

  private static void decrypt(Path fixtures) throws IOException {
    c.group("DecryptData");
    byte[] plain = Files.readAllBytes(fixtures.resolve("scrambled_model.ini"));
    byte[] data = Files.readAllBytes(fixtures.resolve("scrambled_model.zar"));
    byte[] original = data.clone();
    lib.DecryptData(data, data.length);
    c.isTrue(Arrays.equals(plain, Arrays.copyOf(data, data.length - 3)), "restored in place");
    byte[] again = original.clone();
    lib.DecryptData(again, again.length + 1);
    c.isTrue(Arrays.equals(again, original), "a length beyond the array is refused");
    lib.DecryptData(again, 0);
    c.isTrue(Arrays.equals(again, original), "length 0 changes nothing");
    lib.DecryptData(null, 5);
    byte[] tiny = {'Z'};
    lib.DecryptData(tiny, 1);
    c.eq(90, tiny[0], "one byte");
  }

  private static void puzzle() {
    c.group("Getpuzzlevalue");
    int[] pts = new int[190];
    lib.Getpuzzlevalue(20, 40, 200, 100, pts);
    int[] f = SilkPortraitLib.PUZZLE_FACTORS;
    // Points 0, 9 and 94 of the mean face shape, placed in the rectangle.
    float[][] shape = {{0, 0.082511f, 0.301725f}, {9, 0.510659f, 1.038195f}, {94, 0.442989f, 0.74511f}};
    for (float[] s : shape) {
      int i = (int) s[0];
      c.eq(20 + (int) (200f * s[1]), pts[2 * i] / f[i], "x of point " + i);
      c.eq(40 + (int) (100f * s[2]), pts[2 * i + 1] / f[95 + i], "y of point " + i);
    }
    c.eq(36, pts[0] / f[0], "point 0 x");
    c.eq(70, pts[1] / f[0], "point 0 y");
    boolean divisible = true;
    for (int i = 0; i < 95; ++i) divisible &= pts[2 * i] % f[i] == 0 && pts[2 * i + 1] % f[i] == 0;
    c.isTrue(divisible, "every coordinate carries its factor");
    int[] shortPts = new int[189];
    Arrays.fill(shortPts, -7);
    lib.Getpuzzlevalue(0, 0, 100, 100, shortPts);
    c.isTrue(Arrays.stream(shortPts).allMatch(v -> v == -7), "short array untouched");
    lib.Getpuzzlevalue(0, 0, 100, 100, null);
  }

  private static void done() {
    c.group("Done");
    lib.Done();
    lib.Done();
    int[] n = {1};
    int[] o = new int[8];
    int[] r = new int[32];
    lib.LoadImage(photo(8, 8, Bitmap.Config.ARGB_8888), n, o, r, 0);
    c.eq(0, n[0], "no faces without a started library");
    c.eq("", lib.SaveModel(), "no text without a started library");
    lib.LoadModel("[Smile]\nEnable=1\n", null);
    c.eq(0, lib.Init(), "start again after Done");
    int[] m = {1};
    c.eq(0, lib.LoadImage(photo(8, 8, Bitmap.Config.ARGB_8888), m, o, r, 0), "usable again");
    c.eq(1, m[0], "face taken");
    lib.Done();
  }
}
