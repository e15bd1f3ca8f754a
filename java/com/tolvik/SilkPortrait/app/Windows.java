package com.tolvik.SilkPortrait.app;

import android.graphics.Bitmap;
import com.tolvik.SilkPortrait.SilkPortraitLib;
import java.util.ArrayList;
import java.util.List;

/**
 * The main command's searches of a photo in parts, each a detection of its own: a panorama the
 * detector does not search whole, in windows along it; faces too small for the whole photo's
 * search, in windows of half and a quarter of its sides; and their bookkeeping (each face taken
 * once, from a window where it lies whole, confirmed, beside another face of about its size).
 */
final class Windows {
  private Windows() {}

  /** Whether the detector leaves the photo unsearched: its sides differ by more than a factor of 7. */
  static boolean unsearched(int width, int height) {
    long w = width & ~1, h = height & ~1;
    return w > 7 * h || h > 7 * w;
  }

  /** The long side of the preview the detector shrinks a photo to; a face under a twelfth of it is not seen. */
  static final int DETECTOR_SIDE = 240;
  /** Rounds of ever smaller windows searched for faces too small for the whole photo's search. */
  static final int WINDOW_ROUNDS = 2;
  /** Whether the photo is searched again in windows for small faces (the option --whole-photo-only clears it). */
  static boolean smallFaceWindows = true;

  /**
   * Faces of a panorama (or of a photo as tall), which the detector does not search whole: found
   * in windows along its length, each twice as long as the photo's short side and each starting
   * at most one short side after the one before, so that every face no larger than the short side
   * lies whole in one of them. Returns the count (at most 8, the largest faces first); the boxes
   * are in the photo's pixels. A short side under 24 pixels holds no face the detector finds, and
   * is not searched.
   */
  static List<int[]> stripFaces(SilkPortraitLib lib, Bitmap photo) {
    final int w = photo.getWidth(), h = photo.getHeight();
    final boolean wide = w > h;
    final int side = Math.min(w, h), span = Math.min(Math.max(w, h), 2 * side);
    List<int[]> found = new ArrayList<>();
    if (side < 24) return found;
    emptyWindows = 0;
    int windows = searchWindows(lib, photo, new int[] {0, 0, w, h}, wide ? span : side, wide ? side : span, side,
        false, 0, found);
    final int all = found.size();
    found = keepFaces(found, 0);
    System.err.println("silkportrait: the photo " + w + " x " + h + " is more than 7 times as " + (wide ? "wide as high"
        : "high as wide") + ", which the detector does not search whole: searched in " + windows + " windows of "
        + (wide ? span + " x " + side : side + " x " + span) + ", " + found.size() + " face(s) found" + boxList(found, 0)
        + dropped(all, found.size()) + emptyNote(windows));
    return found;
  }

  /** The face size, as a fraction of the photo's long side, from which a photo is taken for a portrait. */
  static final int PORTRAIT_FACE = 6;

  /**
   * Whether the photo is searched again in windows: when the whole photo's search found no face,
   * or found one under a sixth of the long side (a group or a crowd, whose faces run on below the
   * size that search sees). A portrait, whose faces are all larger, is not: each window costs a
   * detection of its own (tens of milliseconds), and a face of the windows is kept only beside
   * another of about its size, which there would be a second small face in the background (a
   * portrait is searched only in the bands of it that a screen's plain ground sets apart from its
   * faces: see bandFaces).
   */
  static boolean mayHoldSmallFaces(int width, int height, List<int[]> found) {
    if (found.isEmpty()) return true;
    final long longSide = Math.max(width, height);
    for (int[] f : found)
      if ((long) PORTRAIT_FACE * (Math.max(f[2] - f[0], f[3] - f[1]) + 1) < longSide) return true;
    return false;
  }

