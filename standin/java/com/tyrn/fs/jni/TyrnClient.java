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

  public native byte[] lookupkv(long client, String path, byte[] key, ErrorValue errorValue);

  // Tables.
  public native long opentable(
      long clntPtr, String jpath, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native String createtable(
      long clntPtr, String jpath, String juser, byte[] jattr, byte[] jaces, int mode,
      Object[] jsplitKeys, boolean needServerInfo, int auditValue, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native byte[] gettableattr(
      long clntPtr, String jtpath, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native void modifytableattr(
      long clntPtr, String jtpath, byte[] jattr, byte[] jaces, boolean genUuid,
      ErrorValue errorValue, TyrnUserInfo userInfo);

  public native byte[] listcolumnfamily(
      long clntPtr, String jtpath, boolean wantAces, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native void createcolumnfamily(
      long clntPtr, String jtpath, String jcfname, byte[] jschfamily, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native void modifycolumnfamily(
      long clntPtr, String jtpath, String jcfname, byte[] jschfamily, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native void deletecolumnfamily(
      long clntPtr, String jtpath, String jcfname, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native byte[] gettablets(
      long clntPtr, String jtpath, byte[] jstkey, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native void splittableregion(
      long clntPtr, String fidname, boolean ignoreRegionTooSmallError, ErrorValue errorValue);

  public native void packtableregion(
      long clntPtr, String fidname, int comtype, ErrorValue errorValue);

  public native void mergetableregion(long clntPtr, String fidname, ErrorValue errorValue);

  public native byte[] tabletstat(long clntPtr, String fidname, ErrorValue errorValue);

  public native byte[] listtablereplicas(
      long clntPtr, String jtpath, boolean wantStats, boolean refreshNow, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native void addtablereplica(
      long clntPtr, String jtpath, byte[] jreplicadesc, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native void edittablereplica(
      long clntPtr, String jtpath, String jcname, String jrpath, boolean jallowallcfs,
      byte[] jreplicadesc, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native void removetablereplica(
      long clntPtr, String jtpath, byte[] jreplicadesc, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native byte[] listtableupstreams(
      long clntPtr, String jtpath, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native void addtableupstream(
      long clntPtr, String jtpath, byte[] jupstreamdesc, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native void removetableupstream(
      long clntPtr, String jtpath, byte[] jupstreamdesc, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public static native IPPort[] getGatewayIps(
      long clntPtr, String jfile, String jdstCluster, boolean skipCache, GatewaySource jsource,
      ErrorValue errorValue, TyrnUserInfo userInfo);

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

  // namespace, status and listing natives
  public native JNIFileStatus getattr(
      long client, String path, boolean needSlashTyrn, String authority, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native int setattr(
      long client, String path, int mask, String user, String group, long mtime, long atime,
      int mode, short replication, boolean canCompress, String compressionName, long chunkSize,
      boolean wireSecurityEnabled, boolean audit, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native long getAttrs(long client, long file, InodeAttributes iattr);

  public native JNIBlockLocation[] getBlockInfo(
      long client, String path, long start, long len, boolean usePrimaryFid,
      boolean needDiskBlocks, ErrorValue errorValue);

  // Extended attributes and access-control entries.
  public native byte[] getxattr(
      long client, String path, String jxname, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native int setxattr(
      long client, String path, String jxname, byte[] jvalue, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native byte[] listxattr(
      long client, String path, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native int removexattr(
      long client, String path, String jxname, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native byte[] getace(
      long client, String path, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native int setace(
      long client, String path, byte[] jaces, boolean isSet, String hintAcePath,
      ErrorValue errorValue, TyrnUserInfo userInfo);

  public native int delace(long client, String path, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native int getuserpermission(
      long client, String path, int accessBitsIn, ErrorValue errorValue, TyrnUserInfo userInfo);

  // Directories and removal.
  public native int mkdirs(
      long client, String path, int mask, int mode, boolean compress, long chunkSize,
      ErrorValue errorValue, boolean needFid, boolean createParent, TyrnUserInfo userInfo);

  public native String mkdirsFid(
      long client, String pfidname, String dirname, int mask, int mode, boolean compress,
      long chunkSize, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native int remove(
      long client, String path, boolean recursive, boolean batched, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native int removeFid(
      long client, String pfidname, String dirname, ErrorValue errorValue, TyrnUserInfo userInfo);

  // Opening and creating files.
  public native InodeAttributes open(
      long client, String path, int readWrite, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native InodeAttributes openFid(
      long client, String pfidname, String filename, long[] ipsArr, ErrorValue errorValue,
      TyrnUserInfo userInfo);

  public native InodeAttributes openFidWithParams(
      long client, String fidname, long[] ipsArr, long chunkSize, long fileSize,
      ErrorValue errorValue, TyrnUserInfo userInfo);

  public native long create(
      long client, String path, int mask, int mode, boolean create, boolean append,
      boolean overwrite, short replication, long blockSize, boolean createParent,
      ErrorValue errorValue, TyrnUserInfo userInfo);

  public native long createFid(
      long client, String pfidname, String filename, int mask, int mode, long chunkSize,
      ErrorValue errorValue, TyrnUserInfo userInfo);

  // Renames, links, listings.
  public native int rename(
      long client, String src, String dst, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native void createSymlink(
      long client, String target, String src, boolean createParent, int mask, int mode,
      long chunkSize, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native void createHardlink(
      long client, String src, String dst, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native String readlink(long client, String path, ErrorValue errorValue);

  public native JNIFileStatus[] readdirplus(
      long client, String path, boolean showVols, boolean needSlashTyrn, boolean showHidden,
      String authority, ErrorValue errorValue, TyrnUserInfo userInfo);

  public native String getPathFromFid(
      long client, String user, int pCid, int pCinum, int pUniq, TyrnUserInfo userInfo);

  public native int tierOp(
      long client, int op, String path, boolean verbose, ErrorValue errorValue,
      TyrnUserInfo userInfo);
}
