package com.tyrn.fs.jni;

/** The chunk last read of a file (offset: its chunk index, -1 for none), kept across reads. */
public class SecondaryFid {
  public long offset = -1;
  public int cid;
  public int cinum;
  public int uniq;
}
