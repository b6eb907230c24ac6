package com.tyrn.fs.jni;

/** Where a native writes how it failed; every field is written only when it has something. */
public class ErrorValue {
  public int error;
  public long fileptr;
  public String fid;
  public String trailpath;
}