  /**
   * Faces too small for the detector's search of the whole photo (under about a twelfth of its
   * long side), added to the N found there: the photo is searched again in windows of half its
   * width and height, then of a quarter (WINDOW_ROUNDS rounds), each shrunk by the detector to
   * its preview of 240 pixels as the photo was, so that a face covers two and four times the
   * pixels there. A round stops before windows whose long side falls under those 240 pixels (they
   * would show the detector no more than their own pixels), and the quarter windows of a photo
   * whose faces were found whole are searched only when the half ones found more. A round takes only faces up to a
   * quarter of its windows' long side, twice the least the round before sees, with a margin: a
   * larger box there is a face the round before had in a whole window, or nothing. Windows
   * overlap by more than that size, so every face a round takes lies whole in one of them (see
   * searchWindows). Returns the new count, at most 8 (the library's list): the whole photo's
   * faces, then the windows' largest; the boxes are in the photo's pixels.
   */
  static List<int[]> smallFaces(SilkPortraitLib lib, Bitmap photo, List<int[]> found) {
    final int w = photo.getWidth(), h = photo.getHeight();
    final int whole = found.size();
    emptyWindows = 0;
    // The faces of a group share the rotation of the photo's faces found whole (a photo is seldom
    // taken with some of its people lying down): the windows are searched at that rotation alone,
    // one pass a level of the detector's four; faces found whole at different rotations are
    // searched for at every rotation. A photo without a face found whole is searched upright
    // alone: turned as its orientation tag asks when it carries one (the camera knew which way
    // was up), and as it is stored otherwise, the way every viewer shows it: a photo whose people
    // lie on their side looks wrong to its user before it reaches us, and the whole photo's
    // search at every rotation found no one lying so. At every rotation its 45 windows cost a
    // faceless 1024 x 768 photo 17 to 24 s, two and a half times the upright ones.
    final int rotation = whole == 0 ? 1 : sharedRotation(found);
    StringBuilder sizes = new StringBuilder();
    final int windows = rounds(lib, photo, new int[] {0, 0, w, h}, whole > 0, rotation, found, sizes);
    if (windows == 0) return found;
    // A small face alone is taken for a pattern that looks like one at that scale (rock, foliage):
    // a face of the windows is kept only beside another face of the photo of about its size.
    List<int[]> grouped = new ArrayList<>(found.subList(0, whole));
    for (int i = whole; i < found.size(); ++i)
      if (hasPeer(found, i)) grouped.add(found.get(i));
    final int alone = found.size() - grouped.size(), all = grouped.size();
    found = keepFaces(grouped, whole);
    System.err.println("silkportrait: the photo " + w + " x " + h + " searched again for small faces in " + windows
        + " windows of " + sizes + (rotation == 0 ? "" : whole == 0 ? (uprightByTag
        ? " upright, as its orientation tag shows it" : " upright, as it is stored (no orientation tag, no face found"
        + " whole)") : " at the rotation of its faces (" + ROTATION_NAMES[rotation] + ")") + ": " + (all - whole)
        + " more face(s) found" + boxList(found, whole) + dropped(all, found.size())
        + (alone > 0 ? "; " + alone + " left out as alone at their size (no other face of the photo within a factor "
        + GROUP_SIZES + " of it)" : "") + emptyNote(windows));
    return found;
  }

  /**
   * The rounds of windows over REGION {left, top, width, height} of the photo (the photo, or a
   * band of it), as smallFaces describes them; GROUP when faces were found in the region whole.
   * The windows' sizes are appended to SIZES. Returns the number of windows searched.
   */
  static int rounds(SilkPortraitLib lib, Bitmap photo, int[] region, boolean group, int rotation, List<int[]> found,
      StringBuilder sizes) {
    final int w = region[2], h = region[3];
    int windows = 0, before = found.size();
    for (int round = 1; round <= WINDOW_ROUNDS; ++round) {
      // The windows' long side halves each round; their short side does too, but never under
      // half the long side (nor over the region's): a wide photo's windows are no thinner than
      // 2 : 1, so that the detector's preview of one still shows a face as high as the photo's
      // short side allows, and the overlap a face of a quarter of the long side needs fits
      // inside a window (a window as high as that face left a grid of one window a row).
      final int ww = windowSide(w, h, round), wh = windowSide(h, w, round);
      if (Math.max(ww, wh) < DETECTOR_SIDE) break;
      // A photo whose faces were found whole (a group) is searched in smaller windows only when the
      // round before found more: a group whose half windows show no other face has no crowd
      // behind it to look further into (a quarter window costs about as much as a half one, and
      // there are about three times as many). A photo without a face found whole goes on: a crowd
      // whose faces are all tiny shows none in the half windows either.
      if (round > 1 && group && found.size() == before) break;
      before = found.size();
      windows += searchWindows(lib, photo, region, ww, wh, Math.max(ww, wh) / 4, true, rotation, found);
      sizes.append(sizes.length() == 0 ? "" : " and ").append(ww).append(" x ").append(wh);
    }
    return windows;
  }

