package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import android.graphics.BitmapFactory;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.awt.image.BufferedImage;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

/**
 * Host strings that become paths, as the system's file names are (UTF-8): the full-size save's
 * source and destination, and the template and folder names of a look. The library took them in
 * the JVM's own form of UTF-8, which writes a character beyond the first 65,536 as two surrogates
 * of three bytes each and U+0000 as C0 80: a save to a name with an emoji answered 0 and wrote
 * the file under another name, nothing where the host asked; a source with such a name that
 * exists was refused as missing (4); a destination holding U+0000 was written as "a", C0 80,
 * "b.jpg"; half a surrogate pair was written as three bytes of no character. Such names are
 * refused with their reason now, and every other name is the file the host named: templates and
 * folders with emoji are found and drawn as their plain-named twins, and the names reach the
 * host's file callbacks, SaveModel's text and the log as they were given.
 *
 * <p>Arguments: repository root, scratch folder. Needs a JVM whose file names are UTF-8
 * (sun.jnu.encoding; the test is run in the C.UTF-8 locale). Run with -Dsp.makeup=true when the
 * makeup engine is part of the library (the template cases need it).
 */
public final class HostTextJvmTest {
  private static final Check c = new Check();
  private static final String EMOJI = "\uD83D\uDE00"; // U+1F600, four bytes in UTF-8

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);
    Path work = Paths.get(args[1]);
    // What a run before left, by rm: a name that is no UTF-8 (one the library wrote before it took
    // UTF-8) is one the JVM cannot name to delete it.
    new ProcessBuilder("rm", "-rf", work.toString()).inheritIO().start().waitFor();
    Files.createDirectories(work);
    c.eq("UTF-8", System.getProperty("sun.jnu.encoding"), "the JVM's file names are UTF-8 (run in a UTF-8 locale)");
    HostKit.start();
    SilkPortraitLib lib = new SilkPortraitLib();
    c.eq(0, lib.Init(), "start");
    Path sample = root.resolve("samples/grace_hopper.jpg");
    String json = new String(Files.readAllBytes(root.resolve("samples/grace_hopper.json")), StandardCharsets.UTF_8);
    int[] box = Labels.numbers(Labels.between(json, "\"box\"", "]"), 4);
    int[] contour = Labels.numbers(Labels.between(json, "\"contour95\"", "]]") + "]", 190);
    int[] rects = HostKit.face(box[0], box[1], box[2], box[3]);
    Bitmap photo = BitmapFactory.decodeFile(sample.toString());
    Bitmap preview = photo.copy(Bitmap.Config.ARGB_8888, true);
    c.eq(0, lib.LoadImage(preview, new int[] {1}, new int[] {1, 0, 0, 0, 0, 0, 0, 0}, rects.clone(), 0), "LoadImage");
    lib.SetOutLine(0, 95, contour.clone());
    Saver save = (src, dst, look, dirs) -> lib.SaveBigImage(src, 512, 512, 512, 512, 512, 512, 0, 0, false,
        new int[] {1}, rects.clone(), new int[] {1, 0, 0, 0, 0, 0, 0, 0}, contour.clone(), look, dirs, dst, 1);

    c.group("sources and destinations with characters of two, three and four bytes");
    Path names = work.resolve("names");
    Files.createDirectories(names);
    String[][] pairs = {
        {"caf\u00e9.jpg", "caf\u00e9_out.jpg"},
        {"\u6f22\u5b57.jpg", "\u6f22\u5b57_out.jpg"},
        {"smile" + EMOJI + ".jpg", "smile" + EMOJI + "_out.jpg"},
    };
    Set<String> expected = new TreeSet<>();
    for (String[] p : pairs) {
      Path src = names.resolve(p[0]), dst = names.resolve(p[1]);
      Files.copy(sample, src);
      expected.add(p[0]);
      c.eq(0, save.run(src.toString(), dst.toString(), "", "TemplateRootDir=" + root.resolve("templates")),
          p[0] + " saved to " + p[1]);
      expected.add(p[1]);
      BufferedImage saved = Files.isRegularFile(dst) ? ImageIO.read(dst.toFile()) : null;
      c.isTrue(saved != null && saved.getWidth() == 512 && saved.getHeight() == 512,
          p[1] + ": a 512 x 512 JPEG where the host asked");
    }
    c.eq(expected, entries(names), "the folder holds the sources and the files asked for, none under another name");

    c.group("a name no file can hold is refused with its reason; nothing is written");
    Path refusedDir = work.resolve("refused");
    Files.createDirectories(refusedDir);
    Path good = refusedDir.resolve("photo.jpg");
    Files.copy(sample, good);
    String[][] refusals = {
        // source, destination, the words of the log line
        {good.toString(), refusedDir + "/a\u0000b.jpg", "the destination path holds U+0000 at character "},
        {good.toString(), refusedDir + "/half\uD83D.jpg", "the destination path holds half of a surrogate pair alone"
            + " (U+D83D)"},
        {refusedDir + "/half\uDE00.jpg", refusedDir + "/out.jpg", "the source path holds half of a surrogate pair"
            + " alone (U+DE00)"},
    };
    for (String[] r : refusals) {
      int mark = HostKit.mark();
      c.eq(2, save.run(r[0], r[1], "", ""), "the save to " + printable(r[1]) + ": invalid arguments");
      c.isTrue(HostKit.since(mark).contains("SaveBigImage: refused: " + r[2]), "the log says why: " + r[2]);
    }
    c.eq(new TreeSet<>(List.of("photo.jpg")), entries(refusedDir), "nothing was written beside the photo");
    int mark = HostKit.mark();
    c.eq(4, save.run(refusedDir + "/missing" + EMOJI + ".jpg", refusedDir + "/out.jpg", "", ""), "a missing source");
    c.isTrue(HostKit.since(mark).contains("missing" + EMOJI + ".jpg cannot be opened"),
        "the log names the missing source as the host gave it");

    if (!Boolean.getBoolean("sp.makeup")) {
      System.out.println("the makeup engine is not part of this build: the template cases are left out");
      finish(lib);
    }

    c.group("templates and folders with emoji are the files of those names");
    // The eye shadow template under a folder and a name with the emoji, its image named with it too
    // inside its model file; the plain-named template beside it is the same picture.
    Path emojiRoot = work.resolve("t" + EMOJI);
    Path shadows = emojiRoot.resolve("EyeShadow");
    Files.createDirectories(shadows);
    String shadow = "shadow" + EMOJI;
    Files.copy(root.resolve("templates/EyeShadow/shadow_soft_0.png"), shadows.resolve(shadow + "_0.png"));
    String model = new String(Files.readAllBytes(root.resolve("templates/EyeShadow/shadow_soft.ini")),
        StandardCharsets.UTF_8).replace("shadow_soft_0.png", shadow + "_0.png");
    Files.write(shadows.resolve(shadow + ".ini"), model.getBytes(StandardCharsets.UTF_8));
    String look = "[EyeShadow]\r\nEnable=1\r\nnIntensity=75\r\nColorNum=1\r\nColor_0=#8c6458\r\nTemplate=%s\r\n";
    String plainLook = String.format(look, "shadow_soft.ini"), emojiLook = String.format(look, shadow + ".ini");
    String plainDirs = "TemplateRootDir=" + root.resolve("templates") + "\nEyeShadowDir=EyeShadow\n";
    String emojiDirs = "TemplateRootDir=" + emojiRoot + "\nEyeShadowDir=EyeShadow\n";
    List<String> asked = new ArrayList<>();
    SilkPortraitLib.onFileAccess = asked::add;
    lib.LoadModel(emojiLook, emojiDirs);
    SilkPortraitLib.onFileAccess = null;
    c.eq(List.of(shadows.resolve(shadow + ".ini").toString(), shadows.resolve(shadow + "_0.png").toString()), asked,
        "the host is asked for the model and its image by their own names");
    String text = lib.SaveModel();
    c.isTrue(text != null && text.contains("\r\nTemplate=" + shadow + ".ini\r\n"), "SaveModel gives the name back");
    Bitmap withEmoji = processed(lib, photo);
    lib.LoadModel(plainLook, plainDirs);
    Bitmap withPlain = processed(lib, photo);
    c.isTrue(Pictures.changedPixels(withPlain, photo) > 500, "the eye shadow is drawn");
    c.eq(0, Pictures.changedPixels(withEmoji, withPlain), "pixels that differ from the plain-named template's");
    Path plainSaved = work.resolve("plain.jpg"), emojiSaved = work.resolve("saved" + EMOJI + ".jpg");
    c.eq(0, save.run(sample.toString(), plainSaved.toString(), plainLook, plainDirs), "saved with the plain names");
    c.eq(0, save.run(sample.toString(), emojiSaved.toString(), emojiLook, emojiDirs), "saved with the emoji names");
    c.isTrue(Files.isRegularFile(emojiSaved)
        && Arrays.equals(Files.readAllBytes(plainSaved), Files.readAllBytes(emojiSaved)),
        "the save with the emoji names is the file of the plain ones");

    c.group("a look holding a name no file can hold is refused with its reason");
    lib.LoadModel(emojiLook, emojiDirs);
    String before = lib.SaveModel();
    String[][] looks = {
        {"LoadModel", String.format(look, "sha\u0000dow.ini"), emojiDirs, "the parameter text holds U+0000"},
        {"LoadModel", plainLook, "TemplateRootDir=/tmp/half\uDBFF\n", "the directory configuration holds half of a"
            + " surrogate pair alone (U+DBFF)"},
        {"Process", String.format(look, "half\uDE00.ini"), null, "the parameter text holds half of a surrogate pair"
            + " alone (U+DE00)"},
    };
    for (String[] l : looks) {
      mark = HostKit.mark();
      Bitmap p = photo.copy(Bitmap.Config.ARGB_8888, true);
      if (l[0].equals("LoadModel"))
        lib.LoadModel(l[1], l[2]);
      else
        c.eq(-1, lib.Process(p, 0, l[1]), "Process refuses the text (a bad parameter)");
      c.isTrue(HostKit.since(mark).contains(l[0] + ": refused: " + l[3]), l[0] + ": the log says why: " + l[3]);
      c.eq(before, lib.SaveModel(), l[0] + ": the look loaded before stays");
      c.eq(0, Pictures.changedPixels(p, photo), l[0] + ": the bitmap is left as it was");
    }
    finish(lib);
  }

  private interface Saver {
    int run(String src, String dst, String look, String dirs);
  }

  /** The photo processed with the look loaded, in a copy. */
  private static Bitmap processed(SilkPortraitLib lib, Bitmap photo) {
    Bitmap p = photo.copy(Bitmap.Config.ARGB_8888, true);
    c.eq(0, lib.Process(p, 0, null), "Process");
    return p;
  }

  /** The names in a folder, as the JVM reads them (bytes that are no UTF-8 come as U+FFFD). */
  private static Set<String> entries(Path dir) throws Exception {
    try (Stream<Path> s = Files.list(dir)) {
      return s.map(p -> p.getFileName().toString()).collect(Collectors.toCollection(TreeSet::new));
    }
  }

  /** A name for the test's lines: U+0000 and surrogates shown as their numbers. */
  private static String printable(String s) {
    StringBuilder b = new StringBuilder();
    for (char ch : s.toCharArray())
      b.append(ch == 0 || Character.isSurrogate(ch) ? String.format("<U+%04X>", (int) ch) : String.valueOf(ch));
    return b.toString();
  }

  private static void finish(SilkPortraitLib lib) {
    lib.Done();
    HostKit.stop();
    c.finish();
  }
}
