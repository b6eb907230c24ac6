package com.tyrn.fs.jni;

/** The outcome of a conditional change of a JSON document. */
public class TyrnUpdateStatus {
  public int status;
  public boolean conditionSuccess;
  public int numSuccess;
  public int numFailed;
  public byte opType;
}
