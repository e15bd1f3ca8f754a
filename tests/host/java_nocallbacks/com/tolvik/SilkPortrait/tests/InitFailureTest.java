package com.tolvik.SilkPortrait.tests;

import android.graphics.Bitmap;
import com.tolvik.SilkPortrait.SilkPortraitLib;

/** Start-up against a host class without the file callbacks. */
public final class InitFailureTest {
  public static void main(String[] args) {
    Check c = new Check();
    SilkPortraitLib lib = new SilkPortraitLib();
    c.group("Init without callbacks");
    c.eq(-1, lib.Init(), "start refused");
    c.eq(-1, lib.Init(), "refused again");
    Bitmap p = Bitmap.createBitmap(8, 8, Bitmap.Config.ARGB_8888);
    int[] n = {1};
    c.eq(0, lib.LoadImage(p, n, new int[8], new int[32], 0), "LoadImage returns the unlock result");
    c.eq(0, n[0], "no faces without a context");
    lib.LoadModel("[Blush]\nTemplate=b.bmp\n", null);
    c.eq("", lib.SaveModel(), "no parameters without a context");
    lib.Done();
    lib.Done();
    c.finish();
  }
}
