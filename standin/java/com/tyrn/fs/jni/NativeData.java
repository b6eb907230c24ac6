package com.tyrn.fs.jni;

/**
 * Results of the consumer natives: numbers in {@code long_data}, bytes in {@code byte_data},
 * addressed by (length, offset) pairs of the numbers.
 *
 * <p>A partition list holds five numbers per partition: stream name length and offset, topic
 * name length and offset, partition id. A poll result holds, per partition, seven numbers
 * (stream name length and offset, topic name length and offset, partition id, error, message
 * count) followed by eight per message (offset, timestamp, key size and offset, value size and
 * offset, producer size and offset). A position holds one number.
 */
public class NativeData {
  public long[] long_data;
  public byte[] byte_data;

  public NativeData() {}
}
