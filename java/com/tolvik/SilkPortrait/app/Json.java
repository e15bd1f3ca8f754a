package com.tolvik.SilkPortrait.app;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** A small JSON reader for the sample label files: objects, arrays, strings, numbers, literals. */
final class Json {
  private final String s;
  private int i;

  private Json(String text) {
    s = text;
  }

  /** Maps for objects, lists for arrays, String, Double, Boolean or null. */
  static Object parse(String text) {
    Json j = new Json(text);
    Object v = j.value();
    j.space();
    if (j.i != j.s.length()) throw j.error("text after the value");
    return v;
  }

  private IllegalArgumentException error(String what) {
    return new IllegalArgumentException("JSON: " + what + " at offset " + i);
  }

  private void space() {
    while (i < s.length() && Character.isWhitespace(s.charAt(i))) ++i;
  }

  private boolean eat(char c) {
    space();
    if (i < s.length() && s.charAt(i) == c) {
      ++i;
      return true;
    }
    return false;
  }

  private void expect(char c) {
    if (!eat(c)) throw error("'" + c + "' expected");
  }

  private Object value() {
    space();
    if (i >= s.length()) throw error("value expected");
    char c = s.charAt(i);
    if (c == '{') {
      ++i;
      Map<String, Object> m = new LinkedHashMap<>();
      if (eat('}')) return m;
      do {
        space();
        String key = string();
        expect(':');
        m.put(key, value());
      } while (eat(','));
      expect('}');
      return m;
    }
    if (c == '[') {
      ++i;
      List<Object> l = new ArrayList<>();
      if (eat(']')) return l;
      do {
        l.add(value());
      } while (eat(','));
      expect(']');
      return l;
    }
    if (c == '"') return string();
    for (String lit : new String[] {"true", "false", "null"}) {
      if (s.startsWith(lit, i)) {
        i += lit.length();
        return lit.equals("null") ? null : Boolean.valueOf(lit);
      }
    }
    int start = i;
    while (i < s.length() && "+-0123456789.eE".indexOf(s.charAt(i)) >= 0) ++i;
    if (start == i) throw error("value expected");
    return Double.valueOf(s.substring(start, i));
  }

  private String string() {
    if (i >= s.length() || s.charAt(i) != '"') throw error("string expected");
    ++i;
    StringBuilder b = new StringBuilder();
    while (true) {
      if (i >= s.length()) throw error("unterminated string");
      char c = s.charAt(i++);
      if (c == '"') return b.toString();
      if (c != '\\') {
        b.append(c);
        continue;
      }
      if (i >= s.length()) throw error("unterminated escape");
      char e = s.charAt(i++);
      switch (e) {
        case 'n': b.append('\n'); break;
        case 't': b.append('\t'); break;
        case 'r': b.append('\r'); break;
        case 'b': b.append('\b'); break;
        case 'f': b.append('\f'); break;
        case 'u':
          if (i + 4 > s.length()) throw error("short unicode escape");
          b.append((char) Integer.parseInt(s.substring(i, i + 4), 16));
          i += 4;
          break;
        default: b.append(e);
      }
    }
  }
}