  /** The most the channels of a plain line (a screen's ground between its tiles) vary along it. */
  static final int PLAIN_SPREAD = 12;
  /** The fewest plain lines side by side that set two bands of a photo apart. */
  static final int PLAIN_RUN = 4;
  /** The thinnest band searched: a face the detector finds (24 pixels) and a margin about it. */
  static final int BAND_MIN = 48;

  /**
   * Whether line AT of the photo (a row, or a column when ROWS is false) is plain: each channel
   * within PLAIN_SPREAD levels along it, as the ground of a screen between its tiles (the bars
   * beside a video call's speaker and under its thumbnails). A photographed scene seldom keeps a
   * whole line that even: the subject, its shadows and the grain of the sky or a wall move it.
   */
  static boolean plain(Bitmap photo, boolean rows, int at) {
    final int n = rows ? photo.getWidth() : photo.getHeight();
    // Read a piece at a time: a line of a photographed scene is seldom plain, and most show it
    // within their first pieces (a portrait's preview of a few million pixels is passed over in a
    // few milliseconds rather than read whole, twice).
    int[] px = new int[Math.min(n, PLAIN_PIECE)];
    int loR = 255, hiR = 0, loG = 255, hiG = 0, loB = 255, hiB = 0;
    for (int from = 0; from < n; from += px.length) {
      final int len = Math.min(px.length, n - from);
      if (rows) photo.getPixels(px, 0, len, from, at, len, 1);
      else photo.getPixels(px, 0, 1, at, from, 1, len);
      for (int i = 0; i < len; ++i) {
        final int p = px[i], r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        loR = Math.min(loR, r);
        hiR = Math.max(hiR, r);
        loG = Math.min(loG, g);
        hiG = Math.max(hiG, g);
        loB = Math.min(loB, b);
        hiB = Math.max(hiB, b);
      }
      if (hiR - loR > PLAIN_SPREAD || hiG - loG > PLAIN_SPREAD || hiB - loB > PLAIN_SPREAD) return false;
    }
    return true;
  }

  /** The pixels plain reads at a time along a line. */
  private static final int PLAIN_PIECE = 64;

  /**
   * plain of every row of the photo (or every column when ROWS is false), read by the library
   * where the pixels lie for an ARGB_8888 bitmap (in the JVM the lines' pieces are read mostly in
   * its interpreter: 15 to 20 ms of a portrait's run), else line by line here.
   */
  static boolean[] plainLines(Bitmap photo, boolean rows) {
    final boolean[] plain = new boolean[rows ? photo.getHeight() : photo.getWidth()];
    if (libraryLines && photo.getConfig() == Bitmap.Config.ARGB_8888) {
      try {
        if (nativePlainLines(photo, rows, PLAIN_SPREAD, plain) == 0) return plain;
      } catch (UnsatisfiedLinkError e) {
        libraryLines = false; // a library without them: the lines are read here from now on
      }
    }
    for (int at = 0; at < plain.length; ++at) plain[at] = plain(photo, rows, at);
    return plain;
  }

  /** Whether the library's reading of plain lines is there (until a call finds it missing). */
  static boolean libraryLines = true;

