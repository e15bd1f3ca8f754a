package com.tolvik.SilkPortrait.app;

import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.zip.CRC32;
import javax.imageio.ImageIO;

/**
 * The orientation tag of a PNG's eXIf chunk, read from files built around a small PNG: the tag
 * in either byte order, before or after the image data, behind a chunk of megabytes; no tag past
 * IEND, none from a chunk whose length is over 2^31 - 1 or reaches past the file's end, none from
 * a TIFF header that is bad or cut short (no exception either); the tag of a JPEG read as before.
 */
public final class OrientationTest {
  private static final AppCheck c = new AppCheck();

  public static void main(String[] args) throws Exception {
    Path dir = Files.createTempDirectory("orientation");
    ByteArrayOutputStream png = new ByteArrayOutputStream();
    ImageIO.write(new BufferedImage(3, 2, BufferedImage.TYPE_INT_RGB), "png", png);
    byte[] plain = png.toByteArray();
    // The chunks after the signature: IHDR (25 bytes), then IDAT ..., IEND (12 bytes) last.
    byte[] sig = slice(plain, 0, 8), ihdr = slice(plain, 8, 33), data = slice(plain, 33, plain.length - 12),
        iend = slice(plain, plain.length - 12, plain.length);
    byte[] bigText = new byte[2_500_000];
    bigText[0] = 'C'; // a keyword, its 0 separator, then text bytes
    for (int i = 2; i < bigText.length; ++i) bigText[i] = (byte) ('a' + i % 26);
    byte[] badOrder = tiff(true, 6);
    badOrder[0] = badOrder[1] = 'X';
    byte[] ifdPast = tiff(false, 6);
    ifdPast[7] = 40;
    Object[][] cases = {
        {"eXIf big-endian after IHDR, tag 6", cat(sig, ihdr, chunk("eXIf", tiff(true, 6)), data, iend), 6},
        {"eXIf little-endian after IHDR, tag 3", cat(sig, ihdr, chunk("eXIf", tiff(false, 3)), data, iend), 3},
        {"eXIf after the image data, tag 5", cat(sig, ihdr, data, chunk("eXIf", tiff(true, 5)), iend), 5},
        {"eXIf behind a 2.5 MB text chunk, tag 8",
            cat(sig, ihdr, chunk("tEXt", bigText), chunk("eXIf", tiff(false, 8)), data, iend), 8},
        {"tag 2 among other directory entries", cat(sig, ihdr, chunk("eXIf", tiffWithEntries(2)), data, iend), 2},
        {"no eXIf chunk", plain, 0},
        {"eXIf after IEND: not read", cat(sig, ihdr, data, iend, chunk("eXIf", tiff(true, 6))), 0},
        {"a chunk length over 2^31 - 1 before eXIf", cat(sig, ihdr, withLength(chunk("tEXt", bigText), 0x80000010), chunk("eXIf", tiff(true, 6)), data, iend),
            0},
        {"a chunk length past the file's end before eXIf",
            cat(sig, ihdr, withLength(chunk("tEXt", bigText), 3_000_000), chunk("eXIf", tiff(true, 6)), data, iend),
            0},
        {"eXIf's length past the file's end", cat(sig, ihdr, data, withLength(chunk("eXIf", tiff(true, 6)), 4000)), 0},
        {"eXIf cut inside its CRC", cut(cat(sig, ihdr, data, chunk("eXIf", tiff(true, 6))), 2), 0},
        {"eXIf with a bad byte order mark", cat(sig, ihdr, chunk("eXIf", badOrder), data, iend), 0},
        {"eXIf of 4 bytes", cat(sig, ihdr, chunk("eXIf", new byte[] {'M', 'M', 0, 42}), data, iend), 0},
        {"eXIf empty", cat(sig, ihdr, chunk("eXIf", new byte[0]), data, iend), 0},
        {"eXIf's directory offset past its end", cat(sig, ihdr, chunk("eXIf", ifdPast), data, iend), 0},
        {"eXIf with tag 9", cat(sig, ihdr, chunk("eXIf", tiff(true, 9)), data, iend), 0},
        {"the signature alone", sig, 0},
        {"the signature cut", slice(sig, 0, 5), 0},
        {"a JPEG's EXIF segment, tag 7", jpegWithTag(7), 7},
    };
    int n = 0;
    for (Object[] k : cases) {
      Path f = dir.resolve("case" + n++ + ".bin");
      Files.write(f, (byte[]) k[1]);
      int got = Orientation.tag(f);
      c.check(got == (int) k[2], k[0] + ": tag " + got + ", expected " + k[2]);
      Files.delete(f);
    }
    Files.delete(dir);
    c.finish();
  }

