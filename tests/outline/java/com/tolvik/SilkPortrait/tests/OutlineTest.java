package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * GetOutLine in both modes on the sample photos, as a host calls it: LoadImage with detection,
 * SetOnline, then in mode 1 the default outline of the face's box (Getpuzzlevalue) as the initial
 * points. The 95 points must lie near the sample's labelled contour: the mean point distance over
 * the inter-ocular distance below the limit given for the photo and mode. Arguments: the samples
 * folder, whether the feature base is part of the library (without it the outline call cannot
 * place a contour and the run exits with 77, reported as skipped), then PHOTO:MODE0:MODE1 limits.
 */
public final class OutlineTest {
  private static int failures;

  public static void main(String[] args) throws Exception {
    if (!Boolean.parseBoolean(args[1])) {
      System.out.println("SKIPPED: the feature base is not part of the library");
      System.exit(77);
    }
    Path samples = Paths.get(args[0]);
    SilkPortraitLib lib = new SilkPortraitLib();
    if (lib.Init() != 0) throw new IllegalStateException("Init failed");
    for (int a = 2; a < args.length; ++a) {
      String[] limits = args[a].split(":");
      String name = limits[0];
      double[] limit = {Double.parseDouble(limits[1]), Double.parseDouble(limits[2])};
      Bitmap photo = BitmapFactory.decodeFile(samples.resolve(name).toString());
      String stem = name.substring(0, name.lastIndexOf('.'));
      double[] truth = contour(samples.resolve(stem + ".json"));
      int[] n = new int[1];
      int[] orients = new int[8];
      int[] rects = new int[32];
      lib.LoadImage(photo, n, orients, rects, 1);
      expect(n[0] >= 1, name + ": a face is found");
      for (int mode = 0; mode <= 1; ++mode) {
        lib.SetOnline(mode);
        double best = Double.MAX_VALUE;
        for (int i = 0; i < Math.min(n[0], 8); ++i) {
          int x = rects[4 * i], y = rects[4 * i + 1];
          int w = rects[4 * i + 2] - x + 1, h = rects[4 * i + 3] - y + 1;
          int[] init = new int[190];
          lib.Getpuzzlevalue(x, y, w, h, init);
          int[] count = {0};
          int[] pts = new int[190];
          lib.GetOutLine(i, mode == 1 ? init : null, count, pts);
          expect(count[0] == 95, name + " mode " + mode + " face " + i + ": 95 points (" + count[0] + ")");
          if (count[0] == 95) best = Math.min(best, nme(pts, truth));
        }
        System.out.printf("%s mode %d: error %.3f of the inter-ocular distance (limit %.2f)%n", name, mode, best,
                          limit[mode]);
        expect(best < limit[mode], name + " mode " + mode + ": the contour lies near the label");
      }
      photo.recycle();
    }
    lib.Done();
    System.out.println(failures == 0 ? "all passed" : failures + " failed");
    System.exit(failures == 0 ? 0 : 1);
  }

  private static double[] contour(Path labels) throws Exception {
    String doc = new String(Files.readAllBytes(labels), StandardCharsets.UTF_8);
    int at = doc.indexOf("\"contour95\"");
    Matcher m = Pattern.compile("-?[0-9]+(\\.[0-9]+)?").matcher(doc.substring(at + 11));
    List<Double> v = new ArrayList<>();
    while (v.size() < 190 && m.find()) v.add(Double.parseDouble(m.group()));
    double[] out = new double[190];
    for (int i = 0; i < 190; ++i) out[i] = v.get(i);
    return out;
  }

  /** Mean point distance over the distance between the two eye centres (points 39-50, 51-62). */
  private static double nme(int[] p, double[] t) {
    double lx = 0, ly = 0, rx = 0, ry = 0;
    for (int k = 0; k < 12; ++k) {
      lx += t[2 * (39 + k)];
      ly += t[2 * (39 + k) + 1];
      rx += t[2 * (51 + k)];
      ry += t[2 * (51 + k) + 1];
    }
    double iod = Math.hypot((lx - rx) / 12, (ly - ry) / 12), sum = 0;
    for (int k = 0; k < 95; ++k) sum += Math.hypot(p[2 * k] - t[2 * k], p[2 * k + 1] - t[2 * k + 1]);
    return sum / 95 / iod;
  }

  private static void expect(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAILED " + what);
    }
  }
}
