package com.tyrn.fs.jni;

import java.util.List;

/** Notes the outcome of a commit: its partitions ("stream:topic/id"), offsets and error. */
public class VardelCommitCallback {
  public int calls;
  public int error = -1;
  public List<String> partitions;
  public long[] offsets;

  public synchronized void onComplete(NativeData partitions, long[] offsets, int error) {
    this.partitions = VardelPartitions.names(partitions);
    this.offsets = offsets;
    this.error = error;
    calls++;
    notifyAll();
  }

  /** Waits up to ms milliseconds for the first call. */
  public synchronized boolean await(long ms) throws InterruptedException {
    long end = System.currentTimeMillis() + ms;
    while (calls == 0 && System.currentTimeMillis() < end) wait(Math.max(1, end - System.currentTimeMillis()));
    return calls > 0;
  }
}