  private static native int nativePlainLines(Bitmap photo, boolean rows, int spread, boolean[] plain);

  /**
   * The bands of the photo that runs of plain lines set apart (rows, or columns when ROWS is
   * false): {from, to} along the axis, to exclusive, each BAND_MIN lines or more. A photo
   * without such a run is one band, its whole length.
   */
  static List<int[]> bands(Bitmap photo, boolean rows) {
    final int length = rows ? photo.getHeight() : photo.getWidth();
    List<int[]> bands = new ArrayList<>();
    final boolean[] plain = plainLines(photo, rows);
    int from = -1, run = 0; // the open band's first line (-1: none open); plain lines just before
    for (int at = 0; at < length; ++at) {
      if (!plain[at]) {
        run = 0;
        if (from < 0) from = at;
      } else if (++run == PLAIN_RUN && from >= 0) {
        // The run ends the band where it began.
        if (at + 1 - run - from >= BAND_MIN) bands.add(new int[] {from, at + 1 - run});
        from = -1;
      }
    }
    if (from >= 0 && length - from >= BAND_MIN) bands.add(new int[] {from, length});
    return bands;
  }

  /**
   * Faces of a portrait (its faces found whole all over a sixth of its long side) in the bands
   * that plain lines set apart from those faces: the thumbnails of a video call's screenshot
   * below or beside its speaker, whose faces (a twentieth of the long side) the whole photo's
   * search does not see, while a portrait gets no windows (each costs a detection). A band that
   * holds none of FOUND's faces is searched as a photo of its own, whole and in the rounds of
   * windows (see smallFaces), at the rotation of the faces found whole; its faces are kept as
   * the windows' are (confirmed, and beside another face of about their size). Rows are looked
   * at first, then columns when no row band is free of the faces. An ordinary portrait has no
   * such band (one plain line across a scene is rare; four side by side, a frame or a screen's
   * bars) and costs a pass over its preview's lines. Returns the faces, FOUND's first.
   */
  static List<int[]> bandFaces(SilkPortraitLib lib, Bitmap photo, List<int[]> found) {
    final int w = photo.getWidth(), h = photo.getHeight(), whole = found.size();
    boolean rows = true;
    List<int[]> free = freeBands(photo, true, found);
    if (free.isEmpty()) {
      rows = false;
      free = freeBands(photo, false, found);
    }
    if (free.isEmpty()) return found;
    emptyWindows = 0;
    final int rotation = sharedRotation(found);
    int windows = 0;
    StringBuilder sizes = new StringBuilder(), spans = new StringBuilder();
    for (int[] band : free) {
      final int[] region = rows ? new int[] {0, band[0], w, band[1] - band[0]}
          : new int[] {band[0], 0, band[1] - band[0], h};
      spans.append(spans.length() == 0 ? "" : ", ").append(band[0]).append(" to ").append(band[1] - 1);
      final int before = found.size();
      if (!unsearched(region[2], region[3])) {
        ++windows;
        List<int[]> inBand = facesIn(lib, photo, region[0], region[1], region[2], region[3], rotation);
        if (inBand.isEmpty()) ++emptyWindows;
        for (int[] face : inBand) {
          boolean again = false;
          for (int k = 0; k < found.size() && !again; ++k) again = sameFace(face, found.get(k));
          if (!again && confirmed(lib, photo, face, rotation)) found.add(face);
        }
      }
      windows += rounds(lib, photo, region, found.size() > before, rotation, found, sizes);
    }
    List<int[]> grouped = new ArrayList<>(found.subList(0, whole));
    for (int i = whole; i < found.size(); ++i)
      if (hasPeer(found, i)) grouped.add(found.get(i));
    final int alone = found.size() - grouped.size(), all = grouped.size();
    found = keepFaces(grouped, whole);
    System.err.println("silkportrait: the photo " + w + " x " + h + ", whose faces found whole are all large, searched"
        + " again in " + free.size() + " band(s) that plain " + (rows ? "rows" : "columns") + " set apart from them ("
        + (rows ? "rows " : "columns ") + spans + "), whole and in " + (windows - free.size()) + " windows"
        + (sizes.length() > 0 ? " of " + sizes : "") + (rotation == 0 ? "" : " at the rotation of its faces ("
        + ROTATION_NAMES[rotation] + ")") + ": " + (all - whole) + " more face(s) found" + boxList(found, whole)
        + dropped(all, found.size()) + (alone > 0 ? "; " + alone + " left out as alone at their size (no other face"
        + " of the photo within a factor " + GROUP_SIZES + " of it)" : "") + emptyNote(windows));
    return found;
  }

