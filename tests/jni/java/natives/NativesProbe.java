/** What the tests of the file-system natives need beside them. */
final class NativesProbe {
  private NativesProbe() {}

  static native String buildVersion();

  static native String patchVersion();

  /** The open handle of a new regular file, or 0. */
  static native long createFile(long client, String path, int mode);

  /** The fid text of a directory, or null. */
  static native String dirFid(long client, String path);

  /** References of the file that others hold, or -1. */
  static native int openRefs(long client, String path);

  static native long heapPagesOut();
}
