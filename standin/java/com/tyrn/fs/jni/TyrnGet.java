package com.tyrn.fs.jni;

/** A read of one row into result; arenaAddr receives the memory to free after the batch. */
public class TyrnGet {
  public byte[] key;
  public TyrnRowConstraint rowConstraint;
  public byte[] filter;
  public TyrnResult result;
  public long arenaAddr;
  public boolean isEncodedResult;
}
