package com.tyrn.fs.jni;

/**
 * The file-system client of libTyrnClient.so. A client is a handle that OpenClient returns and
 * CloseClient takes back; an open file is a handle held in an InodeAttributes or returned by
 * create. Natives that can fail write the error into an ErrorValue and act as the user of a
 * TyrnUserInfo (null: the process's own user).
 */
public class TyrnClient {
  // Clients and their information.
  public native long OpenClient(
      String cluster, long[] servers, String authority, boolean dontCache,
      FenClientInitParams params);

  public native long OpenClient2(
      String cluster, long[] servers, String authority, boolean dontCache,
      FenClientInitParams params, String buildVersion, String patchVersion,
      boolean bailOutOnLibMismatch);

  public native void CloseClient(long client);

  public native void cleanup();

  public native int initSpoofedUser(String user, int uid, String group, int gid);

  public native void enablePrivilegedProcessAccess(long client, boolean enable);

  public native int GetUserInfo(long client, TyrnUserInfo userInfo);

  public native String getZkConnectString(long client, boolean cached);

  public native JNIFsStatus getStatus(long client);

  public native int getNumAvailRAPages();

  public native int getNumRAPages();

  public native byte[] getContainerInfo(
      long client, int[] cids, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native String getServerForCid(long client, int cid, ErrorValue errorValue);

  public native long[] getFidServers(long client, int cid);

  // Volumes and snapshots.
  public native int mountVolume(
      long client, String volName, String mountPath, String userName, TyrnUserInfo userInfo,
      int mode);

  public native int unmountVolume(
      long client, String volName, String mountPath, String userName, int pCid, int pCinum,
      int pUniq, TyrnUserInfo userInfo);

  public native int createVolLink(
      long client, String volName, String linkPath, boolean writeable, boolean hidden,
      TyrnUserInfo userInfo);

  public native int deleteVolLink(long client, String linkPath, TyrnUserInfo userInfo);

  public native int createSnapshot(
      long client, String volName, int volId, int rootCid, String snapshotName,
      boolean mirrorSnapshot, String userName, TyrnUserInfo userInfo);

  // Key-value files.
  public native byte[] scanKV(
      long client, String path, byte[] startKey, byte[] endKey, int maxKeys,
      ErrorValue errorValue);

  public native byte[] scankvgivenfid(
      long client, byte[] fid, byte[] startKey, byte[] endKey, ErrorValue errorValue);

  // File data.
  public static native int readRPC(
      long client, long filePtr, Page[] pages, long intendReadTillOffset, SecondaryFid sFid,
      String pFidStr, long[] ipsArr, String file, ErrorValue errorValue, InodeAttributes iattr);

  public static native int writeRPC(
      long client, long file, Page[] pages, long flushToPos, boolean flushToServer,
      TyrnUserInfo userInfo);

  public static native int flushJniBuffers(long client, long file, long flushToPos);

  public static native int closeFile(long client, long file);

  public static native int adviseFile(long client, long file, int type, long offset, long count);
}
