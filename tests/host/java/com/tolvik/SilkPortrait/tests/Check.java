package com.tolvik.SilkPortrait.tests;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

/** Minimal assertions for the JVM tests: failures are collected and the run exits non-zero. */
final class Check {
  private final List<String> failures = new ArrayList<>();
  private int checks;
  private String group = "";

  void group(String name) {
    group = name;
    System.out.println("-- " + name);
  }

  void isTrue(boolean ok, String what) {
    ++checks;
    if (!ok) failures.add(group + ": " + what);
  }

  void eq(long expected, long actual, String what) {
    isTrue(expected == actual, what + ": expected " + expected + ", got " + actual);
  }

  void eq(Object expected, Object actual, String what) {
    isTrue(expected == null ? actual == null : expected.equals(actual),
        what + ": expected <" + expected + ">, got <" + actual + ">");
  }

  /**
   * A fresh temporary folder that is removed with everything in it when the JVM exits, whether the
   * run passed, failed or ended with an exception.
   */
  static Path tempDir(String prefix) throws IOException {
    Path dir = Files.createTempDirectory(prefix);
    Runtime.getRuntime().addShutdownHook(new Thread(() -> removeTree(dir)));
    return dir;
  }

  /** Removes a folder and everything in it; what cannot be removed is left and named. */
  static void removeTree(Path dir) {
    if (!Files.exists(dir)) return;
    try (Stream<Path> all = Files.walk(dir)) {
      all.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
    } catch (IOException e) {
      System.out.println("could not remove " + dir + ": " + e);
    }
    if (Files.exists(dir)) System.out.println("could not remove " + dir);
  }

  void finish() {
    for (String f : failures) System.out.println("FAILED " + f);
    System.out.println((checks - failures.size()) + " passed, " + failures.size() + " failed");
    System.exit(failures.isEmpty() ? 0 : 1);
  }
}
