package com.tolvik.SilkPortrait.app;

import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * The main command's checks of a look's text: the sections it knows are the library's own (those
 * of the look text the library writes), every bundled look passes, misspelt sections are named
 * (headers read as the library reads them: any case, a word after the name, a line ending in CR),
 * and a picture is no look.
 * Arguments: the repository's root.
 */
public final class LookTextTest {
  private static final AppCheck c = new AppCheck();

  public static void main(String[] args) throws Exception {
    Path root = Paths.get(args[0]);

    // The library's own look text has a header for every section it reads.
    SilkPortraitLib lib = new SilkPortraitLib();
    c.check(lib.Init() == 0, "Init");
    String own = lib.SaveModel();
    lib.Done();
    List<String> ownHeaders = new ArrayList<>();
    for (String line : own.split("\n")) {
      String name = Monochrome.header(line);
      if (name != null) ownHeaders.add(name);
    }
    c.check(ownHeaders.equals(LookText.SECTIONS), "the library's sections " + ownHeaders + " are the known ones "
        + LookText.SECTIONS);
    c.check(LookText.unknownSections(own).isEmpty() && LookText.namesAnySection(own), "the library's text passes");

    // Every bundled look: text, every section known.
    int looks = 0;
    try (java.util.stream.Stream<Path> files = Files.list(root.resolve("looks"))) {
      for (Path p : (Iterable<Path>) files.filter(f -> f.toString().endsWith(".txt"))::iterator) {
        ++looks;
        byte[] bytes = Files.readAllBytes(p);
        String text = new String(bytes, StandardCharsets.UTF_8);
        c.check(LookText.notText(bytes) == null, p + ": a text");
        c.check(LookText.unknownSections(text).isEmpty(), p + ": unknown sections " + LookText.unknownSections(text));
        c.check(LookText.namesAnySection(text), p + ": names a section");
      }
    }
    c.check(looks >= 5, "bundled looks found: " + looks);

    // {look, its unknown sections, whether it names a known one}
    Object[][] cases = {
        {"", List.of(), false},
        {"Enable=1\nnIntensity=50\n", List.of(), false},
        {"[Blsh]\nEnable=1\n", List.of("Blsh"), false},
        {"[blush]\nEnable=1\n", List.of(), true},
        {"[BLUSH] soft cheeks\r\nEnable=1\r\n", List.of(), true},
        {"[Blush]\r\n[Lipstik]\nEnable=1\n[Lipstik]\n", List.of("Lipstik"), true},
        {"Template=[Blush]\n[Iris\n", List.of(), true},  // a key's value is no header; "[Iris" is read as Iris
        {"[Fundation]\n[CatchLight]\n", List.of(), true}, // sections the library reads and does nothing with
    };
    for (Object[] k : cases) {
      String look = (String) k[0];
      c.check(LookText.unknownSections(look).equals(k[1]), "unknown sections of " + look.replace("\n", "|") + ": "
          + LookText.unknownSections(look) + ", expected " + k[1]);
      c.check(LookText.namesAnySection(look) == (Boolean) k[2], "names a known section: " + look.replace("\n", "|"));
    }

    // A header's name as the library reads it: the line's first word after "[" (up to a space, a
    // tab or a CR), less one "]" at its end. {line, name, or null for no header}
    String[][] headers = {
        {"[Blush]", "Blush"}, {"[Blush] soft cheeks", "Blush"}, {"[Blush]\r", "Blush"}, {"[Blush\tx]", "Blush"},
        {"[Iris", "Iris"}, {"[Blush]]", "Blush]"}, {"[a b]", "a"}, {"[ Blush]", ""}, {"[\tBlush]", ""},
        {"[", ""}, {"[]", ""}, {"[Blush\u000b]", "Blush\u000b"}, {"[Blush\n", "Blush\n"}, {" [Blush]", null},
        {"Template=[Blush]", null}, {"", null},
    };
    for (String[] h : headers) {
      String got = Monochrome.header(h[0]);
      c.check(java.util.Objects.equals(got, h[1]), "the header of \"" + h[0].replace("\r", "\\r").replace("\t", "\\t")
          + "\": " + got + ", expected " + h[1]);
    }

    // A picture is no look; an empty file or a text with any byte but NUL may be one.
    c.check(LookText.notText(Files.readAllBytes(root.resolve("samples/grace_hopper.jpg"))) != null, "a JPEG is no look");
    c.check(LookText.notText(new byte[0]) == null, "an empty look");
    c.check(LookText.notText("[Blush]\nColor=#ffd0c0 \u00e9\n".getBytes(StandardCharsets.ISO_8859_1)) == null,
        "a text in another encoding");

    c.finish();
  }
}
