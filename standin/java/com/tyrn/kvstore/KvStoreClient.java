package com.tyrn.kvstore;

/** Key-value files through a client bound to one file server. */
public class KvStoreClient {
  public native long OpenClient(String cluster);

  public native long OpenClientWithCid(String cluster, int rootCid, String host, int port);

  public native void CloseClient(long client);

  public native int create(long client, String path, int mode, int keyType);

  /** The serialised fid, or null. */
  public native byte[] lookup(long client, String path);

  public native int remove(long client, String path);

  /** The key type of the file of a serialised fid; 0 on failure. */
  public native int gettype(long client, byte[] fid);

  public native void setNoDelete(long client, int cid, boolean value);
}
