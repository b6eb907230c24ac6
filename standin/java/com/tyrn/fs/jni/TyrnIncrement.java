package com.tyrn.fs.jni;

/** Adds deltas to the columns of rowConstraint; newValues and timestamp receive the outcome. */
public class TyrnIncrement {
  public byte[] key;
  public TyrnRowConstraint rowConstraint;
  public long[] deltas;
  public long[] newValues;
  public long timestamp;
}
