/** What the tests of the streams natives need that those natives do not offer. */
final class StreamsProbe {
  private StreamsProbe() {}

  /** Installs uid (with itself as its one group) as the calling thread's acting user. */
  static native void installThreadUser(int uid);

  /** Leaves the calling thread without an acting user: it acts as the process's own. */
  static native void clearThreadUser();

  /** The uid of the calling thread's acting user, or -1 when it has none. */
  static native int threadUid();

  static native int processUid();

  /** A serialised topic meta entry as "uniq=U seq=S deleted=D feeds=a,b,c". */
  static native String describeMeta(byte[] entry);

  /**
   * A serialised partition statistics record as {physical size, lowest offset, last offset,
   * partition, tablet cid, cinum, uniq}.
   */
  static native long[] statInfo(byte[] info);

  /**
   * Puts one row of count messages of value (the first keyed "key", from producer "me") into the
   * partition feed of topic of stream; 0 or the error.
   */
  static native int putMessages(String stream, String topic, int feed, int count, String value);

  /** Consumers not yet freed: a closed one finishes its last requests after Close returns. */
  static native int liveConsumers();

  /** The partitions a serialised tablet statistics reply names, in order. */
  static native int[] tabletFeeds(byte[] resp);
}
