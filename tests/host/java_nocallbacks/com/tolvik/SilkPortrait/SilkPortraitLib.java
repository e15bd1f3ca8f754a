package com.tolvik.SilkPortrait;

import android.graphics.Bitmap;

/**
 * A host class that lacks the library's file callbacks: the library must refuse to start with it
 * and stay safe to call.
 */
public class SilkPortraitLib {
  static {
    System.loadLibrary("ZarventSilkPortrait");
  }

  public native int Init();

  public native void Done();

  public native int LoadImage(Bitmap photo, int[] faceNum, int[] orients, int[] rects, int detect);

  public native void LoadModel(String paramText, String dirConfig);

  public native String SaveModel();

  // Present but with the wrong signature: the lookup must not accept it.
  public static InputStream open_file_binary(String path) {
    return null;
  }

  /** Stand-in type so the wrong signature above compiles. */
  public static final class InputStream {}
}
