package android.graphics;

/**
 * How a canvas draws, for development machines: flags only. The canvas here copies a bitmap's
 * pixels unscaled, so no flag changes what it draws.
 */
public class Paint {
  /** Smooths a bitmap drawn scaled (no drawing here scales). */
  public static final int FILTER_BITMAP_FLAG = 2;

  private int flags;

  public Paint() {}

  public Paint(int flags) {
    this.flags = flags;
  }

  public int getFlags() {
    return flags;
  }

  public void setFlags(int flags) {
    this.flags = flags;
  }
}
