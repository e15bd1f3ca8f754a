package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.awt.Color;
import java.awt.Graphics2D;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import javax.imageio.ImageIO;

/**
 * Retouches a photograph through the library's native methods, as a host application does:
 *
 * <pre>silkportrait [PHOTO] [--look LOOK.txt] [-o OUT.jpg] [--compare SIDE_BY_SIDE.png]</pre>
 *
 * LOOK may also name a bundled look (looks/NAME.txt).
 *
 * Faces and their 95-point contours come from the library (face detection and the outline
 * search) when it finds them, otherwise from the label file beside the photograph (PHOTO with the
 * extension .json, as in samples/).
 */
public final class SilkPortraitMain {
  private static final int POINTS = 95;

  private static final class Face {
    final int[] rect = new int[4];
    int orient = 1;
    int[] contour; // 2 * 95 values, or null when the library fits it
  }

  private static void usage(String error) {
    if (error != null) System.err.println("silkportrait: " + error);
    System.err.println("usage: silkportrait [PHOTO] [--look LOOK.txt] [-o OUT.jpg] [--compare SIDE_BY_SIDE.png]"
        + " [--templates DIR]");
    System.exit(error == null ? 0 : 2);
  }

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(System.getProperty("sp.root", ".")).toAbsolutePath().normalize();
    Path photoPath = root.resolve("samples/grace_hopper.jpg");
    Path lookPath = root.resolve("looks/default.txt");
    Path templates = root.resolve("templates");
    Path out = null, compare = null;
    for (int i = 0; i < args.length; ++i) {
      String a = args[i];
      boolean hasValue = i + 1 < args.length;
      if (a.equals("-h") || a.equals("--help")) usage(null);
      else if (a.equals("--look") && hasValue) lookPath = Paths.get(args[++i]);
      else if (a.equals("-o") && hasValue) out = Paths.get(args[++i]);
      else if (a.equals("--compare") && hasValue) compare = Paths.get(args[++i]);
      else if (a.equals("--templates") && hasValue) templates = Paths.get(args[++i]);
      else if (a.startsWith("-")) usage("unknown or incomplete option " + a);
      else photoPath = Paths.get(a);
    }
    if (out == null) out = Paths.get(stem(photoPath.getFileName().toString()) + "_silk.jpg");
    if (compare == null) compare = sibling(out, stem(out.getFileName().toString()) + "_before_after.png");
    if (!Files.isRegularFile(photoPath)) usage("no photo at " + photoPath);
    // A bare look name is one of the bundled looks.
    if (!Files.isRegularFile(lookPath) && Files.isRegularFile(root.resolve("looks").resolve(lookPath + ".txt")))
      lookPath = root.resolve("looks").resolve(lookPath + ".txt");
    if (!Files.isRegularFile(lookPath)) usage("no look at " + lookPath);

    Bitmap photo = BitmapFactory.decodeFile(photoPath.toString());
    if (photo == null) usage("cannot read " + photoPath);
    Bitmap before = copy(photo);
    String look = new String(Files.readAllBytes(lookPath), StandardCharsets.UTF_8);

