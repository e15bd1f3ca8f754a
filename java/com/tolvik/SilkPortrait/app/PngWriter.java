package com.tolvik.SilkPortrait.app;

import java.io.IOException;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.zip.CRC32;
import java.util.zip.Deflater;

/**
 * Writes an 8-bit RGB PNG file row by row, without holding the picture: each row goes through
 * the Up filter (the row above subtracted, which serves photographs about as well as choosing a
 * filter per row, at a fraction of the cost) into one deflate stream, cut into IDAT chunks.
 * Level 0 is zlib's fastest level with Huffman coding alone (no search for repeated strings):
 * on the Up filter's remainders of a photograph about a third faster than level 1 for a file 8%
 * larger.
 */
final class PngWriter implements AutoCloseable {
  private static final int CHUNK = 1 << 16;

  private final OutputStream out;
  private final int width, height;
  private final Deflater deflater;
  private final byte[] line, above, deflated = new byte[CHUNK];
  private int rows;

  /** level: 0 (Huffman coding alone), or zlib's compression level, 1 (fastest) to 9 (smallest). */
  PngWriter(OutputStream out, int width, int height, int level) throws IOException {
    if (width <= 0 || height <= 0 || width > (Integer.MAX_VALUE - 1) / 3)
      throw new IllegalArgumentException("a PNG of " + width + " x " + height + " pixels");
    this.out = out;
    this.width = width;
    this.height = height;
    deflater = new Deflater(Math.max(1, Math.min(9, level)));
    if (level <= 0) deflater.setStrategy(Deflater.HUFFMAN_ONLY);
    line = new byte[1 + 3 * width];
    above = new byte[3 * width];
    out.write(new byte[] {(byte) 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    byte[] ihdr = new byte[13];
    putInt(ihdr, 0, width);
    putInt(ihdr, 4, height);
    ihdr[8] = 8; // bits per sample
    ihdr[9] = 2; // RGB
    chunk("IHDR", ihdr, ihdr.length);
  }

  /** The next row: width colours 0x..RRGGBB from argb[offset]. */
  void row(int[] argb, int offset) throws IOException {
    if (rows == height) throw new IllegalStateException("all " + height + " rows are written");
    line[0] = 2; // Up
    for (int x = 0, o = 0; x < width; ++x, o += 3) {
      int c = argb[offset + x];
      byte r = (byte) (c >> 16), g = (byte) (c >> 8), b = (byte) c;
      line[1 + o] = (byte) (r - above[o]);
      line[2 + o] = (byte) (g - above[o + 1]);
      line[3 + o] = (byte) (b - above[o + 2]);
      above[o] = r;
      above[o + 1] = g;
      above[o + 2] = b;
    }
    deflater.setInput(line);
    while (!deflater.needsInput()) drain(deflater.deflate(deflated, 0, CHUNK, Deflater.NO_FLUSH));
    ++rows;
  }

  /** Ends the file: every row must have been written. The stream is not closed. */
  @Override
  public void close() throws IOException {
    if (rows != height) throw new IllegalStateException(rows + " of " + height + " rows written");
    deflater.finish();
    while (!deflater.finished()) drain(deflater.deflate(deflated, 0, CHUNK, Deflater.NO_FLUSH));
    deflater.end();
    chunk("IEND", new byte[0], 0);
    out.flush();
  }

  private void drain(int n) throws IOException {
    if (n > 0) chunk("IDAT", deflated, n);
  }

  private void chunk(String type, byte[] data, int n) throws IOException {
    byte[] head = new byte[8];
    putInt(head, 0, n);
    byte[] t = type.getBytes(StandardCharsets.US_ASCII);
    System.arraycopy(t, 0, head, 4, 4);
    CRC32 crc = new CRC32();
    crc.update(t);
    crc.update(data, 0, n);
    out.write(head);
    out.write(data, 0, n);
    byte[] tail = new byte[4];
    putInt(tail, 0, (int) crc.getValue());
    out.write(tail);
  }

  private static void putInt(byte[] b, int at, int v) {
    b[at] = (byte) (v >>> 24);
    b[at + 1] = (byte) (v >>> 16);
    b[at + 2] = (byte) (v >>> 8);
    b[at + 3] = (byte) v;
  }
}