  /** The bands of the photo (see bands) that hold no part of a face of FOUND. */
  private static List<int[]> freeBands(Bitmap photo, boolean rows, List<int[]> found) {
    List<int[]> free = new ArrayList<>();
    for (int[] band : bands(photo, rows)) {
      boolean holds = false;
      for (int[] f : found) {
        final int lo = rows ? f[1] : f[0], hi = rows ? f[3] : f[2];
        holds |= hi >= band[0] && lo < band[1];
      }
      if (!holds) free.add(band);
    }
    return free;
  }

  /**
   * The side of a window of the given round along a photo side of LENGTH whose other side is
   * ACROSS: LENGTH halved ROUND times (rounded up), but at least half the windows' long side
   * (the other side halved as many times) and at most LENGTH.
   */
  static int windowSide(int length, int across, int round) {
    final int halved = (length + (1 << round) - 1) >> round;
    final int longSide = Math.max(halved, (across + (1 << round) - 1) >> round);
    return Math.min(length, Math.max(halved, (longSide + 1) / 2));
  }

  /**
   * Searches REGION {left, top, width, height} of the photo in windows of ww x wh laid over it in
   * a grid, neighbours overlapping by more than MAXFACE, so that every face of at most MAXFACE
   * pixels a side lies whole in one window. A face found in a window is taken when its box is at
   * most MAXFACE a side, keeps off the window's edges inside the region (one that touches them
   * may be cut there: the window beside has it whole), and is no face taken before (its box overlapping one already in FOUND
   * by more than half of the smaller box), and, when CONFIRM is set, is found again in a frame
   * about it (confirmed). FOUND gets {left, top, right, bottom, orientation} in the photo's
   * pixels. Returns the number of windows searched.
   */
  static int searchWindows(SilkPortraitLib lib, Bitmap photo, int[] region, int ww, int wh, int maxFace,
      boolean confirm, int rotation, List<int[]> found) {
    final int rx = region[0], ry = region[1], w = rx + region[2], h = ry + region[3];
    final int[] xs = windowGrid(region[2], ww, maxFace);
    final int[] ys = windowGrid(region[3], wh, maxFace);
    for (int i = 0; i < xs.length; ++i) xs[i] += rx;
    for (int i = 0; i < ys.length; ++i) ys[i] += ry;
    int windows = 0;
    for (int y0 : ys)
      for (int x0 : xs) {
        List<int[]> faces = facesIn(lib, photo, x0, y0, ww, wh, rotation);
        ++windows;
        if (faces.isEmpty()) ++emptyWindows;
        for (int[] face : faces) {
          if (face[2] - face[0] + 1 > maxFace || face[3] - face[1] + 1 > maxFace) continue;
          boolean cut = (x0 > rx && face[0] - x0 < EDGE) || (y0 > ry && face[1] - y0 < EDGE)
              || (x0 + ww < w && face[2] - x0 >= ww - EDGE) || (y0 + wh < h && face[3] - y0 >= wh - EDGE);
          boolean again = false;
          for (int k = 0; k < found.size() && !again && !cut; ++k) again = sameFace(face, found.get(k));
          // The frame is searched as the window was (the face's own rotation alone loses faces that
          // the search at every rotation confirms).
          if (!cut && !again && (!confirm || confirmed(lib, photo, face, rotation))) found.add(face);
        }
      }
    return windows;
  }