    SilkPortraitLib lib = new SilkPortraitLib();
    if (lib.Init() != 0) {
      System.err.println("silkportrait: the library did not start");
      System.exit(1);
    }
    try {
      List<Face> faces = libraryFaces(lib, photo);
      String source = "the library";
      if (faces.isEmpty()) {
        faces = labelFaces(photoPath);
        source = "the label file " + labelPath(photoPath).getFileName();
      }
      if (faces.isEmpty()) {
        System.err.println("silkportrait: no face found in " + photoPath
            + " (and no label file with faces beside it)");
        System.exit(1);
      }
      if (!source.equals("the library")) handFaces(lib, photo, faces);
      System.out.println(photoPath.getFileName() + ": " + photo.getWidth() + " x " + photo.getHeight() + ", "
          + faces.size() + " face(s) from " + source);

      // The photograph through the library without effects: what its colour round trip alone gives.
      Bitmap plain = copy(photo);
      lib.LoadModel("", directories(templates));
      for (int i = 0; i < faces.size(); ++i) lib.Process(plain, i, null);
      lib.LoadModel(look, directories(templates));
      for (int i = 0; i < faces.size(); ++i) lib.Process(photo, i, null);
      System.out.println("look " + lookPath.getFileName() + ": the effects changed " + changed(plain, photo)
          + " of " + (long) photo.getWidth() * photo.getHeight() + " pixels");
    } finally {
      lib.Done();
    }
    write(toImage(photo), out);
    write(sideBySide(toImage(before), toImage(photo)), compare);
    System.out.println("wrote " + out + " and " + compare);
  }

  // ---- Faces ----

  /** Faces found by the library with their fitted contours; empty when it finds none. */
  private static List<Face> libraryFaces(SilkPortraitLib lib, Bitmap photo) {
    int[] n = {0};
    int[] orients = new int[8];
    int[] rects = new int[32];
    List<Face> faces = new ArrayList<>();
    lib.LoadImage(photo, n, orients, rects, 1);
    // The five-stage search, started from the default outline of each face's box as a host hands
    // it back (the search then starts from the face's feature points).
    lib.SetOnline(1);
    for (int i = 0; i < Math.min(n[0], 8); ++i) {
      int[] count = {0};
      int[] pts = new int[2 * POINTS];
      int[] init = new int[2 * POINTS];
      lib.Getpuzzlevalue(rects[4 * i], rects[4 * i + 1], rects[4 * i + 2] - rects[4 * i] + 1,
          rects[4 * i + 3] - rects[4 * i + 1] + 1, init);
      lib.GetOutLine(i, init, count, pts);
      if (count[0] != POINTS) return new ArrayList<>(); // the outline search is not there or failed
      Face f = new Face();
      System.arraycopy(rects, 4 * i, f.rect, 0, 4);
      f.orient = orients[i];
      faces.add(f);
    }
    return faces;
  }

  private static Path labelPath(Path photo) {
    return sibling(photo, stem(photo.getFileName().toString()) + ".json");
  }

  @SuppressWarnings("unchecked")
  private static List<Face> labelFaces(Path photo) throws IOException {
    List<Face> faces = new ArrayList<>();
    Path labels = labelPath(photo);
    if (!Files.isRegularFile(labels)) return faces;
    Map<String, Object> doc =
        (Map<String, Object>) Json.parse(new String(Files.readAllBytes(labels), StandardCharsets.UTF_8));
    Object list = doc.get("faces");
    if (!(list instanceof List)) return faces;
    for (Object o : (List<Object>) list) {
      if (faces.size() == 8) break;
      Map<String, Object> m = (Map<String, Object>) o;
      List<Object> box = (List<Object>) m.get("box");
      List<Object> contour = (List<Object>) m.get("contour95");
      if (box == null || box.size() != 4 || contour == null || contour.size() != POINTS) continue;
      Face f = new Face();
      for (int k = 0; k < 4; ++k) f.rect[k] = (int) Math.round((Double) box.get(k));
      f.contour = new int[2 * POINTS];
      for (int k = 0; k < POINTS; ++k) {
        List<Object> p = (List<Object>) contour.get(k);
        f.contour[2 * k] = (int) Math.round((Double) p.get(0));
        f.contour[2 * k + 1] = (int) Math.round((Double) p.get(1));
      }
      faces.add(f);
    }
    return faces;
  }

  /** Hands faces and contours from the labels to the library. */
  private static void handFaces(SilkPortraitLib lib, Bitmap photo, List<Face> faces) {
    int[] n = {faces.size()};
    int[] orients = new int[8];
    int[] rects = new int[32];
    for (int i = 0; i < faces.size(); ++i) {
      orients[i] = faces.get(i).orient;
      System.arraycopy(faces.get(i).rect, 0, rects, 4 * i, 4);
    }
    lib.LoadImage(photo, n, orients, rects, 0);
    for (int i = 0; i < faces.size(); ++i) lib.SetOutLine(i, POINTS, faces.get(i).contour);
  }

  private static String directories(Path templates) {
    String[][] dirs = {{"BlushDir", "Blush"}, {"LipstickDir", "Lipstick"}, {"IrisDir", "Iris"},
        {"ContactLensDir", "ContactLens"}, {"EyeLashUpperDir", "EyeLash"}, {"EyeLashLowerDir", "EyeLash"},
        {"EyeLineUpperDir", "EyeLine"}, {"EyeLineLowerDir", "EyeLine"}, {"EyeShadowDir", "EyeShadow"},
        {"EyeBrowDir", "EyeBrow"}};
    StringBuilder b = new StringBuilder("TemplateRootDir=" + templates.toAbsolutePath() + "\n");
    for (String[] d : dirs) b.append(d[0]).append('=').append(d[1]).append('\n');
    return b.toString();
  }

  // ---- Pictures ----

  private static String stem(String name) {
    int dot = name.lastIndexOf('.');
    return dot > 0 ? name.substring(0, dot) : name;
  }

  private static Path sibling(Path p, String name) {
    Path parent = p.toAbsolutePath().getParent();
    return parent == null ? Paths.get(name) : parent.resolve(name);
  }

  private static Bitmap copy(Bitmap b) {
    Bitmap c = Bitmap.createBitmap(b.getWidth(), b.getHeight(), Bitmap.Config.ARGB_8888);
    for (int y = 0; y < b.getHeight(); ++y) for (int x = 0; x < b.getWidth(); ++x) c.setPixel(x, y, b.getPixel(x, y));
    return c;
  }

  private static long changed(Bitmap a, Bitmap b) {
    long n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
      for (int x = 0; x < a.getWidth(); ++x) n += a.getPixel(x, y) != b.getPixel(x, y) ? 1 : 0;
    return n;
  }

  private static BufferedImage toImage(Bitmap b) {
    BufferedImage img = new BufferedImage(b.getWidth(), b.getHeight(), BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < b.getHeight(); ++y) for (int x = 0; x < b.getWidth(); ++x) img.setRGB(x, y, b.getPixel(x, y));
    return img;
  }

  private static BufferedImage sideBySide(BufferedImage before, BufferedImage after) {
    int gap = 8;
    BufferedImage img =
        new BufferedImage(before.getWidth() * 2 + gap, before.getHeight(), BufferedImage.TYPE_INT_RGB);
    Graphics2D g = img.createGraphics();
    g.setColor(Color.WHITE);
    g.fillRect(0, 0, img.getWidth(), img.getHeight());
    g.drawImage(before, 0, 0, null);
    g.drawImage(after, before.getWidth() + gap, 0, null);
    g.dispose();
    return img;
  }

  private static void write(BufferedImage img, Path path) throws IOException {
    String name = path.getFileName().toString().toLowerCase();
    String format = name.endsWith(".png") ? "png" : name.endsWith(".bmp") ? "bmp" : "jpeg";
    Path parent = path.toAbsolutePath().getParent();
    if (parent != null) Files.createDirectories(parent);
    if (!ImageIO.write(img, format, new File(path.toString()))) throw new IOException("cannot write " + path);
  }
}
