package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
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
 * <pre>silkportrait [PHOTO] [--look LOOK.txt] [-o OUT.jpg|OUT.png|OUT.bmp] [--compare SIDE_BY_SIDE.png] [--time] [--keep-going] [--count-changes]</pre>
 *
 * LOOK may also name a bundled look (looks/NAME.txt). --count-changes prints how many of the
 * preview's pixels the look changed beyond the library's colour round trip (the preview goes
 * through the library once more without effects for it, so only a run that asks pays that pass).
 *
 * A photograph whose data ends early or is corrupt (the library's decoder finds it when it reads
 * the file at full size) is reported and nothing is written (status 1); with --keep-going the
 * preview, as the photograph's own decoder made it, is written instead (status 0).
 *
 * Faces and their 95-point contours come from the library (face detection and the outline
 * search) when it finds them, otherwise from the label file beside the photograph (PHOTO with the
 * extension .json, as in samples/).
 *
 * The look is applied to a preview (the photograph itself, or reduced when it is larger than
 * LoadImage takes); the output (JPEG, PNG or BMP by its name) is then written at the photograph's
 * full size by SaveBigImage, which reads the photograph from its file, applies every face's
 * effects there and encodes the result, face by face as a host saves. The before/after picture
 * shows the saved file reduced to the preview's size.
 */
public final class SilkPortraitMain {
  private static final int POINTS = 95;
  /** Pixels LoadImage takes at most (the width rounded down to even, times the height). */
  private static final long MAX_PREVIEW_PIXELS = 5_500_000L;
  /** SaveBigImage's result for a photograph whose data ends early or is corrupt. */
  private static final int DAMAGED_DATA = 0x1006;
  /** Set when the full-size save found the photograph's data damaged. */
  private static boolean damagedPhoto;

  private static final class Face {
    final int[] rect = new int[4];
    int orient = 1;
    int[] contour; // 2 * 95 values, or null when the library fits it
    String look; // this face's own look (a grey face of a colour photo), or null for the photo's
  }

  /** Faces the library found whose contour could not be fitted (left out). */
  private static int unfitted;
  /**
   * The preview of a photo with transparency composed over black (null for an opaque one), searched
   * for faces besides the preview composed over white; and the faces found on it alone.
   */
  private static Bitmap groundBlack;
  private static int fromGroundBlack;

  /** With --time: the time of each step so far (printed on standard error at the end). */
  private static StringBuilder laps;
  private static long lapStart, lapCpu, lapFaults;

  /**
   * Starts the timing (--time): the first step is the start, from the process's start (as the
   * system recorded it, to its clock's tick) to the main class's first line: the JVM's start, and
   * under ./silkportrait also its launcher, which becomes the JVM (the build's check runs in a
   * process of its own and is not counted).
   */
  private static void startLaps() {
    laps = new StringBuilder();
    lapStart = System.nanoTime();
    lapCpu = processCpu();
    lapFaults = processFaults();
    long age = processAge();
    if (age >= 0) laps.append("start ").append(age).append(" ms (cpu ").append(lapCpu / 1_000_000).append(", faults ")
        .append(lapFaults).append(')');
  }

  /** The fields of /proc/self/stat after the command's name (which may hold spaces); null without it. */
  private static String[] procStat() {
    try {
      String stat = new String(Files.readAllBytes(Paths.get("/proc/self/stat")), StandardCharsets.US_ASCII);
      return stat.substring(stat.lastIndexOf(')') + 2).split(" ");
    } catch (IOException | RuntimeException e) {
      return null;
    }
  }

  /**
   * Milliseconds since the process started, to the system clock's tick (10 ms): the time since
   * boot less the process's start since boot. -1 where the system does not tell them.
   */
  private static long processAge() {
    try {
      String[] f = procStat();
      String up = new String(Files.readAllBytes(Paths.get("/proc/uptime")), StandardCharsets.US_ASCII);
      if (f == null) return -1;
      return Math.round(Double.parseDouble(up.split(" ")[0]) * 1000) - Long.parseLong(f[19]) * 10;
    } catch (IOException | RuntimeException e) {
      return -1;
    }
  }

  /** Ends a timed step: its time and the processor time of the whole process (every thread) in it. */
  private static void lap(String step) {
    if (laps == null) return;
    long now = System.nanoTime(), cpu = processCpu(), faults = processFaults();
    laps.append(laps.length() == 0 ? "" : ", ").append(step).append(' ')
        .append((now - lapStart) / 1_000_000).append(" ms (cpu ").append((cpu - lapCpu) / 1_000_000)
        .append(", faults ").append(faults - lapFaults).append(')');
    lapStart = now;
    lapCpu = cpu;
    lapFaults = faults;
  }

  /**
   * The processor time of the whole process so far in nanoseconds, user and system, from the
   * system's accounting (/proc/self/stat, in its clock's ticks of 10 ms): the management beans
   * would cost a tenth of a second at their first use. 0 where the file is not there.
   */
  private static long processCpu() {
    String[] f = procStat();
    try {
      return f == null ? 0 : (Long.parseLong(f[11]) + Long.parseLong(f[12])) * 10_000_000L; // user, system
    } catch (RuntimeException e) {
      return 0;
    }
  }

  /**
   * The page faults the process has taken so far that the system met without reading a file
   * (mostly fresh pages, each cleared by the kernel before its first use); 0 without the file.
   */
  private static long processFaults() {
    String[] f = procStat();
    try {
      return f == null ? 0 : Long.parseLong(f[7]);
    } catch (RuntimeException e) {
      return 0;
    }
  }

  private static void usage(String error) {
    if (error != null) System.err.println("silkportrait: " + error);
    System.err.println("usage: silkportrait [PHOTO] [--look LOOK.txt] [-o OUT.jpg|OUT.png|OUT.bmp]"
        + " [--compare SIDE_BY_SIDE.png]"
        + " [--templates DIR] [--time] [--keep-going] [--count-changes] [--whole-photo-only]"
        + " (a photo whose name begins with - goes last, after --)");
    System.exit(error == null ? 0 : 2);
  }

  /** A destination that cannot be written: the reason, and the status given. */
  private static void cannotWrite(Path p, String why, int status) {
    System.err.println("silkportrait: cannot write " + p + ": " + why);
    System.exit(status);
  }

  /** Whether the two paths name one file (the same path, or links to one file). */
  static boolean samePath(Path a, Path b) {
    Path x = a.toAbsolutePath().normalize(), y = b.toAbsolutePath().normalize();
    try {
      return x.equals(y) || Files.exists(x) && Files.exists(y) && Files.isSameFile(x, y);
    } catch (IOException e) {
      return false;
    }
  }

  /**
   * Why no file can be written at p, or null when one can: a folder stands there, a file stands
   * where one of its folders would be, or the nearest of its folders that exists takes no new
   * entry (read-only, no permission, or a file system that makes none, as /proc). That folder is
   * tried with a file of its own, removed at once; the folders to be made are not made here, so
   * a photo refused later leaves nothing behind.
   */
  static String unwritable(Path p) {
    Path abs = p.toAbsolutePath().normalize();
    if (Files.isDirectory(abs)) return "it is a folder";
    Path dir = abs.getParent();
    while (dir != null && !Files.exists(dir)) dir = dir.getParent();
    if (dir == null) return null;
    if (!Files.isDirectory(dir)) return dir + " is a file, not a folder";
    // A new file made and deleted, named after the clock: Files.createTempFile draws its name from
    // a secure random generator, whose first use loads the security providers and seeds it (about
    // 30 ms of a run's processor time) for a name that only has to be new.
    try {
      final long stamp = System.nanoTime();
      for (int k = 0;; ++k) {
        try {
          Files.delete(Files.createFile(dir.resolve(".silkportrait-" + Long.toHexString(stamp + k) + ".tmp")));
          return null;
        } catch (java.nio.file.FileAlreadyExistsException e) {
          if (k >= 99) throw e;  // a hundred names left behind: the folder is said to take none
        }
      }
    } catch (IOException e) {
      return "its folder " + dir + " takes no new file (" + why(e) + ")";
    }
  }

  /** An input or output failure in words: the system's reason where it gives one. */
  private static String why(IOException e) {
    if (e instanceof java.nio.file.AccessDeniedException) return "permission denied";
    if (e instanceof java.nio.file.NoSuchFileException) return "the system makes no file there";
    if (e instanceof java.nio.file.FileSystemException && ((java.nio.file.FileSystemException) e).getReason() != null)
      return ((java.nio.file.FileSystemException) e).getReason();
    return e.getMessage() != null ? e.getMessage() : e.getClass().getSimpleName();
  }

