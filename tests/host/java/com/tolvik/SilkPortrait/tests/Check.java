package com.tolvik.SilkPortrait.tests;

import java.util.ArrayList;
import java.util.List;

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

  void finish() {
    for (String f : failures) System.out.println("FAILED " + f);
    System.out.println((checks - failures.size()) + " passed, " + failures.size() + " failed");
    System.exit(failures.isEmpty() ? 0 : 1);
  }
}
