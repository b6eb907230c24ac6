package com.tyrn.fs.jni;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/** Reads a partition list of a {@link NativeData}. */
public final class VardelPartitions {
  private VardelPartitions() {}

  /** Each partition as "stream:topic/id", in order. */
  public static List<String> names(NativeData d) {
    List<String> out = new ArrayList<>();
    for (int i = 0; i + 4 < d.long_data.length; i += 5) {
      String stream = text(d.byte_data, d.long_data[i], d.long_data[i + 1]);
      String topic = text(d.byte_data, d.long_data[i + 2], d.long_data[i + 3]);
      out.add(stream + ":" + topic + "/" + d.long_data[i + 4]);
    }
    return out;
  }

  static String text(byte[] bytes, long len, long off) {
    return new String(bytes, (int) off, (int) len, StandardCharsets.UTF_8);
  }
}
