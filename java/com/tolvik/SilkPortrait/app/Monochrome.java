package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import java.util.ArrayList;
import java.util.List;

/**
 * Black-and-white photographs and the look's colours. A blush, a lipstick or green irises drawn in
 * colour on a black-and-white (or faintly toned) photograph look painted on, so the main command
 * leaves out the makeup whose colours the photograph cannot show, and the whitening (it pulls the
 * skin towards a warm tone), and says which; the rest of the look (softening, blemishes, teeth,
 * eyes, reshaping, liner and lashes in black or grey) runs as asked.
 */
final class Monochrome {
  private Monochrome() {}

  /** Largest difference between a pixel's channels that still counts as grey. */
  static final int GREY_SPREAD = 16;

  /**
   * True when 99 pixels in 100 have their three channels within GREY_SPREAD levels of one another:
   * grey photographs, as decoded, and those toned a little by scanning or printing. Colour
   * portraits, even dark or faded ones, have a hundredth of their pixels (lips, eyes, clothes)
   * well past it.
   */
  static boolean blackAndWhite(Bitmap b) {
    final int w = b.getWidth(), h = b.getHeight();
    if (w <= 0 || h <= 0) return false;
    // Every pixel of every row up to about 512 rows: a preview holds a few million at most.
    final int step = Math.max(1, h / 512);
    int[] row = new int[w];
    long total = 0, coloured = 0;
    for (int y = 0; y < h; y += step) {
      b.getPixels(row, 0, w, 0, y, w, 1);
      for (int x = 0; x < w; ++x) {
        int p = row[x], r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
        int spread = Math.max(r, Math.max(g, bl)) - Math.min(r, Math.min(g, bl));
        if (spread > GREY_SPREAD) coloured++;
      }
      total += w;
    }
    return coloured * 100 <= total;
  }

  /**
   * The look with the sections that would put colour on a black-and-white photograph switched off
   * (Enable=0, the section's other lines kept): makeup with a colour beyond GREY_SPREAD between its
   * channels, contact lenses (their template is a coloured picture) and the whitening. Each section
   * switched off is named in leftOut with its reason. Lines are read as the library reads them: a
   * section runs from a line that begins with "[" to the next (its name compared ignoring case), a
   * key counts at the very start of its line.
   */
  static String withoutColours(String look, List<String> leftOut) {
    String[] lines = look.split("\n", -1);
    StringBuilder kept = new StringBuilder();
    int i = 0;
    // Lines before the first header.
    while (i < lines.length && header(lines[i]) == null) kept.append(lines[i++]).append('\n');
    while (i < lines.length) {
      String name = header(lines[i]);
      int end = i + 1;
      while (end < lines.length && header(lines[end]) == null) ++end;
      List<String> section = java.util.Arrays.asList(lines).subList(i + 1, end);
      String why = colourOf(name, section);
      kept.append(lines[i]).append('\n');
      if (why != null && enabled(section)) {
        leftOut.add(name + " (" + why + ")");
        kept.append("Enable=0\n");
        for (String line : section)
          if (!line.startsWith("Enable=")) kept.append(line).append('\n');
      } else {
        for (String line : section) kept.append(line).append('\n');
      }
      i = end;
    }
    // The split gave one more (empty) piece after the text's last line break.
    kept.setLength(kept.length() - 1);
    return kept.toString();
  }

  /**
   * The section name of a line that begins with "[" (its first word without the brackets), or null
   * for any other line. The library ends a section at every such line, a known header or not.
   */
  private static String header(String line) {
    if (!line.startsWith("[")) return null;
    String word = line.substring(1).split("[ \\t\\r]", 2)[0];
    return word.endsWith("]") ? word.substring(0, word.length() - 1) : word;
  }

  /** The sections whose colour keys the library reads. */
  private static final List<String> COLOURED =
      List.of("blush", "lipstick", "eyebrown", "iris", "eyelash", "eyeliner", "eyeshadow");

  /** Why a section would colour the photograph, or null when it would not. */
  private static String colourOf(String section, List<String> lines) {
    if (section.equalsIgnoreCase("ContactLens")) return "coloured lenses";
    // Whitening also pulls the skin's colour towards a warm skin tone, whatever its level.
    if (section.equalsIgnoreCase("SkinWhiten")) return "it warms the skin's colour";
    if (!COLOURED.contains(section.toLowerCase(java.util.Locale.ROOT))) return null;
    for (String line : lines) {
      int eq = line.indexOf("=#");
      if (eq < 0) continue;
      String key = line.substring(0, eq);
      if (!key.equals("Color") && !key.matches("Color_[0-3]")) continue;
      java.util.regex.Matcher hex = java.util.regex.Pattern.compile("[0-9A-Fa-f]{1,8}").matcher(line);
      if (!hex.find(eq + 2) || hex.start() != eq + 2) continue;
      int rgb = (int) Long.parseLong(hex.group(), 16);  // at most 8 digits: no overflow
      int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
      if (Math.max(r, Math.max(g, b)) - Math.min(r, Math.min(g, b)) > GREY_SPREAD)
        return "colour #" + String.format("%06x", rgb & 0xFFFFFF);
    }
    return null;
  }

  /** False for a section whose last Enable line says 0; any other is taken as asked. */
  private static boolean enabled(List<String> lines) {
    boolean on = true;
    for (String line : lines) {
      java.util.regex.Matcher m = java.util.regex.Pattern.compile("Enable=([+-]?[0-9]+)").matcher(line);
      if (m.lookingAt()) on = !m.group(1).replaceFirst("^[+-]?0*", "").isEmpty();
    }
    return on;
  }
}
