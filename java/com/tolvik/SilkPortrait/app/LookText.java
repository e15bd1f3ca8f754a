package com.tolvik.SilkPortrait.app;

import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * What the main command checks of a look's text before the library reads it: that it is a text at
 * all, and which of its sections the library knows. The library takes any text: a section it does
 * not know, or a file that is no look (a photo named in the look's place), does nothing, and the
 * photo was saved unretouched without a word.
 */
final class LookText {
  private LookText() {}

  /** The sections the library reads, in the order its own look text (SaveModel) writes them. */
  static final List<String> SECTIONS = List.of("ParamType", "SkinRegion", "Depoush", "DeBlemish", "SkinWhiten",
      "Fundation", "SkinSoften", "SkinColor", "AntiShine", "Blush", "MouthRegion", "TeethWhiten", "Lipstick", "Smile",
      "EyeRegion", "EyeBrown", "EyeBrighten", "Iris", "CatchLight", "ContactLens", "EyeLash", "EyeLiner", "EyeShadow",
      "EyeEnlarger", "FaceRegion", "TZone", "SlenderFace", "CheekUp");

  /**
   * Why BYTES cannot be a look, or null when they may be one. A look is a text of lines; a NUL
   * byte, which no text holds, marks a picture or another binary file.
   */
  static String notText(byte[] bytes) {
    for (byte b : bytes)
      if (b == 0) return "it holds bytes no text holds (a picture or another binary file?)";
    return null;
  }

  /** The names of LOOK's sections (as the library reads its headers) that the library does not know. */
  static List<String> unknownSections(String look) {
    List<String> unknown = new ArrayList<>();
    for (String line : look.split("\n", -1)) {
      String name = Monochrome.header(line);
      if (name != null && !known(name) && !unknown.contains(name)) unknown.add(name);
    }
    return unknown;
  }

  /** Whether LOOK has a section the library knows. */
  static boolean namesAnySection(String look) {
    for (String line : look.split("\n", -1)) {
      String name = Monochrome.header(line);
      if (name != null && known(name)) return true;
    }
    return false;
  }

  private static boolean known(String name) {
    for (String s : SECTIONS)
      if (s.toLowerCase(Locale.ROOT).equals(name.toLowerCase(Locale.ROOT))) return true;
    return false;
  }
}
