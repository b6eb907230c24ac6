import com.tyrn.fs.jni.FenClientInitParams;

/** What the tests of the table natives need that those natives do not offer. */
final class TablesProbe {
  private TablesProbe() {}

  static native int markSecure(String cluster);

  static native long openClient(String cluster, long[] ips, FenClientInitParams params);

  static native void closeClient(long client);

  /** A serialised family record: the name and the versions it keeps. */
  static native byte[] familyAttr(String name, int maxVersions);

  /** A serialised table record; json makes a table of documents. */
  static native byte[] tableAttr(boolean json);

  /** A serialised document whose field "v" holds the text. */
  static native byte[] jsonDoc(String text);

  /** A serialised key of a key-value file. */
  static native byte[] kvKey(int intKey);

  /**
   * The row of a key as the table server holds it: per family "[id]" and per column " name=",
   * then each version "value@ts;" (a delete "-@ts;"), as the caller; "" for no row, "error N".
   */
  static native String readRow(long client, long table, byte[] key);

  /** The fid text of the tablet that holds the key, or "error N". */
  static native String tabletFid(long client, long table, byte[] key);

  /** Records a failed background flush of the table, as its flusher would. */
  static native void failBackgroundFlush(long table, int error);

  /** Gives a table handle back. */
  static native int closeTable(long client, long table);

  /** The number of requests the process's clients completed so far. */
  static native long rpcsCompleted();

  /** A serialised table record of a table in bulk-load mode or not. */
  static native byte[] bulkTableAttr(boolean json, boolean bulkLoad);

  /** One family's encoded cells: one column with one value at the time. */
  static native byte[] oneCell(String qualifier, byte[] value, long ts);

  /**
   * A direct buffer that claims `capacity` bytes over a few real ones: only for calls that must
   * refuse it by its size before they read it.
   */
  static native java.nio.ByteBuffer oversizedDirectBuffer(long capacity);

  /**
   * Starts a plain stand-in cluster of that name inside this process, whose answers a test
   * scripts: its location servers as openClient takes them, or null.
   */
  static native long[] startScriptedCluster(String name);

  /** Answers the next `times` calls of table procedure `proc` on each of its nodes with status. */
  static native void failTableCalls(int proc, int status, int times);

  /** Drops what failTableCalls scripted. */
  static native void clearTableFaults();

  /** Makes the next n scratch arrays of put checks fail as if memory had run out. */
  static native void failPutScratch(int n);

  /** Traces of the calling thread go to a log of their own until stopTraceCapture. */
  static native void startTraceCapture();

  /** What the calling thread traced since startTraceCapture; traces go back where they went. */
  static native String stopTraceCapture();

  /** Stops the scripted cluster. */
  static native void stopScriptedCluster();

  /** Makes a symbolic link at path in the scripted cluster: false when it cannot be made. */
  static native boolean scriptedSymlink(String path, String target);

  /** The gateways, and where they came from, that the scripted cluster names for a cluster. */
  static native void setGateways(String cluster, com.tyrn.fs.jni.IPPort[] gateways, int source);
}
