package com.tyrn.fs.jni;

/**
 * The table natives of libTyrnClient.so. A client is a handle of TyrnClient, a table the handle
 * that TyrnClient.opentable returned. Statuses are errno values; their sign is each native's.
 */
public class TyrnTableTools {
  private TyrnTableTools() {}

  // Gets and scans.
  public static native int GetRPC(
      long client, long table, TyrnGet[] gets, boolean shouldFlush, TyrnUserInfo userInfo);

  /** Frees the memory of a get batch's results (its first get's arenaAddr). */
  public static native int FreeArena(long client, long table, long arena);

  public static native long GetScanner(
      long client, long table, TyrnScan scan, TyrnUserInfo userInfo);

  /** Fills up to numRows results; a filled one has bufSize above 0. */
  public static native int ScanNext(
      long client, long table, long scanner, int numRows, TyrnResult[] results,
      TyrnUserInfo userInfo);

  public static native int ScannerClose(long client, long table, long scanner);

  // Puts, deletes and flushing.
  public static native int PutOrDeleteRPC(
      long client, long table, TyrnPut[] puts, boolean shouldBlock, boolean shouldFlush,
      boolean isRowMutation, TyrnUserInfo userInfo);

  public static native int FlushPuts(long client, long table);

  // Mutations of one row, sent at once.
  public static native int AppendRPC(
      long client, long table, TyrnPut put, boolean needResult, boolean shouldFlush,
      TyrnUserInfo userInfo);

  public static native int IncrementRPC(
      long client, long table, TyrnIncrement increment, boolean shouldFlush,
      TyrnUserInfo userInfo);

  public static native int CheckAndPutOrDeleteRPC(
      long client, long table, byte[] key, boolean useCf, int familyId, byte[] column,
      byte[] value, TyrnPut put, boolean shouldFlush, TyrnUserInfo userInfo);

  public static native int UpdateAndGetRPC(
      long client, long table, byte[] key, boolean useCf, boolean checkForNonExist,
      TyrnRowConstraint rowConstraint, byte[] filter, TyrnPut[] puts, boolean shouldFlush,
      TyrnUserInfo userInfo);

  // Conditional changes of JSON documents, from serialised records.
  public static native int CheckAndReplaceOrDeleteRPC(
      long client, long table, java.nio.ByteBuffer key, java.nio.ByteBuffer[] records,
      int[] familyIds, byte[] rowConstraint, java.nio.ByteBuffer condition, boolean shouldFlush,
      boolean isDelete, TyrnUpdateStatus status);

  public static native int CheckAndMutateRPC(
      long client, long table, java.nio.ByteBuffer key, java.nio.ByteBuffer[] records,
      int[] familyIds, byte[] rowConstraint, java.nio.ByteBuffer condition, boolean shouldFlush,
      TyrnUpdateStatus status);

  public static native int UpdateRecordRPC(
      long client, long table, java.nio.ByteBuffer key, java.nio.ByteBuffer[] records,
      int[] familyIds, byte[] rowConstraint, boolean shouldFlush, TyrnUpdateStatus status);

  // The schema and the families.
  public static native byte[] GetSchema(long client, long table, long version);

  public static native String GetColumnFamilyName(
      long client, long table, int id, ErrorValue errorValue);

  public static native int GetColumnFamilyId(
      long client, long table, String name, ErrorValue errorValue);

  // Bulk loading: rows in strictly increasing key order across every append of one loader.

  /**
   * Opens a loader on the table: its handle, 0 when none was made, or the (negative) identity
   * error when the caller cannot be installed. The append natives and BulkLoaderClose take a
   * handle of 0 or below as none.
   */
  public static native long GetBulkLoader(
      long client, long table, byte[] tableUuidForPuts, TyrnUserInfo userInfo);

  /** Encodes the puts (kinds 0, 1, 2, 20, 24, 25, 28) and loads them; done() is never called. */
  public static native int BulkLoaderAppend(
      long client, long table, long bulkLoaderPtr, TyrnPut[] puts, TyrnUserInfo userInfo);

  /** Loads rows encoded per family (TyrnEncodedPut or any class with its fields). */
  public static native int BulkLoaderAppendEncoded(
      long client, long table, long bulkLoaderPtr, Object[] puts);

  /** Waits for the load to end and frees the loader: the load's first error, 0, or -22. */
  public static native int BulkLoaderClose(long client, long table, long bulkLoaderPtr);
}
