package com.tyrn.security;

/**
 * The process's security object: cluster security options, tickets and keys, encryption and
 * blacklists. Natives that give an array or a string put their error into a MutableErr and give
 * null.
 */
public final class JNISecurity {
  private JNISecurity() {}

  /** An error code that a native sets. */
  public static final class MutableErr {
    private int value;

    public void SetValue(int value) {
      this.value = value;
    }

    public int GetValue() {
      return value;
    }
  }

  public static native int Initialize();

  public static native void SetParsingDone();

  public static native boolean IsParsingDone();

  public static native int SetClusterOption(String cluster, String key, String value);

  public static native String GetClusterOption(String cluster, String key);

  public static native String GetQarnPrincipal(String cluster);

  public static native int GetQarnHttpsPort(String cluster);

  public static native boolean IsSecurityEnabled(String cluster);

  public static native boolean IsKerberosEnabled(String cluster);

  public static native boolean IsReplayDetectionDisabled(String cluster);

  public static native String GetUserTicketAndKeyFileLocation();

  public static native int SetTicketAndKeyInternal(int keyType, String cluster, byte[] ticketAndKey);

  public static native int SetTicketAndKeyFileInternal(String file);

  public static native int UseClusterTicketAsServerTicketInternal();

  public static native byte[] GetTicketAndKeyForClusterInternal(
      int keyType, String cluster, MutableErr err);

  public static native int SetKeyInternal(int keyType, byte[] key);

  public static native int SetKeyFileInternal(int keyType, String file);

  public static native byte[] GetKeyInternal(int keyType, MutableErr err);

  public static native byte[] GenerateTicketAndKeyInternal(
      int keyType, String user, int uid, int[] gids, long expiryTime, long maxRenewalTimeSec,
      boolean isExternal, boolean canUserImpersonate, MutableErr err);

  public static native byte[] GenerateTicketAndKeyUsingServerKeyInternal(
      int keyType, byte[] serverKey, String user, int uid, int[] gids, long expiryTime,
      long maxRenewalTimeSec, boolean isExternal, MutableErr err);

  public static native byte[] RenewTicketAndKeyInternal(
      int keyType, byte[] ticketAndKey, long expiryTime, MutableErr err);

  public static native byte[] DecryptTicketInternal(byte[] encryptedTicket, MutableErr err);

  public static native byte[] Encrypt(byte[] key, byte[] data, MutableErr err);

  public static native byte[] Decrypt(byte[] key, byte[] data, MutableErr err);

  public static native byte[] EncodeDataForWritingToKeyFile(byte[] data, MutableErr err);

  public static native byte[] DecodeDataFromKeyFile(byte[] encoded, MutableErr err);

  public static native void GenerateRandomBlock(byte[] buffer);

  public static native long GenerateRandomNumber();

  /** The SHA-256 digest of data; the first argument is not used. */
  public static native byte[] GetHash(int unused, byte[] data);

  public static native int PopulateServerKeyAndTicket(long[] bindings, String cluster);

  public static native void BlacklistAndCloseConnections(
      int[] uids, long[] blacklistTimes, boolean reinitBlacklist);

  public static native void RemoveFromBlacklist(int[] uids);
}
