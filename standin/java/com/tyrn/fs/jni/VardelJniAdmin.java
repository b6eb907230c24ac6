package com.tyrn.fs.jni;

/**
 * Topic administration. Topics are named "/stream:topic". Each call acts as the given user (the
 * process's own for null) and gives the thread back as it found it. The reading calls return a
 * serialised record, or null with the code in the errorValue object's int field "error" (when it
 * has one).
 */
public class VardelJniAdmin {
  public native long OpenAdmin();

  public native void CloseAdmin(long clntPtr);

  public native int CreateTopic(long clntPtr, String topic, int nfeeds, TyrnUserInfo userInfo);

  public native int CreateTopicWithDefaultFeeds(long clntPtr, String topic, TyrnUserInfo userInfo);

  public native int EditTopic(long clntPtr, String topic, int nfeeds, TyrnUserInfo userInfo);

  public native int DeleteTopic(long clntPtr, String topic, TyrnUserInfo userInfo);

  /** The topic's meta entry. */
  public native byte[] GetTopicMetaEntry(
      long clntPtr, String topic, Object errorValue, TyrnUserInfo userInfo);

  /** One partition's statistics. */
  public native byte[] StatTopicFeed(long clntPtr, String topic, int feedId, boolean headOnly,
      Object errorValue, TyrnUserInfo userInfo);

  /** The statistics of every partition on the tablet cid.cinum.uniq of the stream. */
  public native byte[] StatFeedsOnTablet(long clntPtr, String stream, int cid, int cinum, int uniq,
      Object errorValue, TyrnUserInfo userInfo);
}
