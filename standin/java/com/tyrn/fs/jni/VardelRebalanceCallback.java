package com.tyrn.fs.jni;

import java.util.ArrayList;
import java.util.List;

/**
 * Notes the partitions a consumer is given and loses, each as "stream:topic/id". May be called
 * on library threads.
 */
public class VardelRebalanceCallback {
  public final List<String> assigned = new ArrayList<>();
  public final List<String> revoked = new ArrayList<>();

  public synchronized void onPartitionsAssigned(NativeData partitions) {
    assigned.addAll(VardelPartitions.names(partitions));
  }

  public synchronized void onPartitionsRevoked(NativeData partitions) {
    revoked.addAll(VardelPartitions.names(partitions));
  }
}