  /** The names of the looks in ROOT/looks, for --look NAME. */
  private static String bundledLooks(Path root) {
    List<String> names = new ArrayList<>();
    try (java.util.stream.Stream<Path> files = Files.list(root.resolve("looks"))) {
      files.map(f -> f.getFileName().toString()).filter(n -> n.endsWith(".txt")).sorted()
          .forEach(n -> names.add(n.substring(0, n.length() - 4)));
    } catch (IOException | java.io.UncheckedIOException e) {
      return "none found in " + root.resolve("looks");
    }
    return names.isEmpty() ? "none found in " + root.resolve("looks") : String.join(", ", names);
  }

  /** A photo that cannot be read: the reason, nothing written, status 1. */
  private static void refuse(Path photo, String why) {
    System.err.println("silkportrait: cannot read " + photo + ": " + why + "; nothing written");
    System.exit(1);
  }

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(System.getProperty("sp.root", ".")).toAbsolutePath().normalize();
    Path photoPath = root.resolve("samples/grace_hopper.jpg");
    Path lookPath = root.resolve("looks/default.txt");
    Path templates = root.resolve("templates");
    Path out = null, compare = null;
    boolean keepGoing = false, countChanges = false, photoGiven = false, optionsEnded = false;
    for (int i = 0; i < args.length; ++i) {
      String a = args[i];
      boolean hasValue = i + 1 < args.length;
      // After "--" every word is a photo's name, one that begins with "-" too.
      if (optionsEnded || !a.startsWith("-")) {
        if (photoGiven)
          // A second photo used to replace the first without a word: only the last one was retouched.
          usage("one photo at a time (" + photoPath + " and " + a + " given); the engines' tools in"
              + " build-release/bin take many");
        photoPath = Paths.get(a);
        photoGiven = true;
      } else if (a.equals("--")) optionsEnded = true;
      else if (a.equals("-h") || a.equals("--help")) usage(null);
      else if (a.equals("--keep-going")) keepGoing = true;
      else if (a.equals("--whole-photo-only")) Windows.smallFaceWindows = false;
      else if (a.equals("--count-changes")) countChanges = true;
      else if (a.equals("--look") && hasValue) lookPath = Paths.get(args[++i]);
      else if (a.equals("-o") && hasValue) out = Paths.get(args[++i]);
      else if (a.equals("--compare") && hasValue) compare = Paths.get(args[++i]);
      else if (a.equals("--templates") && hasValue) templates = Paths.get(args[++i]);
      else if (a.equals("--time")) startLaps();
      else usage("unknown or incomplete option " + a);
    }
    if (out == null) out = Paths.get(stem(photoPath.getFileName().toString()) + "_silk.jpg");
    if (outputFormat(out).isEmpty())
      usage("the output " + out + " is written as JPEG (.jpg, .jpeg), PNG (.png) or BMP (.bmp): name it so");
    if (compare == null) compare = sibling(out, stem(out.getFileName().toString()) + "_before_after.png");
    if (Files.isDirectory(photoPath)) usage(photoPath + " is a folder, not a photo");
    if (!Files.isRegularFile(photoPath)) usage("no photo at " + photoPath);
    // Where the output and the picture go is checked before any work: the run used to find out
    // only at the end, after the retouch (a Java stack trace; a folder named as the output, when
    // empty, deleted and the preview written in its place).
    if (samePath(compare, out) || samePath(compare, photoPath))
      cannotWrite(compare, "it is also the " + (samePath(compare, out) ? "output" : "photo") + "; name the"
          + " before/after picture with --compare", 2);
    for (Path p : new Path[] {out, compare}) {
      String why = unwritable(p);
      if (why != null) cannotWrite(p, why, 2);
    }
    // A bare look name is one of the bundled looks.
    if (!Files.isRegularFile(lookPath) && Files.isRegularFile(root.resolve("looks").resolve(lookPath + ".txt")))
      lookPath = root.resolve("looks").resolve(lookPath + ".txt");
    if (!Files.isRegularFile(lookPath)) usage("no look at " + lookPath + " (the bundled looks: " + bundledLooks(root) + ")");
    // The look is checked before any work. A picture named in its place (the photo and the look
    // swapped) or a misspelt section did nothing, and the photo was saved unretouched, status 0.
    byte[] lookBytes = Files.readAllBytes(lookPath);
    String notLook = LookText.notText(lookBytes);
    if (notLook != null) usage(lookPath + " is not a look: " + notLook);
    String lookText = new String(lookBytes, StandardCharsets.UTF_8);
    List<String> unknownSections = LookText.unknownSections(lookText);
    if (!unknownSections.isEmpty())
      System.err.println("silkportrait: the look " + lookPath.getFileName() + " has sections the library does not know,"
          + " which do nothing: [" + String.join("], [", unknownSections) + "] (it knows " + String.join(", ",
          LookText.SECTIONS) + ", in any case)");
    if (!lookText.isBlank() && !LookText.namesAnySection(lookText))
      System.err.println("silkportrait: the look " + lookPath.getFileName() + " names no section the library knows:"
          + " the photo is saved without effects");

    // The file's own size, and the quarter turn its orientation tag asks for to stand upright.
    BitmapFactory.Options bounds = new BitmapFactory.Options();
    bounds.inJustDecodeBounds = true;
    BitmapFactory.decodeFile(photoPath.toString(), bounds);
    if (bounds.outWidth <= 0 || bounds.outHeight <= 0) {
      String kind = Files.size(photoPath) == 0 ? null : PictureKind.unread(photoPath);
      String masks = bmpMasksSplit(photoPath);
      refuse(photoPath, Files.size(photoPath) == 0 ? "the file is empty" : kind != null ? "it is " + kind
          + ", which neither the library's decoder nor the host's reads: save it as JPEG or PNG first"
          : masks != null ? masks : "it is not a JPEG, PNG or BMP picture, or it is cut short or damaged before its pixels");
    }
    final int fileW = bounds.outWidth, fileH = bounds.outHeight;
    final int tag = Orientation.tag(photoPath);
    // A camera that wrote the tag knew which way was up: turned as it asks, the photo shows its
    // people upright (the windows for small faces search that rotation alone).
    Windows.uprightByTag = tag != 0;
    final boolean mirror = tag == 2 || tag == 4 || tag == 5 || tag == 7;
    final int turn = Orientation.turn(tag);
    final int fullW = turn % 180 == 0 ? fileW : fileH, fullH = turn % 180 == 0 ? fileH : fileW;
    // A JPEG or PNG whose bytes cannot hold the pixels its header gives (a damaged size: the
    // sample portrait's 88 KB saying 20000 x 20000, a PNG of 67 bytes saying 1 x 2^29) is refused
    // before any decode. Beyond the library's decoder, javax.imageio decoded such a JPEG's frame
    // whole, grey past its data, and the run took more than a minute of processor time and 4 GB
    // to say "no face found"; such a PNG, reduced for its preview, took both decoders 13 s and
    // 600 MB to find it cut short.
    final String unheld = dataUnheld(photoPath);
    if (unheld != null) refuse(photoPath, unheld);
    // The preview: the photograph reduced while it is decoded, by the smallest whole factor that
    // LoadImage takes, its sides as the decoder makes them (1/reduce of the file's, at least one
    // pixel). A side of one pixel counts its pixels: LoadImage's count, the width's even part, was
    // 0 for a photo 1 pixel wide, which was then never reduced (a PNG of 1 x 2^29 pixels asked
    // for a bitmap of 2 GiB, and the command ended in a Java trace).
    int reduce = 1;
    for (;; ++reduce) {
      final long pw = Math.max(1, fileW / reduce), ph = Math.max(1, fileH / reduce);
      if (Math.max(1, pw & ~1) * ph <= MAX_PREVIEW_PIXELS) break;
    }
    BitmapFactory.Options sampled = new BitmapFactory.Options();
    sampled.inSampleSize = reduce;
    Bitmap photo = null;
    try {
      photo = BitmapFactory.decodeFile(photoPath.toString(), sampled);
    } catch (OutOfMemoryError e) {
      // A decoder that holds the whole picture before reducing it (javax.imageio, for the files the
      // library's decoder does not take) asks for what its header gives: a damaged one can give
      // more than any heap holds. As on a phone, that is an error the app must answer.
      refuse(photoPath, "its pixels cannot be decoded: its header gives " + fileW + " x " + fileH + " pixels, more"
          + " than the host's decoder can hold in memory (the header is damaged, or the picture too large)");
    }
    if (photo == null) {
      // A JPEG of a coding that neither decoder takes is no damaged file: say which it is.
      String kind = isJpeg(photoPath) ? jpegCodingNoneTakes(photoPath) : null;
      String masks = bmpMasksSplit(photoPath);
      refuse(photoPath, kind != null ? "it is a JPEG with " + kind + ", which neither the library's decoder nor the"
          + " host's takes" : masks != null ? masks : "its pixels cannot be decoded: the file is cut short or damaged");
    }
    final int filePreviewW = photo.getWidth(), filePreviewH = photo.getHeight();
    if (mirror) photo = mirrored(photo);
    if (turn != 0) photo = turned(photo, turn);
    // A photograph with transparency (a PNG's alpha or colour key, a GIF's, a TIFF's) is saved
    // composed over white: the faces are searched, and the look's colours judged, on what it
    // shows, not on the colours its transparent pixels keep (the hidden faces of a transparent
    // part got blush drawn on white). The save reads a BMP's colours without its alpha field, as
    // the preview then does.
    // A cut-out (a figure on a transparent ground, as matting and background-removal tools write
    // it) is searched over black as well: over white, the hair and the face's sides against the
    // white ground hide a face of moderate size from the detector, which finds it on the figure
    // against black, what such a file holds under its ground. Black keeps hidden what the
    // transparent pixels hold, as white does.
    groundBlack = photo.hasAlpha() && !isBmp(photoPath) ? overBlack(photo) : null;
    final boolean shows = !photo.hasAlpha() || isBmp(photoPath) || overWhite(photo);
    // The photograph as loaded, for the before/after picture: the preview's bitmap itself while no
    // effect has run on it.
    Bitmap before = photo;
    String look = lookText;
    // A toned print (sepia, a cyanotype) is as black and white as a grey one: it has a single hue,
    // and a pink blush or a coloured iris looks painted on it. Its tone is left as it is.
    // The three tests at once, on the sampled pixels read a band at a time.
    final int judged = Monochrome.judge(photo);
    final boolean grey = (judged & Monochrome.GREY) != 0;
    final boolean monochrome = grey || (judged & Monochrome.TONED) != 0;
    final boolean tooDark = grey && (judged & Monochrome.DARK) != 0;
    // Said once faces are found (a photo without one is not retouched at all).
    String monochromeNote = null;
    if (monochrome) {
      List<String> leftOut = new ArrayList<>();
      look = Monochrome.withoutColours(look, leftOut);
      // A photo that dark shows no colour whether it was taken in colour or not: not called black and white.
      final String what = tooDark ? " shows no colour (it is too dark for its colours to show,"
          + " or black and white: 99 in 100 of its pixels are darker than level " + Monochrome.DARK_LUMA + ")"
          : " is black and white" + (grey ? "" : " (toned: one hue throughout)");
      if (!leftOut.isEmpty())
        monochromeNote = "silkportrait: " + photoPath.getFileName() + what
            + ": left out of the look, as its colours would look painted on: " + String.join(", ", leftOut);
    }
    lap("reading the photo");

