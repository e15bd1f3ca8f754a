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