  /** A TIFF structure of one directory holding the orientation tag alone (SHORT, 1 value). */
  private static byte[] tiff(boolean bigEndian, int tag) {
    return bigEndian
        ? new byte[] {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, (byte) tag, 0, 0, 0, 0, 0, 0}
        : new byte[] {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, (byte) tag, 0, 0, 0, 0, 0, 0, 0};
  }

  /** A big-endian TIFF whose directory holds Make and Model (offsets to their text) around the tag. */
  private static byte[] tiffWithEntries(int tag) {
    ByteArrayOutputStream o = new ByteArrayOutputStream();
    int[] head = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 3,
        0x01, 0x0F, 0, 2, 0, 0, 0, 6, 0, 0, 0, 50, // Make, ASCII, 6 bytes at 50
        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, tag, 0, 0, // Orientation
        0x01, 0x10, 0, 2, 0, 0, 0, 6, 0, 0, 0, 56, // Model, ASCII, 6 bytes at 56
        0, 0, 0, 0};
    for (int b : head) o.write(b);
    o.writeBytes("maker\0model\0".getBytes(java.nio.charset.StandardCharsets.US_ASCII));
    return o.toByteArray();
  }

  /** A PNG chunk: length, type, data, CRC over type and data. */
  private static byte[] chunk(String type, byte[] data) {
    byte[] t = type.getBytes(java.nio.charset.StandardCharsets.US_ASCII);
    CRC32 crc = new CRC32();
    crc.update(t);
    crc.update(data);
    java.nio.ByteBuffer b = java.nio.ByteBuffer.allocate(12 + data.length);
    b.putInt(data.length).put(t).put(data).putInt((int) crc.getValue());
    return b.array();
  }

  /** The chunk with its length field set to LEN, its bytes as they were. */
  private static byte[] withLength(byte[] chunk, int len) {
    byte[] b = chunk.clone();
    java.nio.ByteBuffer.wrap(b).putInt(0, len);
    return b;
  }

  /** A JPEG start marker, an APP1 segment with the tag, and an end marker. */
  private static byte[] jpegWithTag(int tag) {
    byte[] t = tiff(true, tag);
    ByteArrayOutputStream o = new ByteArrayOutputStream();
    int len = 2 + 6 + t.length;
    o.writeBytes(new byte[] {(byte) 0xFF, (byte) 0xD8, (byte) 0xFF, (byte) 0xE1, (byte) (len >> 8), (byte) len});
    o.writeBytes(new byte[] {'E', 'x', 'i', 'f', 0, 0});
    o.writeBytes(t);
    o.writeBytes(new byte[] {(byte) 0xFF, (byte) 0xD9});
    return o.toByteArray();
  }

  private static byte[] cat(byte[]... parts) {
    ByteArrayOutputStream o = new ByteArrayOutputStream();
    for (byte[] p : parts) o.writeBytes(p);
    return o.toByteArray();
  }

  private static byte[] slice(byte[] a, int from, int to) {
    return java.util.Arrays.copyOfRange(a, from, to);
  }

  private static byte[] cut(byte[] a, int n) {
    return slice(a, 0, a.length - n);
  }
}
