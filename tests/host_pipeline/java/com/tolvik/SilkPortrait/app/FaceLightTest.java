package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import java.util.ArrayList;
import java.util.List;

/**
 * A face's light and its lipstick's colour under it: the level the brightest 2 in 100 pixels of a
 * box reach (clipped to the photo, none for a box beyond it), how far under a well-lit face that
 * lies, and the look's text with the lipstick's colour darkened, read as the library reads it
 * (headers in any case, lines ending in CR, a section switched off, a colour of 8 digits, one too
 * long to read, other sections' colours left alone).
 * Arguments: none.
 */
public final class FaceLightTest {
  private static final AppCheck c = new AppCheck();

  /** A 100 x 50 grey bitmap whose first BRIGHT columns in 100 are at level HIGH, the others at LOW. */
  private static Bitmap face(int bright, int high, int low) {
    Bitmap b = Bitmap.createBitmap(100, 50, Bitmap.Config.ARGB_8888);
    int[] row = new int[100];
    for (int x = 0; x < 100; ++x) row[x] = 0xFF000000 | (x < bright ? high : low) * 0x010101;
    for (int y = 0; y < 50; ++y) b.setPixels(row, 0, 100, 0, y, 100, 1);
    return b;
  }

  public static void main(String[] args) {
    // {columns at the high level, high, low, left, top, right, bottom, light expected}
    int[][] lights = {
        {3, 200, 50, 0, 0, 99, 49, 200},  // 3 in 100 bright: the brightest 2 in 100 are bright
        {2, 200, 50, 0, 0, 99, 49, 50},   // 2 in 100: the level at or under which 98 in 100 lie
        {1, 200, 50, 0, 0, 99, 49, 50},
        {0, 0, 120, 0, 0, 99, 49, 120},
        {3, 200, 50, 10, 0, 99, 49, 50},  // the bright columns left of the box
        {3, 200, 50, -20, -5, 150, 80, 200},  // clipped to the photo: 3 of its 100 columns bright
        {3, 200, 50, 100, 0, 140, 49, -1},    // no pixel on the photo
        {3, 200, 50, 5, 60, 9, 70, -1},
    };
    for (int[] l : lights) {
      int got = FaceLight.light(face(l[0], l[1], l[2]), new int[] {l[3], l[4], l[5], l[6]});
      c.check(got == l[7], "light of " + l[0] + " bright columns, box " + l[3] + "," + l[4] + " to " + l[5] + ","
          + l[6] + ": " + got + ", expected " + l[7]);
    }
    // A colour pixel's luma: (299 R + 587 G + 114 B) / 1000, truncated.
    Bitmap red = Bitmap.createBitmap(4, 4, Bitmap.Config.ARGB_8888);
    red.eraseColor(0xFFB02A48);
    c.check(FaceLight.light(red, new int[] {0, 0, 3, 3}) == 85, "light of #b02a48: 85");

    // How far under a well-lit face: 1 from the least well-lit face's level up, and for no light.
    double[][] under = {{255, 1}, {144, 1}, {143, 143.0 / 144}, {72, 0.5}, {0, 0}, {-1, 1}};
    for (double[] u : under)
      c.check(FaceLight.under((int) u[0]) == u[1], "under(" + (int) u[0] + "): " + FaceLight.under((int) u[0]));

    // {look, factor, look expected, said expected}
    Object[][] looks = {
        {"[Lipstick]\nEnable=1\nColor=#b02a48\nGlossEnable=1\n", 0.5,
         "[Lipstick]\nEnable=1\nColor=#581524\nGlossEnable=1\n", "#b02a48 -> #581524"},
        // Rounded half up per channel: 0xb0 * 0.53 = 93.28, 0x2a * 0.53 = 22.26, 0x48 * 0.53 = 38.16.
        {"[Lipstick]\nEnable=1\nColor=#b02a48\n", 0.53, "[Lipstick]\nEnable=1\nColor=#5d1626\n", "#b02a48 -> #5d1626"},
        {"[Lipstick]\nEnable=1\nColor=#010101\n", 0.5, "[Lipstick]\nEnable=1\nColor=#010101\n", ""},  // 0.5 rounds up
        // Headers in any case, CR line ends kept, another section's colour left alone.
        {"[Blush]\r\nEnable=1\r\nColor_0=#d9826e\r\n[LIPSTICK]\r\nEnable=1\r\nColor=#ff8080\r\n", 0.5,
         "[Blush]\r\nEnable=1\r\nColor_0=#d9826e\r\n[LIPSTICK]\r\nEnable=1\r\nColor=#804040\r\n", "#ff8080 -> #804040"},
        // A section without an Enable line is on (the library's default); one switched off last is off.
        {"[Lipstick]\nColor=#ff0000\n", 0.25, "[Lipstick]\nColor=#400000\n", "#ff0000 -> #400000"},
        {"[Lipstick]\nEnable=1\nColor=#ff0000\nEnable=0\n", 0.25, "[Lipstick]\nEnable=1\nColor=#ff0000\nEnable=0\n", ""},
        // 8 digits: the top byte kept; more than 8: left as written; a key not at its line's start: not read.
        {"[Lipstick]\nColor=#3cb02a48\n", 0.5, "[Lipstick]\nColor=#3c581524\n", "#3cb02a48 -> #3c581524"},
        {"[Lipstick]\nColor=#1b02a48ff\n", 0.5, "[Lipstick]\nColor=#1b02a48ff\n", ""},
        {"[Lipstick]\n Color=#ff0000\n", 0.5, "[Lipstick]\n Color=#ff0000\n", ""},
        // No lipstick, or a factor of 1: as it was.
        {"[Blush]\nEnable=1\nColor_0=#e1806d", 0.5, "[Blush]\nEnable=1\nColor_0=#e1806d", ""},
        {"[Lipstick]\nEnable=1\nColor=#b02a48", 1.0, "[Lipstick]\nEnable=1\nColor=#b02a48", ""},
        {"", 0.5, "", ""},
    };
    for (Object[] l : looks) {
      List<String> said = new ArrayList<>();
      String got = FaceLight.lipstickInLight((String) l[0], (Double) l[1], said);
      String name = ((String) l[0]).replace("\r", "\\r").replace("\n", "|") + " x " + l[1];
      c.check(got.equals(l[2]), "look " + name + ": " + got.replace("\r", "\\r").replace("\n", "|"));
      c.check(String.join(", ", said).equals(l[3]), "look " + name + ": said " + said);
    }
    c.finish();
  }
}