    SilkPortraitLib lib = new SilkPortraitLib();
    if (lib.Init() != 0) {
      System.err.println("silkportrait: the library did not start");
      System.exit(1);
    }
    boolean fullSize = false, previewDone = false;
    try {
      List<Face> faces = libraryFaces(lib, photo);
      String source = "the library";
      // Label files hold the file's own coordinates: they serve photographs stored upright.
      if (faces.isEmpty() && turn == 0) {
        faces = labelFaces(photoPath, (double) photo.getWidth() / fullW);
        source = "the label file " + labelPath(photoPath).getFileName();
      }
      if (faces.isEmpty()) {
        // A JPEG cut short decodes with grey below the cut: say so rather than leave the user
        // looking for a face that is not in the file.
        boolean cut = isJpeg(photoPath) && !jpegComplete(photoPath);
        // Damaged coded data (a bit changed, a frame header whose size is not the data's) decodes
        // to stripes and smears the detector finds nothing in: say so, as for a cut file.
        String corrupt = cut || !isJpeg(photoPath) ? null : jpegCorruption(photoPath);
        System.err.println("silkportrait: no face found in " + photoPath
            + " (and no label file with faces beside it)" + (unfitted > 0 ? "; the library found " + unfitted
            + " face(s), but no contour could be fitted to any" : "") + (cut ? "; its JPEG data ends before its end marker:"
            + " the file is cut short, and the preview grey below the cut" : "") + (corrupt != null ? "; its JPEG data"
            + " is damaged (the host's decoder reports \"" + corrupt + "\"): the preview is what the decoder made of it"
            : "") + (shows ? "" : "; every pixel of it is transparent: it shows nothing but white"));
        System.exit(1);
      }
      if (monochromeNote != null) System.err.println(monochromeNote);
      else if (!monochrome) greyFaces(photo, faces, look, photoPath);
      darkFaces(photo, faces, look, photoPath);
      if (!source.equals("the library")) handFaces(lib, photo, faces);
      lap(source.equals("the library") ? "contours" : "faces from the labels");
      System.out.println(photoPath.getFileName() + ": " + photo.getWidth() + " x " + photo.getHeight() + ", "
          + faces.size() + " face(s) from " + source + (fromGroundBlack > 0 ? " (" + fromGroundBlack + " of them found"
          + " with its transparent ground taken as black)" : "") + (mirror ? ", mirrored" + (turn != 0 ? " and turned by " + turn
          + " degrees" : "") + " as its orientation tag asks" : turn != 0 ? ", turned by " + turn
          + " degrees as its orientation tag asks" : ""));

      // The look on the preview is what the output is when the full-size save cannot write it;
      // otherwise nothing shows it (the before/after picture shows the saved file, and the save
      // applies the look to the photograph itself, whatever ran on the preview before), so it runs
      // first only when the pixels it changes are to be counted, and else only after a failed save.
      if (countChanges) {
        // The photograph through the library without effects, what its colour round trip alone
        // gives, to count the pixels the look itself changed.
        before = photo.copy(Bitmap.Config.ARGB_8888, true);
        Bitmap plain = before.copy(Bitmap.Config.ARGB_8888, true);
        lib.LoadModel("", directories(templates));
        effects(lib, plain, before, faces, null);
        lib.LoadModel(look, directories(templates));
        effects(lib, photo, before, faces, look);
        previewDone = true;
        System.out.println("look " + lookPath.getFileName() + ": the effects changed " + changed(plain, photo)
            + " of " + (long) photo.getWidth() * photo.getHeight() + " pixels");
        lap("effects on the preview");
      }
      fullSize = saveFullSize(lib, photoPath, fileW, fileH, mirror, fullW, fullH, photo, turn, filePreviewW,
          filePreviewH, faces, look, directories(templates), out);
      if (!fullSize && !previewDone && (!damagedPhoto || keepGoing)) {
        before = photo.copy(Bitmap.Config.ARGB_8888, true);
        lib.LoadModel(look, directories(templates));
        effects(lib, photo, before, faces, look);
        previewDone = true;
        lap("effects on the preview");
      }
    } finally {
      lib.Done();
    }
    if (damagedPhoto && !keepGoing) {
      System.err.println("silkportrait: nothing written for " + photoPath + ", whose data ends early or is corrupt;"
          + " --keep-going writes the preview its own decoder made instead");
      System.exit(1);
    }
    if (damagedPhoto)
      System.err.println("silkportrait: " + photoPath + "'s data ends early or is corrupt; writing the preview its own"
          + " decoder made, as --keep-going asks");
    try {
      if (!fullSize) write(photo, out);
    } catch (IOException e) {
      cannotWrite(out, why(e), 1);
    }
    // The picture shows what the user gets: the saved file itself, reduced to the preview's size
    // while it is decoded, as the photograph was.
    Bitmap after = photo;
    if (fullSize) {
      BitmapFactory.Options back = new BitmapFactory.Options();
      back.inSampleSize = reduce;
      // Decoded into the preview's bitmap when the look ran on it (done with once the full-size
      // save has run): no new one. Otherwise that bitmap is the picture's before.
      if (previewDone && photo.getWidth() == fullW / reduce && photo.getHeight() == fullH / reduce)
        back.inBitmap = photo;
      after = BitmapFactory.decodeFile(out.toString(), back);
      if (after == null) throw new IOException("cannot read back " + out);
      lap("the saved file read back");
    }
    try {
      writeSideBySide(before, after, compare);
    } catch (IOException e) {
      cannotWrite(compare, why(e), 1);
    }
    lap("before/after picture");
    System.out.println("wrote " + out + (fullSize ? " (full size " + fullW + " x " + fullH + ", through SaveBigImage)"
        : " (the preview)") + " and " + compare);
    if (laps != null) {
      System.err.println("silkportrait: time: " + laps + "; from the process's start " + processAge() + " ms (cpu "
          + processCpu() / 1_000_000 + ")");
    }
  }

  /**
   * Writes the output at the photograph's full size through SaveBigImage (see saveFaces). The
   * library reads the photograph's own file, except where it cannot show it as it should be
   * shown: a JPEG or a PNG that its orientation tag mirrors (2, 4, 5, 7: the library turns but
   * does not mirror), or a JPEG of a kind the library's decoder does not take (CMYK, YCCK,
   * arithmetic coding: result 3). There the host decodes the file itself, as a phone's host decodes what
   * its platform reads, and hands the library that decode, mirrored as the tag asks, as a
   * lossless 24-bit BMP beside the output (removed after the save); the library turns it as it
   * turns the file. A JPEG whose coded data ends before its end marker is then refused as
   * damaged: the host's decoder would fill the rest with grey without a word. A picture of a
   * format the library's codecs do not read but the host's decoder does (TIFF, GIF) takes the
   * same way, rather than leave the user its preview, reduced when the photo is larger than the
   * preview. False when the save refuses (the message says why).
   */
  private static boolean saveFullSize(SilkPortraitLib lib, Path photoPath, int fileW, int fileH, boolean mirror,
      int fullW, int fullH, Bitmap preview, int turn, int filePw, int filePh, List<Face> faces, String look,
      String dirs, Path out) throws IOException {
    byte[] head = new byte[2];
    try (java.io.InputStream in = Files.newInputStream(photoPath)) {
      if (in.read(head) != 2) return false;
    }
    int type = (head[0] & 255) == 0xFF && (head[1] & 255) == 0xD8 ? 1 : (head[0] & 255) == 0x89 ? 2
        : head[0] == 'B' && head[1] == 'M' ? 3 : 0;
    Path parent = out.toAbsolutePath().getParent();
    if (parent != null) Files.createDirectories(parent);
    int r = mirror || type == 0 ? UNSUPPORTED : saveFaces(lib, photoPath, type, fullW, fullH, preview, turn, filePw,
        filePh, faces, look, dirs, out);
    if (r == UNSUPPORTED && (type == 1 || type == 0 || mirror)) {
      if (type == 0)
        System.err.println("silkportrait: the library's codecs do not read " + photoPath.getFileName() + "'s format;"
            + " saving the full size from the host's own decode of it");
      else if (!mirror)
        System.err.println("silkportrait: the library's decoder does not take " + ((long) fileW * fileH
            > LIBRARY_JPEG_MAX_PIXELS ? "JPEGs of more than " + LIBRARY_JPEG_MAX_PIXELS + " pixels (2^27), and "
            + photoPath.getFileName() + " has " + fileW + " x " + fileH : "this kind of JPEG") + "; saving the full size"
            + " from the host's own decode of " + photoPath.getFileName() + " instead");
      Path decoded = sibling(out, out.getFileName() + ".source.bmp");
      try {
        String why = hostDecode(photoPath, fileW, fileH, mirror, decoded);
        if (why == null) {
          r = saveFaces(lib, decoded, 3, fullW, fullH, preview, turn, filePw, filePh, faces, look, dirs, out);
        } else if (why.equals(ENDS_EARLY)) {
          damagedPhoto = true;
          System.err.println("silkportrait: the JPEG data of " + photoPath + " ends before its end marker");
          return false;
        } else {
          System.err.println("silkportrait: " + why + "; writing the preview instead");
          return false;
        }
      } finally {
        Files.deleteIfExists(decoded);
      }
    }
    if (r != 0) {
      // Past the first face the source is the library's own output: only the first reads the photograph.
      damagedPhoto = r == DAMAGED_DATA && failedFace == 0;
      System.err.println("silkportrait: the full-size save of face " + failedFace + " failed with result " + r + " ("
          + saveResult(r) + "; the library's log line above names the step that failed)"
          + (damagedPhoto ? "" : "; writing the preview instead"));
      return false;
    }
    return true;
  }

  /** The face whose save failed (saveFaces). */
  private static int failedFace;
  /** SaveBigImage's result for a kind of picture the library's codecs do not handle. */
  private static final int UNSUPPORTED = 3;
  /** hostDecode's answer for a JPEG whose coded data ends before its end marker. */
  private static final String ENDS_EARLY = "ends early";
  /**
   * The most pixels of a JPEG's frame that the library's decoder takes (2^27); it refuses a larger
   * one as a kind it does not take (result 3), and the save goes to the host's decoder.
   */
  private static final long LIBRARY_JPEG_MAX_PIXELS = 1L << 27;
  /** The most pixels the host decodes itself for the full-size save (four bytes each, twice). */
  private static final long MAX_HOST_DECODE_PIXELS = 50_000_000L;

  /**
   * The photograph decoded by the host at its full size (w x h), composed over white, mirrored
   * left to right when asked, written to `to` as a 24-bit BMP (bottom-up rows, the library's BMP
   * decoder reads it back exactly). Null when written; otherwise why not (ENDS_EARLY for a JPEG
   * cut short).
   */
  private static String hostDecode(Path photo, int w, int h, boolean mirror, Path to) throws IOException {
    if (isJpeg(photo) && !jpegComplete(photo)) return ENDS_EARLY;
    if ((long) w * h > MAX_HOST_DECODE_PIXELS)
      return "the host decodes at most " + MAX_HOST_DECODE_PIXELS + " pixels itself, and " + photo.getFileName()
          + " has " + (long) w * h;
    Bitmap full = BitmapFactory.decodeFile(photo.toString());
    if (full == null || full.getWidth() != w || full.getHeight() != h)
      return "the host's decoder cannot read " + photo.getFileName() + " at its full size either";
    // Transparency over white, as the library's own load of a PNG gives it (a GIF's transparent
    // colour, a TIFF's alpha).
    if (full.hasAlpha()) overWhite(full);
    int pad = (4 - 3 * w % 4) % 4;
    long image = (3L * w + pad) * h;
    java.nio.ByteBuffer header = java.nio.ByteBuffer.allocate(54).order(java.nio.ByteOrder.LITTLE_ENDIAN);
    header.put((byte) 'B').put((byte) 'M').putInt((int) (54 + image)).putInt(0).putInt(54);
    header.putInt(40).putInt(w).putInt(h).putShort((short) 1).putShort((short) 24).putInt(0).putInt((int) image)
        .putInt(2835).putInt(2835).putInt(0).putInt(0);
    int[] row = new int[w];
    byte[] bytes = new byte[3 * w + pad];
    try (java.io.OutputStream os = new java.io.BufferedOutputStream(Files.newOutputStream(to), 1 << 16)) {
      os.write(header.array());
      for (int y = h - 1; y >= 0; --y) {
        full.getPixels(row, 0, w, 0, y, w, 1);
        for (int x = 0; x < w; ++x) {
          int v = row[mirror ? w - 1 - x : x];
          bytes[3 * x] = (byte) v;
          bytes[3 * x + 1] = (byte) (v >> 8);
          bytes[3 * x + 2] = (byte) (v >> 16);
        }
        os.write(bytes);
      }
    }
    full.recycle();
    return null;
  }

  /** Whether the file starts as a BMP does. */
  private static boolean isBmp(Path photo) throws IOException {
    try (java.io.InputStream in = Files.newInputStream(photo)) {
      return in.read() == 'B' && in.read() == 'M';
    }
  }

  /** Whether the file starts as a JPEG does. */
  private static boolean isJpeg(Path photo) throws IOException {
    try (java.io.InputStream in = Files.newInputStream(photo)) {
      return in.read() == 0xFF && in.read() == 0xD8;
    }
  }

  /**
   * The coding of a JPEG's frame header when it is one that neither the library's decoder nor the
   * host's takes (samples of other than 8 bits, lossless or hierarchical coding), in words; null
   * for any other, or when no frame header comes before the first scan.
   */
  static String jpegCodingNoneTakes(Path photo) throws IOException {
    int[] f = jpegFrame(photo);
    if (f == null) return null;
    int m = f[0];
    if ((m & 3) == 3) return "lossless coding";
    if (m == 0xC5 || m == 0xC6 || m == 0xCD || m == 0xCE) return "hierarchical coding";
    return f[1] != 8 ? f[1] + "-bit samples" : null;
  }

  /**
   * The first frame header of a JPEG, its segments walked from the start marker up to the first
   * scan (only their headers read: an editor's colour profile of hundreds of kilobytes is passed
   * over): {marker, sample precision, height, width, then each component's sampling factors
   * (horizontal times 16 plus vertical)}, or {marker, precision} alone when the file ends inside
   * the header. Null when the file is no JPEG or no frame header comes before a scan or the end.
   */
  static int[] jpegFrame(Path photo) throws IOException {
    try (java.io.InputStream in = new java.io.BufferedInputStream(Files.newInputStream(photo), 1 << 12)) {
      if (in.read() != 0xFF || in.read() != 0xD8) return null;
      for (int b = in.read();; b = in.read()) {
        if (b != 0xFF) return null;
        int m = in.read();
        while (m == 0xFF) m = in.read(); // fill bytes
        if (m < 0 || m == 0xDA || m == 0xD9) return null;
        int len = in.read() << 8 | in.read();
        if (len < 2) return null;
        boolean frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (!frame) {
          in.skipNBytes(len - 2);
          continue;
        }
        int precision = in.read();
        if (precision < 0) return null;
        byte[] rest = new byte[Math.max(0, len - 3)];
        int got = in.readNBytes(rest, 0, rest.length);
        if (got < 5 || got < 5 + 3 * (rest[4] & 255)) return new int[] {m, precision};
        int[] f = new int[4 + (rest[4] & 255)];
        f[0] = m;
        f[1] = precision;
        f[2] = (rest[0] & 255) << 8 | rest[1] & 255;
        f[3] = (rest[2] & 255) << 8 | rest[3] & 255;
        for (int c = 0; c < f.length - 4; ++c) f[4 + c] = rest[5 + 3 * c + 1] & 255;
        return f;
      }
    } catch (java.io.EOFException e) {
      return null;
    }
  }

  /**
   * Why a JPEG's or a PNG's pixels cannot be in its file, or null: the least number of bytes that
   * can code the size its header gives, against the file's size. Huffman-coded JPEG data
   * (baseline, extended or progressive) gives every 8 x 8 block of every component a code of a
   * bit at least for its mean, in the first scan that holds it (arithmetic coding can code less,
   * and is not judged); deflate, under a PNG's samples, codes 258 bytes in 2 bits at best.
   */
  static String dataUnheld(Path photo) throws IOException {
    final long bytes = Files.size(photo);
    byte[] head = new byte[26];
    try (java.io.InputStream in = Files.newInputStream(photo)) {
      if (in.readNBytes(head, 0, head.length) < head.length) head = null;
    }
    final java.nio.ByteBuffer b = head == null ? null : java.nio.ByteBuffer.wrap(head);
    if (b != null && b.getLong(0) == 0x89504E470D0A1A0AL && b.getInt(12) == 0x49484452) { // the IHDR chunk
      final long w = b.getInt(16) & 0xFFFFFFFFL, h = b.getInt(20) & 0xFFFFFFFFL;
      final int depth = head[24], type = head[25];
      final int channels = type == 0 || type == 3 ? 1 : type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 0;
      // Up to 2^31 - 1 a side: the samples' size is held in a double's 53 bits to within a byte in 2^21.
      final double samples = (double) w * h * depth * channels / 8, least = samples / 1032;
      if (w == 0 || h == 0 || channels == 0 || Integer.bitCount(depth) != 1 || depth > 16 || bytes >= least) return null;
      return unheld(w, h, bytes, String.format("their %.0f bytes of samples take %.0f bytes at least, compressed",
          Math.ceil(samples), Math.ceil(least)));
    }
    final int[] f = jpegFrame(photo);
    if (f == null || f[0] > 0xC2 || f.length < 5 || f[2] <= 0 || f[3] <= 0) return null;
    int hmax = 1, vmax = 1;
    for (int c = 4; c < f.length && f.length > 5; ++c) {
      hmax = Math.max(hmax, f[c] >> 4);
      vmax = Math.max(vmax, f[c] & 15);
    }
    long blocks = 0;
    for (int c = 4; c < f.length; ++c) {
      // A single component is coded in blocks of its own, whatever factors it states.
      final int h = f.length > 5 ? Math.max(1, f[c] >> 4) : 1, v = f.length > 5 ? Math.max(1, f[c] & 15) : 1;
      final long cw = ((long) f[3] * h + hmax - 1) / hmax, ch = ((long) f[2] * v + vmax - 1) / vmax;
      blocks = Math.max(blocks, (cw + 7) / 8 * ((ch + 7) / 8));
    }
    final long least = (blocks + 7) / 8;
    return bytes >= least ? null : unheld(f[3], f[2], bytes, "each of its " + blocks + " blocks of 8 x 8 pixels takes a"
        + " bit at least: " + least + " bytes");
  }

  /** dataUnheld's reason. */
  private static String unheld(long w, long h, long bytes, String least) {
    return "its header gives " + w + " x " + h + " pixels, which its " + bytes + " bytes cannot hold (" + least + "): the"
        + " header is damaged or the file cut short";
  }

  /**
   * Why neither the library's decoder nor the host's reads a BMP whose bit fields are masks split
   * in runs of bits (as the format has them, each field is one run; the library's decoder refuses
   * any other, as the host's does), in words; null for any other file. Such a file was said to be
   * "not a JPEG, PNG or BMP picture, or cut short or damaged", and sp-codec read it, squeezing
   * each mask's bits together.
   */
  static String bmpMasksSplit(Path photo) throws IOException {
    byte[] h = new byte[66];
    int n = 0;
    try (java.io.InputStream in = Files.newInputStream(photo)) {
      for (int r; n < h.length && (r = in.read(h, n, h.length - n)) > 0;) n += r;
    }
    java.nio.ByteBuffer b = java.nio.ByteBuffer.wrap(h).order(java.nio.ByteOrder.LITTLE_ENDIAN);
    int header = b.getInt(14);
    if (n < h.length || h[0] != 'B' || h[1] != 'M' || b.getInt(30) != 3
        || (header != 40 && header != 56 && header != 108 && header != 124))
      return null;
    // After a 40-byte header or inside a longer one, the masks start 54 bytes into the file.
    int red = b.getInt(54), green = b.getInt(58), blue = b.getInt(62);
    if (oneRun(red) && oneRun(green) && oneRun(blue)) return null;
    return String.format("it is a BMP whose bit-field masks are not each one run of bits (red 0x%X, green 0x%X, blue"
        + " 0x%X), which neither the library's decoder nor the host's reads", red, green, blue);
  }

  /** Whether the mask's set bits are one run (or none). */
  private static boolean oneRun(int mask) {
    int run = mask == 0 ? 0 : mask >>> Integer.numberOfTrailingZeros(mask);
    return (run & (run + 1)) == 0;
  }

  /**
   * The warnings of the host's JPEG decoder (javax.imageio) on PHOTO's coded data ("Corrupt JPEG
   * data: ..."), joined by "; ", or null when it reads the photo without one (or cannot read it
   * at all). One more decode of the photo: asked only when no face was found.
   */
  static String jpegCorruption(Path photo) {
    List<String> warnings = new ArrayList<>();
    try (javax.imageio.stream.ImageInputStream in = ImageIO.createImageInputStream(photo.toFile())) {
      java.util.Iterator<javax.imageio.ImageReader> readers = in == null ? null : ImageIO.getImageReaders(in);
      if (readers == null || !readers.hasNext()) return null;
      javax.imageio.ImageReader r = readers.next();
      try {
        r.addIIOReadWarningListener((source, warning) -> {
          if (warning.startsWith("Corrupt JPEG data") && !warnings.contains(warning)) warnings.add(warning);
        });
        r.setInput(in);
        r.read(0);
      } finally {
        r.dispose();
      }
    } catch (IOException | RuntimeException e) {
      // Unreadable here: the photo was read for its preview, so no more is known.
    }
    return warnings.isEmpty() ? null : String.join("; ", warnings);
  }

  /**
   * Whether a JPEG reaches its end marker, its segments and scans read from its start marker as a
   * decoder reads them (each scan's coded data up to the first marker that is neither a restart
   * nor a stuffed zero), as the library's save checks it. Bytes after the marker (a camera's
   * trailer, a video, a second picture, whole or cut) do not matter: the last 0xFF 0xDA pair of
   * the file, taken for its last scan before, often lay in them, and a whole photograph was
   * refused as cut short.
   */
  static boolean jpegComplete(Path photo) throws IOException {
    byte[] d = Files.readAllBytes(photo);
    int n = d.length;
    if (n < 4 || (d[0] & 255) != 0xFF || (d[1] & 255) != 0xD8) return false;
    boolean scanned = false;
    for (int i = 2; i + 1 < n;) {
      if ((d[i] & 255) != 0xFF) {
        ++i; // stray bytes between segments, skipped as decoders skip them
        continue;
      }
      int m = d[i + 1] & 255;
      if (m == 0xD9) return scanned; // no scan: no pixels at all
      if (m == 0xFF) {
        ++i; // fill byte
        continue;
      }
      if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
        i += 2; // markers without a length
        continue;
      }
      if (i + 3 >= n) return false;
      int len = ((d[i + 2] & 255) << 8) | (d[i + 3] & 255);
      if (len < 2) return false;
      i += 2 + len;
      if (m != 0xDA) continue;
      scanned = true;
      for (; i + 1 < n; ++i) {
        int next = d[i + 1] & 255;
        if ((d[i] & 255) == 0xFF && next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7)) break;
      }
    }
    return false;
  }

  /**
   * The saves themselves, one face per call, each call reading what the previous one wrote (the
   * library takes the image it wrote itself in place of decoding its own file again, so the
   * faces add no JPEG generations). JPEG and BMP outputs are the library's own files; a PNG
   * output is the library's full-size BMP written again as PNG (the library has no PNG encoder).
   * The source (TYPE 1 JPEG, 2 PNG, 3 BMP) is turned upright (by TURN degrees clockwise) by the
   * first call, whose scale comes from the preview's size before it was turned (filePw x filePh).
   * 0, or the first call's result that was not.
   */
  private static int saveFaces(SilkPortraitLib lib, Path source, int type, int fullW, int fullH, Bitmap preview,
      int turn, int filePw, int filePh, List<Face> faces, String look, String dirs, Path out) throws IOException {
    String format = outputFormat(out);
    // What the library writes: the output itself, or for PNG a bitmap beside it.
    Path written = format.equals("png") ? sibling(out, out.getFileName() + ".part.bmp") : out;
    int writtenType = format.equals("jpeg") ? 1 : 3;
    int[] rects = new int[32];
    int[] orients = new int[8];
    int pw = preview.getWidth(), ph = preview.getHeight();
    // The library is handed absolute paths: the save takes none of 4 characters or fewer, and the
    // names a user types may be that short (a.jp, -o .jpg, a photo named a-b), which left the
    // output at the preview's size, status 0.
    String from = source.toAbsolutePath().toString(), to = written.toAbsolutePath().toString();
    try {
      for (int i = 0; i < faces.size(); ++i) {
        // The library's list holds 8 faces: more are saved 8 at a time, each face with its own 8.
        final int first = i / 8 * 8, listed = Math.min(8, faces.size() - first), at = i - first;
        for (int k = 0; k < listed; ++k) {
          System.arraycopy(faces.get(first + k).rect, 0, rects, 4 * k, 4);
          orients[k] = faces.get(first + k).orient;
        }
        int[] contour = faces.get(i).contour != null ? faces.get(i).contour : new int[2 * POINTS];
        boolean turning = i == 0 && turn != 0;
        // Turned, the save scales by the file's width over the rotated preview width: both size pairs
        // hold the preview's size before the turn, whose width matches the file's.
        int r = turning
            ? lib.SaveBigImage(from, turn % 180 == 0 ? fullW : fullH, turn % 180 == 0 ? fullH : fullW, filePw,
                filePh, filePw, filePh, at, turn, true, new int[] {listed}, rects.clone(), orients.clone(),
                contour.clone(), lookOf(faces.get(i), look), dirs, to, type)
            : lib.SaveBigImage(from, fullW, fullH, pw, ph, ph, pw, at, 0, false, new int[] {listed},
                rects.clone(), orients.clone(), contour.clone(), lookOf(faces.get(i), look), dirs, to,
                i == 0 ? type : writtenType);
        if (r != 0) {
          failedFace = i;
          return r;
        }
        from = to;
        lap("full-size save of face " + i);
      }
      if (format.equals("png")) {
        Bitmap saved = BitmapFactory.decodeFile(written.toString());
        if (saved == null) throw new IOException("cannot read back " + written);
        write(saved, out);
        lap("the PNG output written");
      }
    } finally {
      if (format.equals("png")) Files.deleteIfExists(written);
    }
    return 0;
  }

  /** The output's format by its name: jpeg, png or bmp; any other name is refused. */
  private static String outputFormat(Path out) {
    String name = out.getFileName().toString().toLowerCase();
    if (name.endsWith(".jpg") || name.endsWith(".jpeg")) return "jpeg";
    if (name.endsWith(".png")) return "png";
    if (name.endsWith(".bmp")) return "bmp";
    return "";
  }

  /** What a result of SaveBigImage means, from the codes it returns. */
  private static String saveResult(int r) {
    switch (r) {
      case 1: return "no stream could be opened over the photograph's bytes";
      // The decoders report a file cut short or damaged as 0x1006 and a kind they do not handle as 3.
      case 2: return "invalid arguments, or a file the codecs do not take for a picture";
      case 3: return "a kind of picture the codecs do not handle (for example a CMYK or arithmetic-coded JPEG, or a JPEG"
          + " of more than the " + LIBRARY_JPEG_MAX_PIXELS + " pixels (2^27) the library's JPEG decoder takes), or one"
          + " wider or taller than the 32767 pixels the library's pixel converter takes";
      case 4: return "a file could not be read or written, or memory ran out";
      case DAMAGED_DATA: return "the photograph's data ends early or is corrupt";
      case -1: return "the face is outside the list or the call was refused";
      default: return "the codec framework's result of decoding, turning or encoding the picture";
    }
  }

  /**
   * Composes the bitmap over white in place, as the full-size save reads a photograph with
   * transparency (each channel c * a / 255 + 255 - a, the quotient taken down), and marks it
   * opaque. False when every pixel was wholly transparent (the photo shows white alone).
   */
  static boolean overWhite(Bitmap b) {
    final int w = b.getWidth(), h = b.getHeight();
    int[] row = new int[w];
    boolean shows = false;
    for (int y = 0; y < h; ++y) {
      b.getPixels(row, 0, w, 0, y, w, 1);
      for (int x = 0; x < w; ++x) {
        final int p = row[x], a = p >>> 24;
        if (a == 255) {
          shows = true;
          continue;
        }
        shows |= a != 0;
        final int r = ((p >> 16) & 0xFF) * a / 255 + 255 - a, g = ((p >> 8) & 0xFF) * a / 255 + 255 - a,
            bl = (p & 0xFF) * a / 255 + 255 - a;
        row[x] = 0xFF000000 | r << 16 | g << 8 | bl;
      }
      b.setPixels(row, 0, w, 0, y, w, 1);
    }
    b.setHasAlpha(false);
    return shows;
  }

  /**
   * A copy of the bitmap composed over black (each channel c * a / 255, the quotient taken down),
   * opaque; null when every pixel is opaque (it would be the bitmap itself) or wholly transparent
   * (it would show nothing).
   */
  static Bitmap overBlack(Bitmap b) {
    final int w = b.getWidth(), h = b.getHeight();
    Bitmap out = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    int[] row = new int[w];
    boolean seeThrough = false, shows = false;
    for (int y = 0; y < h; ++y) {
      b.getPixels(row, 0, w, 0, y, w, 1);
      for (int x = 0; x < w; ++x) {
        final int p = row[x], a = p >>> 24;
        shows |= a != 0;
        if (a == 255) continue;
        seeThrough = true;
        row[x] = 0xFF000000 | ((p >> 16) & 0xFF) * a / 255 << 16 | ((p >> 8) & 0xFF) * a / 255 << 8 | (p & 0xFF) * a / 255;
      }
      out.setPixels(row, 0, w, 0, y, w, 1);
    }
    out.setHasAlpha(false);
    return seeThrough && shows ? out : null;
  }

  /** The bitmap mirrored left to right. */
  private static Bitmap mirrored(Bitmap b) {
    int w = b.getWidth(), h = b.getHeight();
    Bitmap out = Bitmap.createBitmap(w, h, Bitmap.Config.ARGB_8888);
    out.setHasAlpha(b.hasAlpha());
    int[] row = new int[w], rev = new int[w];
    for (int y = 0; y < h; ++y) {
      b.getPixels(row, 0, w, 0, y, w, 1);
      for (int x = 0; x < w; ++x) rev[x] = row[w - 1 - x];
      out.setPixels(rev, 0, w, 0, y, w, 1);
    }
    return out;
  }

  /** The bitmap turned clockwise by a quarter, half or three-quarter turn. */
  private static Bitmap turned(Bitmap b, int turn) {
    int w = b.getWidth(), h = b.getHeight();
    Bitmap out = Bitmap.createBitmap(turn == 180 ? w : h, turn == 180 ? h : w, Bitmap.Config.ARGB_8888);
    out.setHasAlpha(b.hasAlpha());
    int[] row = new int[w], rev = new int[w];
    for (int y = 0; y < h; ++y) {
      b.getPixels(row, 0, w, 0, y, w, 1);
      for (int x = 0; x < w; ++x) rev[x] = row[w - 1 - x];
      // Row y becomes column h - 1 - y read downwards (90), row h - 1 - y mirrored (180), or
      // column y read upwards (270).
      if (turn == 90) out.setPixels(row, 0, 1, h - 1 - y, 0, 1, w);
      else if (turn == 180) out.setPixels(rev, 0, w, 0, h - 1 - y, w, 1);
      else out.setPixels(rev, 0, 1, y, 0, 1, w);
    }
    return out;
  }

  // ---- Faces ----

  /**
   * Faces found by the library with their fitted contours; empty when it finds none. More than
   * the library's list holds (8) come from windows: their contours are fitted a list of 8 at a
   * time, and the library is left holding the first 8 with their contours.
   */
  private static List<Face> libraryFaces(SilkPortraitLib lib, Bitmap photo) {
    int[] n = {0};
    int[] orients = new int[8];
    int[] rects = new int[32];
    List<Face> faces = new ArrayList<>();
    lib.LoadImage(photo, n, orients, rects, 1);
    Windows.windowsSearched = 0;
    List<int[]> found = new ArrayList<>();
    for (int i = 0; i < Math.min(n[0], 8); ++i)
      found.add(new int[] {rects[4 * i], rects[4 * i + 1], rects[4 * i + 2], rects[4 * i + 3], orients[i]});
    // A cut-out's faces over black, each not already found over white added to those.
    fromGroundBlack = 0;
    final boolean reload = groundBlack != null && !Windows.unsearched(photo.getWidth(), photo.getHeight());
    if (reload) {
      // Searched as a part as large as the photo: the search of the whole, and a photo without a
      // face over black is not logged a second time.
      final int before = found.size();
      for (int[] f : Windows.facesIn(lib, groundBlack, 0, 0, photo.getWidth(), photo.getHeight(), 0)) {
        boolean known = false;
        for (int k = 0; k < before && !known; ++k) known = Windows.sameFace(found.get(k), f);
        if (!known) found.add(f);
      }
      fromGroundBlack = found.size() - before;
    }
    groundBlack = null;
    if (found.isEmpty() && Windows.unsearched(photo.getWidth(), photo.getHeight()))
      found = Windows.stripFaces(lib, photo);
    else if (Windows.smallFaceWindows && !Windows.unsearched(photo.getWidth(), photo.getHeight()))
      found = Windows.mayHoldSmallFaces(photo.getWidth(), photo.getHeight(), found)
          ? Windows.smallFaces(lib, photo, found) : Windows.bandFaces(lib, photo, found);
    lap("detection");
    // The five-stage search, started from the default outline of each face's box as a host hands
    // it back (the search then starts from the face's feature points).
    lib.SetOnline(1);
    unfitted = 0;
    for (int first = 0; first < found.size(); first += 8) {
      n[0] = Math.min(8, found.size() - first);
      for (int i = 0; i < n[0]; ++i) {
        System.arraycopy(found.get(first + i), 0, rects, 4 * i, 4);
        orients[i] = found.get(first + i)[4];
      }
      // The windows left the library holding the last of them: the photograph goes back with the
      // list of these faces.
      if (Windows.windowsSearched > 0 || first > 0 || reload) lib.LoadImage(photo, n, orients, rects, 0);
      for (int i = 0; i < n[0]; ++i) {
        int[] count = {0};
        int[] pts = new int[2 * POINTS];
        int[] init = new int[2 * POINTS];
        lib.Getpuzzlevalue(rects[4 * i], rects[4 * i + 1], rects[4 * i + 2] - rects[4 * i] + 1,
            rects[4 * i + 3] - rects[4 * i + 1] + 1, init);
        lib.GetOutLine(i, init, count, pts);
        if (count[0] != POINTS) {
          // A face whose contour cannot be fitted (one cut by the photo's edge, a small one) is
          // left out; the others are retouched all the same.
          ++unfitted;
          System.err.println("silkportrait: face " + (first + i) + " (" + rects[4 * i] + "," + rects[4 * i + 1] + " to "
              + rects[4 * i + 2] + "," + rects[4 * i + 3] + ") left out: no contour could be fitted to it (the"
              + " library's log line above says where its search failed)");
          continue;
        }
        Face f = new Face();
        f.contour = pts; // the fitted contour, handed to the full-size save
        System.arraycopy(rects, 4 * i, f.rect, 0, 4);
        f.orient = orients[i];
        faces.add(f);
      }
    }
    // The library's list still holds the faces left out, or the last 8 of more: it gets the first
    // 8 of the others, with their contours, for the effects on the preview.
    if ((unfitted > 0 || found.size() > 8) && !faces.isEmpty()) handFaces(lib, photo, faces);
    return faces;
  }


  private static Path labelPath(Path photo) {
    return sibling(photo, stem(photo.getFileName().toString()) + ".json");
  }

  @SuppressWarnings("unchecked")
  private static List<Face> labelFaces(Path photo, double scale) throws IOException {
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
      // Labels are in the photograph's pixels; the preview may be reduced.
      for (int k = 0; k < 4; ++k) f.rect[k] = (int) Math.round((Double) box.get(k) * scale);
      f.contour = new int[2 * POINTS];
      for (int k = 0; k < POINTS; ++k) {
        List<Object> p = (List<Object>) contour.get(k);
        f.contour[2 * k] = (int) Math.round((Double) p.get(0) * scale);
        f.contour[2 * k + 1] = (int) Math.round((Double) p.get(1) * scale);
      }
      faces.add(f);
    }
    return faces;
  }

  /** Hands faces and contours (from the labels, or the first 8 of more) to the library. */
  private static void handFaces(SilkPortraitLib lib, Bitmap photo, List<Face> faces) {
    int[] n = {Math.min(faces.size(), 8)};
    int[] orients = new int[8];
    int[] rects = new int[32];
    for (int i = 0; i < n[0]; ++i) {
      orients[i] = faces.get(i).orient;
      System.arraycopy(faces.get(i).rect, 0, rects, 4 * i, 4);
    }
    lib.LoadImage(photo, n, orients, rects, 0);
    for (int i = 0; i < n[0]; ++i) {
      // The save hands the same contour at full size.
      faces.get(i).contour = heldContour(i, faces.get(i).contour, photo);
      lib.SetOutLine(i, POINTS, faces.get(i).contour);
    }
  }

  /**
   * A labelled contour as the library takes it: the library refuses a contour with a point farther
   * beyond the photo than the photo's own width or height (a large face of which a narrow photo
   * holds only a cheek), and the face would then be retouched with no contour at all, each of its
   * steps failing. Such points lie where nothing is drawn or reshaped; they are held to that reach
   * (the points inside the photo, and every point of a contour within reach, are handed as they
   * are), and the log says so once for the face.
   */
  static int[] heldContour(int face, int[] contour, Bitmap photo) {
    int w = photo.getWidth(), h = photo.getHeight();
    int[] held = contour.clone();
    int moved = 0;
    for (int k = 0; k < held.length; ++k) {
      // A fiftieth of the side inside the reach, so that the full-size save's scaling of the
      // points does not round one past it.
      int size = k % 2 == 0 ? w : h, margin = size / 50 + 1;
      int v = Math.max(-size + margin, Math.min(2 * size - 1 - margin, held[k]));
      if (v != held[k]) ++moved;
      held[k] = v;
    }
    if (moved > 0)
      System.err.println("silkportrait: face " + face + ": its labelled contour reaches farther beyond the photo than"
          + " the photo's own size, which the library refuses; " + moved + " coordinate(s) held to that reach");
    return held;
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

  /**
   * Every face's effects of the model loaded, on the bitmap (which holds the photograph). Above
   * Process's accumulation limit (5 MiB of YUYV, about 2.6 MP) Process leaves only the last face's
   * effects in the bitmap, so with two faces or more the stored effects of all faces are cloned
   * onto the photograph (the bitmap set back to it in place first). With one face the bitmap
   * Process leaves is the clone's picture already, and the effects run once.
   */
  private static void effects(SilkPortraitLib lib, Bitmap bitmap, Bitmap photograph, List<Face> found, String look) {
    // The library holds the first 8 faces of more (the preview shows those; the save has them all).
    final int faces = Math.min(found.size(), 8);
    // A face with a look of its own gets it, and the faces after it the photo's again (the text a
    // face is processed with stays the library's look); otherwise each takes the look loaded.
    boolean own = false;
    for (int i = 0; i < faces && look != null; ++i) own |= found.get(i).look != null;
    for (int i = 0; i < faces; ++i) lib.Process(bitmap, i, own ? lookOf(found.get(i), look) : null);
    if (faces == 1) return;
    copyInto(photograph, bitmap);
    lib.CloneEffect(bitmap);
  }

  /** The look of FACE: its own, or the photo's LOOK. */
  private static String lookOf(Face face, String look) {
    return face.look != null ? face.look : look;
  }

  /**
   * In a colour photo, a face whose own box is black and white (Monochrome's greyFace on the pixels of
   * the box's middle: a grey tile of a video call's gallery, a black-and-white print held up in a colour
   * photo, a black-and-white photo with coloured marks drawn on it) gets the look without its colours, as a black-and-white photo does, and one line names
   * the face and what was left out of its look; the photo's other faces keep the whole look.
   */
  private static void greyFaces(Bitmap photo, List<Face> faces, String look, Path photoPath) {
    for (int i = 0; i < faces.size(); ++i) {
      final Face f = faces.get(i);
      // The middle of the box (half its width and height): the eyes, the nose, the mouth and the
      // cheeks the look colours. The box reaches past a tile's edge when the tile cuts the face,
      // and a neighbouring colour tile in it would take a grey face for a colour one.
      final int qw = (f.rect[2] - f.rect[0] + 1) / 4, qh = (f.rect[3] - f.rect[1] + 1) / 4;
      final int[] middle = {f.rect[0] + qw, f.rect[1] + qh, f.rect[2] - qw, f.rect[3] - qh};
      if (!Monochrome.greyFace(photo, middle)) continue;
      List<String> leftOut = new ArrayList<>();
      final String own = Monochrome.withoutColours(look, leftOut);
      if (leftOut.isEmpty()) continue;
      f.look = own;
      final String what = Monochrome.tooDark(photo, middle) ? " shows no colour (it is too dark for its colours to"
          + " show, or black and white: 99 in 100 of its pixels are darker than level " + Monochrome.DARK_LUMA + ")"
          : " is black and white";
      System.err.println("silkportrait: face " + i + " (" + f.rect[0] + "," + f.rect[1] + " to " + f.rect[2] + ","
          + f.rect[3] + ") of " + photoPath.getFileName() + what + ", the rest of the photo in colour: left out of"
          + " its look, as its colours would look painted on: " + String.join(", ", leftOut));
    }
  }

  /**
   * A face lit darker than a well-lit one (FaceLight: the brightest 2 in 100 pixels of its box's
   * middle under FaceLight.WELL_LIT: a photo stops under, a face against a bright window) gets its
   * look's lipstick colour darkened by as much, and one line names the face and the colours; the
   * rest of its look, and every other face's, is kept.
   */
  private static void darkFaces(Bitmap photo, List<Face> faces, String look, Path photoPath) {
    for (int i = 0; i < faces.size(); ++i) {
      final Face f = faces.get(i);
      final int qw = (f.rect[2] - f.rect[0] + 1) / 4, qh = (f.rect[3] - f.rect[1] + 1) / 4;
      final int[] middle = {f.rect[0] + qw, f.rect[1] + qh, f.rect[2] - qw, f.rect[3] - qh};
      final int light = FaceLight.light(photo, middle);
      final double under = FaceLight.under(light);
      if (under >= 1) continue;
      List<String> said = new ArrayList<>();
      final String own = FaceLight.lipstickInLight(lookOf(f, look), under, said);
      if (said.isEmpty()) continue;
      f.look = own;
      System.err.println("silkportrait: face " + i + " (" + f.rect[0] + "," + f.rect[1] + " to " + f.rect[2] + ","
          + f.rect[3] + ") of " + photoPath.getFileName() + " is lit darker than a well-lit face (the brightest 2 in"
          + " 100 pixels of its middle at level " + light + ", under " + FaceLight.WELL_LIT + "): its lipstick's colour"
          + " darkened to its light, as it would look painted on: " + String.join(", ", said));
    }
  }

  /** Sets dst's pixels to src's (both of one size), a band of rows at a time. */
  private static void copyInto(Bitmap src, Bitmap dst) {
    int w = src.getWidth(), h = src.getHeight(), band = Math.max(1, Math.min(h, (1 << 18) / w));
    int[] px = new int[w * band];
    for (int y = 0; y < h; y += band) {
      int n = Math.min(band, h - y);
      src.getPixels(px, 0, w, 0, y, w, n);
      dst.setPixels(px, 0, w, 0, y, w, n);
    }
  }

  private static long changed(Bitmap a, Bitmap b) {
    int w = a.getWidth();
    int[] ra = new int[w], rb = new int[w];
    long n = 0;
    for (int y = 0; y < a.getHeight(); ++y) {
      a.getPixels(ra, 0, w, 0, y, w, 1);
      b.getPixels(rb, 0, w, 0, y, w, 1);
      for (int x = 0; x < w; ++x) n += ra[x] != rb[x] ? 1 : 0;
    }
    return n;
  }

  /**
   * The before/after picture: before on the left, after on the right (drawn from its top left
   * corner, cut to before's size), 8 white columns between them, as PNG written by the library's
   * encoder (the Up filter and Huffman codes alone, made for looking at), composed a row at a time
   * as it is written. The 5122 x 1203 picture of a 12-megapixel portrait takes about 10 MB.
   */
  private static void writeSideBySide(Bitmap before, Bitmap after, Path path) throws IOException {
    Path parent = path.toAbsolutePath().getParent();
    if (parent != null) Files.createDirectories(parent);
    boolean whole = false;
    try {
      whole = SideBySide.writeFile(before, after, 8, path);
    } finally {
      if (!whole) Files.deleteIfExists(path);
    }
    if (!whole) throw new IOException("the picture could not be written whole (is the disk full?)");
  }

  /**
   * Writes the bitmap as the output's format asks (PNG through the PNG writer, JPEG or BMP
   * through javax.imageio), beside the destination first and moved into place only when whole,
   * as the full-size save does: a write that fails (a full disk) leaves the destination as it was,
   * which may be the photograph itself.
   */
  private static void write(Bitmap b, Path path) throws IOException {
    String format = outputFormat(path).isEmpty() ? "jpeg" : outputFormat(path);
    Path parent = path.toAbsolutePath().getParent();
    if (parent != null) Files.createDirectories(parent);
    Path part = sibling(path, path.getFileName() + ".part");
    boolean whole = false;
    try {
      writeAs(b, format, part);
      Files.move(part, path, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
      whole = true;
    } finally {
      if (!whole) Files.deleteIfExists(part);
    }
  }

  private static void writeAs(Bitmap b, String format, Path path) throws IOException {
    int w = b.getWidth();
    int[] row = new int[w];
    if (format.equals("png")) {
      try (java.io.OutputStream os = new java.io.BufferedOutputStream(Files.newOutputStream(path), 1 << 16);
           PngWriter png = new PngWriter(os, w, b.getHeight(), 6)) {
        for (int y = 0; y < b.getHeight(); ++y) {
          b.getPixels(row, 0, w, 0, y, w, 1);
          png.row(row, 0);
        }
      }
      return;
    }
    BufferedImage img = new BufferedImage(w, b.getHeight(), BufferedImage.TYPE_INT_RGB);
    for (int y = 0; y < b.getHeight(); ++y) {
      b.getPixels(row, 0, w, 0, y, w, 1);
      img.setRGB(0, y, w, 1, row, 0, w);
    }
    if (!ImageIO.write(img, format, new File(path.toString()))) throw new IOException("no " + format + " writer");
  }
}
