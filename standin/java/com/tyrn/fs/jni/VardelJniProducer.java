package com.tyrn.fs.jni;

import java.util.ArrayList;
import java.util.List;

/**
 * A stream producer. Send takes records in flat arrays: for record i its full topic name, key and
 * value lie back to back in topicKeyValue, the key from offsets[3i], the value from offsets[3i+1]
 * to offsets[3i+2] (the name from offsets[3i-1], or 0 for the first record). Completions arrive
 * through handleJniCallbacks on library threads, at most 400 records a call, each call of one
 * producer id; handleJniTopicMetadata hears the partition counts the producer's refresher reads.
 * This class keeps what it hears, for the tests.
 */
public class VardelJniProducer {
  /** One handleJniCallbacks call. */
  public static final class Completion {
    public final long[] offsets;
    public final VardelProducerResult[] contexts;
    public final int partition;
    public final int error;

    Completion(long[] offsets, VardelProducerResult[] contexts, int partition, int error) {
      this.offsets = offsets;
      this.contexts = contexts;
      this.partition = partition;
      this.error = error;
    }
  }

  /** One handleJniTopicMetadata call: the topics and their partition counts. */
  public static final class TopicReport {
    public final String[] topics;
    public final int[] partitions;

    TopicReport(String[] topics, int[] partitions) {
      this.topics = topics;
      this.partitions = partitions;
    }
  }

  public final List<Completion> completions = new ArrayList<>();
  public final List<TopicReport> topicReports = new ArrayList<>();

  public native long OpenProducer(String clientid, int rpcTimeout, boolean hardMount,
      boolean parallelFlushersPerPartition, long bufferMaxSize, long bufferMaxMillis,
      long metadataMaxAgeMillis, String producerDefaultStreamName);

  public native void CloseProducer(long clntPtr);

  public native int Flush(long clntPtr);

  public native int Send(long clntPtr, long producerId, byte[] topicKeyValue, int topicKeyValueSz,
      int[] offsets, int[] feedids, VardelProducerResult[] ctxs, int numrecords);

  /** The topic's partition count, or minus the error. */
  public native int GetTopicInfo(long clntPtr, String streamTopicName);

  public native String GetDefaultClusterPath(long clntPtr);

  public void handleJniCallbacks(
      int count, long[] offsets, VardelProducerResult[] contexts, int partition, int error) {
    long[] o = new long[count];
    VardelProducerResult[] c = new VardelProducerResult[count];
    System.arraycopy(offsets, 0, o, 0, count);
    System.arraycopy(contexts, 0, c, 0, count);
    synchronized (completions) {
      completions.add(new Completion(o, c, partition, error));
      completions.notifyAll();
    }
  }

  public void handleJniTopicMetadata(
      String joinedTopics, int[] lengths, int[] partitions, int count) {
    String[] topics = new String[count];
    int at = 0;
    for (int i = 0; i < count; i++) {
      topics[i] = joinedTopics.substring(at, at + lengths[i]);
      at += lengths[i];
    }
    int[] p = new int[count];
    System.arraycopy(partitions, 0, p, 0, count);
    synchronized (topicReports) {
      topicReports.add(new TopicReport(topics, p));
    }
  }
}
