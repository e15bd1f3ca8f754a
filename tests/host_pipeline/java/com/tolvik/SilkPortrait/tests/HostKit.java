package com.tolvik.SilkPortrait.tests;

import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.io.ByteArrayOutputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

/**
 * What the pipeline's JVM tests share: a copy of the platform's log (on this machine the JVM's
 * standard error, which still reaches the console) to read the library's messages from, the
 * host's face rectangle array with one face, and a contour for it.
 */
final class HostKit {
  private static final ByteArrayOutputStream copy = new ByteArrayOutputStream();
  private static PrintStream console;

  private HostKit() {}

  /** Starts copying standard error; stop() puts the console back. */
  static synchronized void start() {
    console = System.err;
    System.setErr(new PrintStream(new Tee(console), true, StandardCharsets.UTF_8));
  }

  static synchronized void stop() {
    if (console != null) System.setErr(console);
  }

  /** Everything logged since start(). */
  static synchronized String text() {
    return new String(copy.toByteArray(), StandardCharsets.UTF_8);
  }

  /** A mark to read what is logged after it (since). */
  static synchronized int mark() {
    return text().length();
  }

  static synchronized String since(int mark) {
    return text().substring(mark);
  }

  /** LoadImage's rectangle array (8 faces of 4 ints) holding one face. */
  static int[] face(int l, int t, int r, int b) {
    int[] rect = new int[32];
    rect[0] = l;
    rect[1] = t;
    rect[2] = r;
    rect[3] = b;
    return rect;
  }

  /**
   * The default contour of the face at rect (left, top, right, bottom) in photo pixels, as a host
   * hands one in for a face it has no contour of: the library draws no face without one.
   */
  static int[] defaultContour(SilkPortraitLib lib, int[] rect) {
    int[] pts = new int[190];
    lib.Getpuzzlevalue(rect[0], rect[1], rect[2] - rect[0] + 1, rect[3] - rect[1] + 1, pts);
    for (int i = 0; i < 95; ++i) {
      pts[2 * i] /= SilkPortraitLib.PUZZLE_FACTORS[i];
      pts[2 * i + 1] /= SilkPortraitLib.PUZZLE_FACTORS[95 + i];
    }
    return pts;
  }

  private static final class Tee extends OutputStream {
    private final OutputStream console;

    Tee(OutputStream console) {
      this.console = console;
    }

    @Override
    public void write(int x) {
      synchronized (HostKit.class) {
        try {
          console.write(x);
        } catch (java.io.IOException e) {
          // the console copy is best effort
        }
        copy.write(x);
      }
    }
  }
}
