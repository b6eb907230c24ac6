package com.tyrn.fs.jni;

/**
 * The table natives of libTyrnClient.so. A client is a handle of TyrnClient, a table the handle
 * that TyrnClient.opentable returned. Statuses are errno values; their sign is each native's.
 */
public class TyrnTableTools {
  private TyrnTableTools() {}

  // Puts, deletes and flushing.
  public static native int PutOrDeleteRPC(
      long client, long table, TyrnPut[] puts, boolean shouldBlock, boolean shouldFlush,
      boolean isRowMutation, TyrnUserInfo userInfo);

  public static native int FlushPuts(long client, long table);

  // The schema and the families.
  public static native byte[] GetSchema(long client, long table, long version);

  public static native String GetColumnFamilyName(
      long client, long table, int id, ErrorValue errorValue);

  public static native int GetColumnFamilyId(
      long client, long table, String name, ErrorValue errorValue);
}
