package com.tyrn.fs.jni;

import java.nio.charset.StandardCharsets;

/** Receives a list of names from the consumer natives, with their partition counts when given. */
public class VardelStringArrays {
  public String[] names = new String[0];
  public int[] partitionCounts;

  /** All names joined in one string, each name's length in bytes, the counts or null. */
  public void SetStringArrayElements(String joined, int[] lengths, int[] counts, int count) {
    byte[] bytes = joined.getBytes(StandardCharsets.UTF_8);
    names = new String[count];
    int at = 0;
    for (int i = 0; i < count; i++) {
      names[i] = new String(bytes, at, lengths[i], StandardCharsets.UTF_8);
      at += lengths[i];
    }
    partitionCounts = counts;
  }
}