  /** The frame about a face a window found, in face sizes, in which it must be found again. */
  static final int CONFIRM_FRAME = 3;
  /** The most two faces of one group differ in size (their boxes' long sides), as a ratio. */
  static final double GROUP_SIZES = 1.5;

  /**
   * Whether the detector finds FACE again in a square frame about it CONFIRM_FRAME times its size
   * (within the photo): there the face fills a third of what the detector sees, at another scale
   * and another place in its grid than in the window. A pattern that looked like a face at one
   * scale seldom does at both. The frame is searched at ROTATION (0: every one).
   */
  static boolean confirmed(SilkPortraitLib lib, Bitmap photo, int[] face, int rotation) {
    final int w = photo.getWidth(), h = photo.getHeight();
    final int size = Math.max(face[2] - face[0] + 1, face[3] - face[1] + 1);
    final int fw = Math.min(w, CONFIRM_FRAME * size), fh = Math.min(h, CONFIRM_FRAME * size);
    final int x0 = Math.max(0, Math.min(w - fw, (face[0] + face[2] + 1 - fw) / 2));
    final int y0 = Math.max(0, Math.min(h - fh, (face[1] + face[3] + 1 - fh) / 2));
    for (int[] again : facesIn(lib, photo, x0, y0, fw, fh, rotation))
      if (sameFace(again, face)) return true;
    return false;
  }

  /**
   * The faces the library finds in the part of the photo of fw x fh pixels at x0, y0, searched as
   * a photo of its own at ROTATION (0: every rotation): {left, top, right, bottom, orientation} in
   * the photo's pixels. The library reads the part where it lies in the photo's bitmap (no copy)
   * and is left holding it.
   */
  static List<int[]> facesIn(SilkPortraitLib lib, Bitmap photo, int x0, int y0, int fw, int fh,
      int rotation) {
    int[] n = {0};
    int[] o = new int[8], r = new int[32];
    lib.LoadImagePart(photo, x0, y0, fw, fh, rotation, n, o, r);
    ++windowsSearched;
    List<int[]> faces = new ArrayList<>();
    for (int i = 0; i < Math.min(n[0], 8); ++i)
      faces.add(new int[] {r[4 * i] + x0, r[4 * i + 1] + y0, r[4 * i + 2] + x0, r[4 * i + 3] + y0, o[i]});
    return faces;
  }

  /** Whether another face of FOUND than its I-th is of about the same size (long sides within GROUP_SIZES). */
  static boolean hasPeer(List<int[]> found, int i) {
    final int[] a = found.get(i);
    final int sa = Math.max(a[2] - a[0], a[3] - a[1]) + 1;
    for (int k = 0; k < found.size(); ++k) {
      final int[] b = found.get(k);
      final int sb = Math.max(b[2] - b[0], b[3] - b[1]) + 1;
      if (k != i && Math.max(sa, sb) <= GROUP_SIZES * Math.min(sa, sb)) return true;
    }
    return false;
  }

  /** The most faces the main command retouches in one photo (the library takes 8 at a time). */
  static final int MAX_FACES = 32;

  /**
   * The faces retouched, from FOUND: its first FIRST entries as they are, then the others by
   * size, the largest first, up to MAX_FACES in all.
   */
  static List<int[]> keepFaces(List<int[]> found, int first) {
    List<int[]> rest = new ArrayList<>(found.subList(first, found.size()));
    rest.sort((a, b) -> Long.compare((long) (b[2] - b[0] + 1) * (b[3] - b[1] + 1),
        (long) (a[2] - a[0] + 1) * (a[3] - a[1] + 1)));
    List<int[]> kept = new ArrayList<>(found.subList(0, first));
    kept.addAll(rest);
    return new ArrayList<>(kept.subList(0, Math.min(kept.size(), MAX_FACES)));
  }

  /** The note that faces beyond MAX_FACES were left out, or nothing. */
  static String dropped(int found, int kept) {
    return found > kept ? "; " + (found - kept) + " smaller one(s) left out: at most " + MAX_FACES + " faces a photo"
        : "";
  }

