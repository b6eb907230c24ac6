import com.tyrn.fs.jni.FenClientInitParams;

/** What the tests of the namespace natives need that those natives do not offer. */
final class FilesProbe {
  private FilesProbe() {}

  static native int markSecure(String cluster);

  static native long openClient(String cluster, long[] ips, FenClientInitParams params);

  static native void closeClient(long client);

  /** The root directory's fid text. */
  static native String rootFid(long client);

  /** Writes bytes at an offset of an open file and flushes them: the bytes taken, or -errno. */
  static native int write(long client, long file, long offset, byte[] data);

  /** Gives an open file's handle back. */
  static native int close(long client, long file);

  /** Makes count empty files named prefix0, prefix1, ... in the directory: 0 or the error. */
  static native int makeFiles(long client, String dir, String prefix, int count);
}
