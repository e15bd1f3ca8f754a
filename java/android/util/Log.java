package android.util;

/**
 * The platform's log for development machines: each message is one line on the JVM's standard
 * error, "W/TAG: message", as a phone's log shows it. The library's native side writes here.
 */
public final class Log {
  public static final int VERBOSE = 2;
  public static final int DEBUG = 3;
  public static final int INFO = 4;
  public static final int WARN = 5;
  public static final int ERROR = 6;
  public static final int ASSERT = 7;

  private Log() {}

  public static int println(int priority, String tag, String msg) {
    String letters = "??VDIWEA";
    char letter = priority >= 0 && priority < letters.length() ? letters.charAt(priority) : 'I';
    String line = letter + "/" + tag + ": " + msg;
    System.err.println(line);
    return line.length();
  }

  public static int w(String tag, String msg) {
    return println(WARN, tag, msg);
  }

  public static int i(String tag, String msg) {
    return println(INFO, tag, msg);
  }
}
