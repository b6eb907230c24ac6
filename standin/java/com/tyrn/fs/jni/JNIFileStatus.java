package com.tyrn.fs.jni;

/** The status of one file, as a listing or a status call gives it. */
public class JNIFileStatus {
  public final long length;
  public final boolean isDir;
  public final boolean isTable;
  public final boolean isFile;
  public final int replication;
  public final long blockSize;
  public final long modificationTime;
  public final long accessTime;
  public final short mode;
  public final String owner;
  public final String group;
  public final String authority;
  public final String symlink;
  public final String path;
  public final boolean compressed;
  public final String compressionName;
  public final boolean hasAce;
  public final int cid;
  public final int cinum;
  public final int uniq;
  public final String volName;
  public final int volCid;
  public final int volCinum;
  public final int volUniq;
  public final int volLinkAttrType;
  public final boolean wireSecurityEnabled;
  public final boolean audit;
  public final int nlink;
  public final String typeName;
  public final String subTypeName;
  public final int parentCid;
  public final int parentCinum;
  public final int parentUniq;
  public final int major;
  public final int minor;
  public final long nblocks;

  public JNIFileStatus(
      long length, boolean isDir, boolean isTable, boolean isFile, int replication, long blockSize,
      long modificationTime, long accessTime, short mode, String owner, String group,
      String authority, String symlink, String path, boolean compressed, String compressionName,
      boolean hasAce, int cid, int cinum, int uniq, String volName, int volCid, int volCinum,
      int volUniq, int volLinkAttrType, boolean wireSecurityEnabled, boolean audit, int nlink,
      String typeName, String subTypeName, int parentCid, int parentCinum, int parentUniq,
      int major, int minor, long nblocks) {
    this.length = length;
    this.isDir = isDir;
    this.isTable = isTable;
    this.isFile = isFile;
    this.replication = replication;
    this.blockSize = blockSize;
    this.modificationTime = modificationTime;
    this.accessTime = accessTime;
    this.mode = mode;
    this.owner = owner;
    this.group = group;
    this.authority = authority;
    this.symlink = symlink;
    this.path = path;
    this.compressed = compressed;
    this.compressionName = compressionName;
    this.hasAce = hasAce;
    this.cid = cid;
    this.cinum = cinum;
    this.uniq = uniq;
    this.volName = volName;
    this.volCid = volCid;
    this.volCinum = volCinum;
    this.volUniq = volUniq;
    this.volLinkAttrType = volLinkAttrType;
    this.wireSecurityEnabled = wireSecurityEnabled;
    this.audit = audit;
    this.nlink = nlink;
    this.typeName = typeName;
    this.subTypeName = subTypeName;
    this.parentCid = parentCid;
    this.parentCinum = parentCinum;
    this.parentUniq = parentUniq;
    this.major = major;
    this.minor = minor;
    this.nblocks = nblocks;
  }
}
