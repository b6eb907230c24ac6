package com.tyrn.fs.jni;

/** Capacity, used and available bytes of a cluster. */
public class JNIFsStatus {
  public final long capacity;
  public final long used;
  public final long available;

  public JNIFsStatus(long capacity, long used, long available) {
    this.capacity = capacity;
    this.used = used;
    this.available = available;
  }
}
