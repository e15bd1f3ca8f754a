package com.tolvik.SilkPortrait.app;

import java.util.ArrayList;
import java.util.List;

/** The checks of the main command's package tests: each counted, the failed ones listed at the end. */
final class AppCheck {
  private final List<String> failures = new ArrayList<>();
  private int checks;

  void check(boolean ok, String what) {
    ++checks;
    if (!ok) failures.add(what);
  }

  /** Prints the failed checks and the count, and ends the test: status 1 when any failed. */
  void finish() {
    for (String f : failures) System.out.println("FAILED " + f);
    System.out.println(checks + " checks, " + failures.size() + " failed");
    System.exit(failures.isEmpty() ? 0 : 1);
  }
}
