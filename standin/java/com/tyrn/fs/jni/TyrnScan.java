package com.tyrn.fs.jni;

/** A scan of [startRow, stopRow); empty ends are open. */
public class TyrnScan {
  public byte[] startRow;
  public byte[] stopRow;
  public TyrnRowConstraint rowConstraint;
  public byte[] filter;
  public boolean shouldFlush;
  public boolean shouldDecompress;
  public int batch;
  public int caching;
}
