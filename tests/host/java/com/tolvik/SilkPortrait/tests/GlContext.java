package com.tolvik.SilkPortrait.tests;

/** A headless GL context for the tests (test-only native library). */
final class GlContext {
  static {
    System.loadLibrary("sp_jvm_gltest");
  }

  private GlContext() {}

  /** Null on success, else why the context could not be made. */
  static native String create(int width, int height);

  static native void destroy();

  static native void fill(int x, int y, int w, int h, int r, int g, int b, int a);

  static native int genTexture();

  static native byte[] readTexture(int tex, int w, int h);
}
