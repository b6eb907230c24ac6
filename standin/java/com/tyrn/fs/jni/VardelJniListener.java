package com.tyrn.fs.jni;

/**
 * A stream consumer. OpenListener makes one and returns its handle, which every other native
 * takes first; CloseListener ends it, and the handle must not be used afterwards. Natives return 0
 * or an error code (22 for a refused argument) and never throw. Topics are named
 * "/stream:topic"; partitions travel as parallel arrays of names and ids, whose length the ids
 * array gives.
 */
public class VardelJniListener {
  /**
   * Null clientId and groupId are empty (no group); autoResetEarliest is "latest" (also for null
   * or another text), "earliest" or "none"; defaultStream may be null.
   */
  public native long OpenListener(String clientId, String groupId, int rpcTimeout,
      boolean hardMount, boolean autoCommitEnabled, long autoCommitIntervalMillis,
      long metadataMaxAgeMillis, int fetchMsgMaxBytesPerPartition, int fetchMinBytes,
      int fetchMaxWaitMs, String autoResetEarliest, String defaultStream, long bufferMaxSize,
      boolean zeroOffsetOnEof);

  public native void CloseListener(long clntPtr);

  /** Ends the wait of a Poll in another thread, which returns 4. */
  public native void Wakeup(long clntPtr);

  /** The topic's partition count, or minus the error code. */
  public native int GetTopicInfo(long clntPtr, String streamTopicName);

  /** callbackObj: null, or an object with onPartitionsAssigned and onPartitionsRevoked. */
  public native int SubscribeTopics(long clntPtr, String[] streamTopicNames, Object callbackObj);

  public native int SubscribeRegex(long clntPtr, String regex, Object callbackObj);

  public native int AssignFeeds(long clntPtr, String[] streamTopicNames, int[] feedIds);

  public native int Unsubscribe(long clntPtr);

  /** result: an object with SetStringArrayElements, such as VardelStringArrays. */
  public native int SubscriptionList(long clntPtr, Object result);

  public native int AssignmentList(long clntPtr, NativeData result);

  /** streamName null: the default stream. */
  public native int GetTopicsFromStream(long clntPtr, String streamName, Object result);

  /** timeout in milliseconds, 0 without limit. */
  public native int Poll(long clntPtr, long timeout, NativeData nativeresult);

  public native int Seek(long clntPtr, String[] streamTopicNames, int[] feedIds, long[] offsets);

  public native int Pause(long clntPtr, String[] topics, int[] feedids);

  public native int Resume(long clntPtr, String[] topics, int[] feedids);

  public native int QueryPosition(
      long clntPtr, String streamTopicName, int feedId, NativeData nativeresult);

  public native int QueryCursor(
      long clntPtr, String streamTopicName, int feedId, NativeData nativeresult);

  /** callback: null, or an object with onComplete(NativeData, long[], int). */
  public native int Commit(long clntPtr, String[] streamTopicNames, int[] feedIds, long[] offsets,
      boolean sync, Object callback);

  public native int CommitAll(long clntPtr, boolean sync, Object callback);
}
