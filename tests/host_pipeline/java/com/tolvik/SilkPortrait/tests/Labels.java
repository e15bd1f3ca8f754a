package com.tolvik.SilkPortrait.tests;

import java.util.regex.Matcher;
import java.util.regex.Pattern;

/** Reads the numbers of a sample's label file (samples/*.json) without a JSON library. */
final class Labels {
  private Labels() {}

  /** The text from after `key` up to and including the first `end` that follows it. */
  static String between(String s, String key, String end) {
    int a = s.indexOf(key);
    int b = s.indexOf(end, a);
    return s.substring(a + key.length(), b + end.length());
  }

  /**
   * A labelled face twice, the second dx columns to the right (as Pictures.twice places it): the
   * host's rectangle array (8 faces of 4 ints) holding both boxes, and each face's 95-point
   * contour.
   */
  static int[] twoRects(int[] box, int dx) {
    int[] rects = new int[32];
    for (int f = 0; f < 2; ++f)
      for (int k = 0; k < 4; ++k) rects[4 * f + k] = box[k] + (k % 2 == 0 ? f * dx : 0);
    return rects;
  }

  static int[][] twoContours(int[] contour, int dx) {
    int[][] contours = new int[2][190];
    for (int f = 0; f < 2; ++f)
      for (int i = 0; i < 95; ++i) {
        contours[f][2 * i] = contour[2 * i] + f * dx;
        contours[f][2 * i + 1] = contour[2 * i + 1];
      }
    return contours;
  }

  /** The first n numbers of the text, rounded to integers. */
  static int[] numbers(String s, int n) {
    int[] v = new int[n];
    Matcher m = Pattern.compile("-?[0-9]+(\\.[0-9]+)?").matcher(s);
    for (int i = 0; i < n; ++i) {
      if (!m.find()) throw new IllegalStateException("label file: too few numbers");
      v[i] = (int) Math.round(Double.parseDouble(m.group()));
    }
    return v;
  }
}