  /** Windows searched for the photo's faces (each leaves the library holding that window). */
  static int windowsSearched;
  /** Whether the photo's orientation tag, read and obeyed, says which way is up. */
  static boolean uprightByTag;
  /** Windows of the last search (strip or small faces) in which the library found no face. */
  static int emptyWindows;

  /** The rotations of the detector's search, 1 to 4, in words. */
  static final String[] ROTATION_NAMES = {"every one", "upright", "turned 90 degrees", "turned 270 degrees",
      "turned 180 degrees"};
  /**
   * The detector's search rotation of each orientation code 0 to 12: 1 to 4 those of the upright
   * face turned 0, 90, 270, 180 degrees; the turned and rolled views (5 to 12) lie about them.
   */
  static final int[] ROTATION_OF = {0, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};

  /** The search rotation (1 to 4) of an orientation code, 0 for a code outside 1 to 12. */
  static int rotationOf(int code) {
    return code >= 0 && code < ROTATION_OF.length ? ROTATION_OF[code] : 0;
  }

  /** The rotation (1 to 4) that every face of FOUND has, or 0 when they differ or there is none. */
  static int sharedRotation(List<int[]> found) {
    int shared = 0;
    for (int[] f : found) {
      final int r = rotationOf(f[4]);
      if (r == 0 || (shared != 0 && r != shared)) return 0;
      shared = r;
    }
    return shared;
  }

  /** The log's note of the windows of the last search without a face (each used to log a line). */
  static String emptyNote(int windows) {
    return emptyWindows == 0 ? "" : "; no face in " + (emptyWindows == windows ? "any of them" : emptyWindows
        + " of them");
  }
  /** Pixels from a window's edge inside the photo within which a box counts as cut there. */
  static final int EDGE = 2;

  /**
   * Where searchWindows lays its windows of SPAN pixels along a side of LENGTH pixels for faces of
   * at most MAXFACE: neighbours overlap by more than the face and the EDGE pixels within which a
   * box counts as cut, so that every such face lies in one window away from its inner edges.
   */
  static int[] windowGrid(int length, int span, int maxFace) {
    return windowStarts(length, span, maxFace + EDGE + 1);
  }

  /**
   * Where windows of SPAN pixels start along a side of LENGTH pixels, spread evenly from 0 to
   * LENGTH - SPAN, as few as leave every two neighbours overlapping by at least OVERLAP (one
   * window when SPAN covers the side).
   */
  static int[] windowStarts(int length, int span, int overlap) {
    if (span >= length) return new int[] {0};
    final int stride = Math.max(1, span - overlap);
    final int n = 1 + (length - span + stride - 1) / stride;
    int[] at = new int[n];
    for (int i = 0; i < n; ++i) at[i] = (int) ((long) (length - span) * i / (n - 1));
    return at;
  }

  /** ": l,t to r,b, ..." for the boxes of FACES from FROM on; empty when there are none. */
  static String boxList(List<int[]> faces, int from) {
    StringBuilder boxes = new StringBuilder();
    for (int k = from; k < faces.size(); ++k)
      boxes.append(k == from ? ": " : ", ").append(faces.get(k)[0]).append(',').append(faces.get(k)[1]).append(" to ")
          .append(faces.get(k)[2]).append(',').append(faces.get(k)[3]);
    return boxes.toString();
  }

  /** Whether two boxes (left, top, right, bottom) overlap by more than half of the smaller one. */
  static boolean sameFace(int[] a, int[] b) {
    long iw = Math.min(a[2], b[2]) - Math.max(a[0], b[0]) + 1L;
    long ih = Math.min(a[3], b[3]) - Math.max(a[1], b[1]) + 1L;
    if (iw <= 0 || ih <= 0) return false;
    long areaA = (a[2] - a[0] + 1L) * (a[3] - a[1] + 1L);
    long areaB = (b[2] - b[0] + 1L) * (b[3] - b[1] + 1L);
    return 2 * iw * ih > Math.min(areaA, areaB);
  }
}
