import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.NativeData;
import com.tyrn.fs.jni.VardelCommitCallback;
import com.tyrn.fs.jni.VardelJniAdmin;
import com.tyrn.fs.jni.VardelJniListener;
import com.tyrn.fs.jni.VardelPartitions;
import com.tyrn.fs.jni.VardelRebalanceCallback;
import com.tyrn.fs.jni.VardelStringArrays;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BooleanSupplier;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The consumer natives against the stand-in's stream /jstreams/c. */
class StreamConsumerTest {
  static final String STREAM = "/jstreams/c";
  static final int ENOENT = 2;
  static final int EINVAL = 22;

  static final VardelJniAdmin admin = new VardelJniAdmin();
  static final VardelJniListener jl = new VardelJniListener();
  static long adminHandle;
  static final AtomicInteger names = new AtomicInteger();
  final List<Long> open = new ArrayList<>();

  @BeforeAll
  static void start() {
    TyrnLib.load();
    if (TyrnLib.secure())
      assertEquals(0, TablesProbe.markSecure(TyrnLib.CLUSTER));
    adminHandle = admin.OpenAdmin();
  }

  @AfterAll
  static void stop() {
    admin.CloseAdmin(adminHandle);
  }

  /** A new topic of n partitions; its name without the stream. */
  static String topic(int n) {
    String t = "c" + names.incrementAndGet();
    assertEquals(0, admin.CreateTopic(adminHandle, STREAM + ":" + t, n, null));
    return t;
  }

  static void put(String topic, int feed, int count) {
    assertEquals(0, StreamsProbe.putMessages(STREAM, topic, feed, count, "v" + feed));
  }

  long consumer(String group) {
    return consumer(group, 300000);
  }

  /** metadataAgeMs: how often subscriptions look at the stream's topics again. */
  long consumer(String group, long metadataAgeMs) {
    long h = jl.OpenListener(null, group, 300, false, false, 1000, metadataAgeMs, 1048576, 1, 100,
        "earliest", STREAM, 33554432L, false);
    assertNotEquals(0, h);
    return h;
  }

  void close(long h) {
    jl.CloseListener(h);
  }

  /** One message of a poll result. */
  record Msg(String topic, int partition, long offset, String key, String value, String producer) {}

  static String text(byte[] b, long len, long off) {
    return len == 0 ? "" : new String(b, (int) off, (int) len, StandardCharsets.UTF_8);
  }

  static List<Msg> decode(NativeData d) {
    List<Msg> out = new ArrayList<>();
    long[] n = d.long_data;
    for (int i = 0; i < n.length;) {
      String topic = text(d.byte_data, n[i + 2], n[i + 3]);
      int partition = (int) n[i + 4];
      long count = n[i + 6];
      i += 7;
      for (long m = 0; m < count; m++, i += 8) {
        out.add(new Msg(topic, partition, n[i], text(d.byte_data, n[i + 2], n[i + 3]),
            text(d.byte_data, n[i + 4], n[i + 5]), text(d.byte_data, n[i + 6], n[i + 7])));
      }
    }
    return out;
  }

  /** Polls until n messages came or 20 s passed. */
  static List<Msg> poll(long h, int n) {
    return poll(h, n, 20000);
  }

  static List<Msg> poll(long h, int n, long ms) {
    List<Msg> got = new ArrayList<>();
    pollInto(h, got, () -> got.size() >= n, ms);
    return got;
  }

  /** Polls into got until done holds or ms passed. */
  static void pollInto(long h, List<Msg> got, BooleanSupplier done, long ms) {
    long end = System.currentTimeMillis() + ms;
    while (!done.getAsBoolean() && System.currentTimeMillis() < end) {
      NativeData d = new NativeData();
      assertEquals(0, jl.Poll(h, 100, d));
      got.addAll(decode(d));
    }
  }

  /** Partitions "stream:topic/id" of a topic. */
  static TreeSet<String> partitions(String full, int... ids) {
    TreeSet<String> out = new TreeSet<>();
    for (int id : ids) out.add(full + "/" + id);
    return out;
  }

  static TreeMap<Integer, List<Long>> offsets(List<Msg> got) {
    TreeMap<Integer, List<Long>> out = new TreeMap<>();
    for (Msg m : got) out.computeIfAbsent(m.partition(), k -> new ArrayList<>()).add(m.offset());
    return out;
  }

  static long query(long h, String topic, int feed, boolean cursor) {
    NativeData d = new NativeData();
    int err = cursor ? jl.QueryCursor(h, STREAM + ":" + topic, feed, d)
                     : jl.QueryPosition(h, STREAM + ":" + topic, feed, d);
    assertEquals(0, err);
    return d.long_data[0];
  }

  @Test
  void assignedPartitionsPollSeekPauseAndReportPositions() {
    String t = topic(2);
    put(t, 0, 3);
    put(t, 1, 2);
    long h = consumer(null);
    String[] both = {STREAM + ":" + t, STREAM + ":" + t};
    int[] ids = {0, 1};
    assertEquals(0, jl.AssignFeeds(h, both, ids));
    List<Msg> got = poll(h, 5);
    assertEquals(List.of(1L, 2L, 3L), offsets(got).get(0));
    assertEquals(List.of(1L, 2L), offsets(got).get(1));
    for (Msg m : got) {
      assertEquals(t, m.topic());
      assertEquals("v" + m.partition(), m.value());
      assertEquals("me", m.producer());
      assertEquals(m.offset() == 1 ? "key" : "", m.key());
    }
    assertEquals(4, query(h, t, 0, false));
    NativeData assigned = new NativeData();
    assertEquals(0, jl.AssignmentList(h, assigned));
    assertEquals(new TreeSet<>(List.of(STREAM + ":" + t + "/0", STREAM + ":" + t + "/1")),
        new TreeSet<>(VardelPartitions.names(assigned)));

    // From the beginning again, then from offset 2 of partition 1 only.
    assertEquals(0, jl.Seek(h, both, ids, new long[] {0, 0}));
    got = poll(h, 5);
    assertEquals(List.of(1L, 2L, 3L), offsets(got).get(0));
    assertEquals(0, jl.Seek(h, new String[] {both[1]}, new int[] {1}, new long[] {2}));
    assertEquals(List.of(2L), offsets(poll(h, 1)).get(1));
    assertEquals(0, jl.Seek(h, both, ids, new long[] {Long.MAX_VALUE, Long.MAX_VALUE}));
    assertEquals(4, query(h, t, 0, false));
    assertEquals(3, query(h, t, 1, false));

    // A paused partition hands out nothing until resumed.
    assertEquals(0, jl.Pause(h, new String[] {both[0]}, new int[] {0}));
    put(t, 0, 1);
    put(t, 1, 1);
    got = poll(h, 2, 1500);
    assertEquals(List.of(1), new ArrayList<>(offsets(got).keySet()));
    assertEquals(List.of(3L), offsets(got).get(1));
    assertEquals(0, jl.Resume(h, new String[] {both[0]}, new int[] {0}));
    assertEquals(List.of(4L), offsets(poll(h, 1)).get(0));
    assertEquals(ENOENT, jl.Seek(h, new String[] {STREAM + ":none"}, new int[] {0}, new long[] {1}));
    close(h);
  }

  @Test
  void subscriptionsByListAndPatternCallBackAndListTheirTopics() {
    String a = topic(1);
    String b = topic(1);
    put(a, 0, 1);
    put(b, 0, 1);
    TreeSet<String> both = new TreeSet<>(List.of(STREAM + ":" + a, STREAM + ":" + b));
    TreeSet<String> parts = new TreeSet<>(List.of(STREAM + ":" + a + "/0", STREAM + ":" + b + "/0"));
    for (boolean pattern : new boolean[] {false, true}) {
      long h = consumer(null);
      VardelRebalanceCallback cb = new VardelRebalanceCallback();
      int err = pattern ? jl.SubscribeRegex(h, STREAM + ":" + a + "|" + b, cb)
                        : jl.SubscribeTopics(h, new String[] {STREAM + ":" + a, b}, cb);
      assertEquals(0, err);
      assertEquals(2, poll(h, 2).size(), "pattern " + pattern);
      synchronized (cb) {
        assertEquals(parts, new TreeSet<>(cb.assigned));
      }
      VardelStringArrays list = new VardelStringArrays();
      assertEquals(0, jl.SubscriptionList(h, list));
      assertEquals(both, new TreeSet<>(Arrays.asList(list.names)));
      assertNull(list.partitionCounts);
      assertEquals(EINVAL, jl.AssignFeeds(h, new String[] {STREAM + ":" + a}, new int[] {0}));
      assertEquals(0, jl.Unsubscribe(h));
      synchronized (cb) {
        assertEquals(parts, new TreeSet<>(cb.revoked));
      }
      close(h);
    }
  }

  @Test
  void subscriptionsFollowTopicsCreatedGrownDeletedAndRecreated() {
    for (int way = 0; way < 4; way++) {
      boolean pattern = (way & 1) != 0;
      int n = names.incrementAndGet();
      String group = (way & 2) != 0 ? "g" + n : null;
      String t = "f" + n + "-orders";
      String full = STREAM + ":" + t;
      String kind = (pattern ? "pattern" : "list") + (group != null ? " in a group" : "");
      long h = consumer(group, 1000);
      VardelRebalanceCallback cb = new VardelRebalanceCallback();
      assertEquals(0, pattern ? jl.SubscribeRegex(h, STREAM + ":f" + n + "-ord.*", cb)
                              : jl.SubscribeTopics(h, new String[] {full}, cb));
      assertEquals(List.of(), poll(h, 1, 1500), kind + ": nothing before the topic exists");

      assertEquals(0, admin.CreateTopic(adminHandle, full, 1, null));
      put(t, 0, 2);
      assertEquals(List.of(1L, 2L), offsets(poll(h, 2)).get(0), kind + ": created");
      VardelStringArrays list = new VardelStringArrays();
      assertEquals(0, jl.SubscriptionList(h, list));
      assertArrayEquals(new String[] {full}, list.names, kind);

      assertEquals(0, admin.EditTopic(adminHandle, full, 3, null));
      put(t, 1, 1);
      put(t, 2, 1);
      TreeMap<Integer, List<Long>> grown = offsets(poll(h, 2));
      assertEquals(List.of(1, 2), new ArrayList<>(grown.keySet()), kind + ": grown");
      assertEquals(List.of(1L), grown.get(1));
      assertEquals(List.of(1L), grown.get(2));
      synchronized (cb) {
        assertEquals(partitions(full, 0, 1, 2), new TreeSet<>(cb.assigned), kind);
        cb.assigned.clear();
      }

      assertEquals(0, admin.DeleteTopic(adminHandle, full, null));
      List<Msg> late = new ArrayList<>();
      pollInto(h, late, () -> {
        synchronized (cb) {
          return cb.revoked.containsAll(partitions(full, 0, 1, 2));
        }
      }, 20000);
      assertEquals(List.of(), late, kind + ": deleted");
      synchronized (cb) {
        assertEquals(partitions(full, 0, 1, 2), new TreeSet<>(cb.revoked), kind + ": deleted");
      }

      // The topic made again is read from its own beginning.
      assertEquals(0, admin.CreateTopic(adminHandle, full, 2, null));
      put(t, 1, 1);
      List<Msg> again = poll(h, 1);
      assertEquals(1, again.size(), kind + ": re-created");
      assertEquals(new Msg(t, 1, 1, "key", "v1", "me"), again.get(0), kind);
      synchronized (cb) {
        assertEquals(partitions(full, 0, 1), new TreeSet<>(cb.assigned), kind + ": re-created");
      }
      close(h);
    }
  }

  @Test
  void topicsOfAStreamAndTheirPartitionCounts() {
    String t = topic(3);
    long h = consumer(null);
    VardelStringArrays list = new VardelStringArrays();
    assertEquals(0, jl.GetTopicsFromStream(h, STREAM + ":" + t, list));
    assertArrayEquals(new String[] {STREAM + ":" + t}, list.names);
    assertArrayEquals(new int[] {3}, list.partitionCounts);
    assertEquals(3, jl.GetTopicInfo(h, STREAM + ":" + t));
    assertEquals(-ENOENT, jl.GetTopicInfo(h, STREAM + ":missing"));
    assertEquals(-EINVAL, jl.GetTopicInfo(0, STREAM + ":" + t));
    close(h);
  }

  @Test
  void commitsAreWrittenSynchronouslyAsynchronouslyAndAll() throws Exception {
    String t = topic(2);
    put(t, 0, 3);
    put(t, 1, 3);
    String[] both = {STREAM + ":" + t, STREAM + ":" + t};
    String groupGiven = "g" + names.incrementAndGet();
    long h = consumer(groupGiven);
    assertEquals(0, jl.SubscribeTopics(h, new String[] {both[0]}, null));
    assertEquals(6, poll(h, 6).size());
    assertEquals(0, jl.Commit(h, new String[] {both[0]}, new int[] {0}, new long[] {2}, true, null));
    VardelCommitCallback given = new VardelCommitCallback();
    assertEquals(0, jl.Commit(h, new String[] {both[1]}, new int[] {1}, new long[] {3}, false, given));
    assertTrue(given.await(20000));
    assertEquals(0, given.error);
    assertEquals(List.of(STREAM + ":" + t + "/1"), given.partitions);
    assertArrayEquals(new long[] {3}, given.offsets);
    close(h);

    String groupAll = "g" + names.incrementAndGet();
    h = consumer(groupAll);
    assertEquals(0, jl.SubscribeTopics(h, new String[] {both[0]}, null));
    assertEquals(6, poll(h, 6).size());
    VardelCommitCallback all = new VardelCommitCallback();
    assertEquals(0, jl.CommitAll(h, false, all));
    assertTrue(all.await(20000));
    assertEquals(0, all.error);
    assertArrayEquals(new long[] {4, 4}, all.offsets);
    assertEquals(2, all.partitions.size());
    close(h);

    // New members read what the first ones wrote.
    long g = consumer(groupGiven);
    assertEquals(2, query(g, t, 0, true));
    assertEquals(3, query(g, t, 1, true));
    close(g);
    long a = consumer(groupAll);
    assertEquals(4, query(a, t, 0, true));
    assertEquals(4, query(a, t, 1, true));
    close(a);
  }

  @Test
  void synchronousCommitsCallBackBeforeTheyReturnAndCommitAllMovesEveryPartition()
      throws Exception {
    String t = topic(2);
    put(t, 0, 3);
    put(t, 1, 3);
    String full = STREAM + ":" + t;
    String group = "g" + names.incrementAndGet();
    long h = consumer(group);
    assertEquals(0, jl.SubscribeTopics(h, new String[] {full}, null));
    assertEquals(6, poll(h, 6).size());
    VardelCommitCallback given = new VardelCommitCallback();
    assertEquals(0,
        jl.Commit(h, new String[] {full, full}, new int[] {0, 1}, new long[] {2, 3}, true, given));
    assertTrue(given.await(0), "called before the commit returned");
    assertEquals(0, given.error);
    assertEquals(List.of(full + "/0", full + "/1"), given.partitions);
    assertArrayEquals(new long[] {2, 3}, given.offsets);
    assertEquals(2, query(h, t, 0, true));
    assertEquals(3, query(h, t, 1, true));

    VardelCommitCallback all = new VardelCommitCallback();
    assertEquals(0, jl.CommitAll(h, true, all));
    assertTrue(all.await(0), "called before the commit returned");
    assertEquals(0, all.error);
    assertEquals(partitions(full, 0, 1), new TreeSet<>(all.partitions));
    assertArrayEquals(new long[] {4, 4}, all.offsets);

    // Without callbacks: one partition back at once, then all in the background.
    assertEquals(0, jl.Commit(h, new String[] {full}, new int[] {0}, new long[] {1}, true, null));
    assertEquals(1, query(h, t, 0, true));
    assertEquals(0, jl.CommitAll(h, false, null));
    long end = System.currentTimeMillis() + 20000;
    while (query(h, t, 0, true) != 4 && System.currentTimeMillis() < end) Thread.sleep(10);
    assertEquals(4, query(h, t, 0, true));
    close(h);

    long g = consumer(group);
    assertEquals(4, query(g, t, 0, true));
    assertEquals(4, query(g, t, 1, true));
    close(g);
  }

  @Test
  void wakeupEndsAWaitingPollWhichReturnsEintr() throws Exception {
    String t = topic(1);
    long h = consumer(null);
    assertEquals(0, jl.AssignFeeds(h, new String[] {STREAM + ":" + t}, new int[] {0}));
    NativeData first = new NativeData();
    assertEquals(0, jl.Poll(h, 0, first), "the first poll returns at once");
    assertArrayEquals(new long[0], first.long_data);
    AtomicInteger result = new AtomicInteger(-1);
    Thread poller = new Thread(() -> result.set(jl.Poll(h, 0, new NativeData())));
    poller.start();
    // A wake-up that comes before the poll waits is lost: repeat it.
    while (poller.isAlive()) {
      jl.Wakeup(h);
      poller.join(5);
    }
    assertEquals(4, result.get());
    close(h);
  }

  /** Has onComplete with another signature only. */
  static class WrongCallback {
    public void onComplete(NativeData d) {}
  }

  @Test
  void refusedArgumentsReturnEinvalAndLeaveNothingPending() {
    String t = topic(1);
    long h = consumer(null);
    String full = STREAM + ":" + t;
    NativeData d = new NativeData();
    d.long_data = new long[] {7};
    assertEquals(EINVAL, jl.Poll(h, -1, d));
    assertArrayEquals(new long[] {7}, d.long_data, "untouched");
    assertEquals(EINVAL, jl.Poll(0, 0, d));
    assertEquals(EINVAL, jl.Poll(h, 0, null));
    // Arrays shorter than the ids array.
    assertEquals(EINVAL, jl.AssignFeeds(h, new String[] {full}, new int[] {0, 1}));
    assertEquals(EINVAL, jl.AssignFeeds(h, new String[] {null}, new int[] {0}));
    assertEquals(EINVAL, jl.AssignFeeds(h, new String[] {STREAM + ":.."}, new int[] {0}));
    assertEquals(0, jl.AssignFeeds(h, new String[] {full, full}, new int[] {0}), "extra names");
    assertEquals(EINVAL, jl.Seek(h, new String[] {full}, new int[] {0}, new long[0]));
    assertEquals(EINVAL, jl.Commit(h, new String[] {full}, new int[] {0}, new long[0], true, null));
    assertEquals(EINVAL, jl.Commit(h, new String[] {full}, new int[] {0}, null, true, null));
    assertEquals(EINVAL, jl.QueryPosition(h, STREAM + ":..", 0, new NativeData()));
    assertEquals(EINVAL, jl.QueryCursor(h, null, 0, new NativeData()));
    assertEquals(EINVAL, jl.SubscribeTopics(h, new String[] {full, null}, null));
    assertEquals(EINVAL, jl.SubscribeTopics(0, new String[] {full}, null));
    // Objects without the methods called back: refused, with no exception left pending.
    assertEquals(EINVAL, jl.CommitAll(h, true, new WrongCallback()));
    assertEquals(EINVAL, jl.SubscriptionList(h, new Object()));
    jl.Unsubscribe(h);
    assertEquals(EINVAL, jl.SubscribeRegex(h, full, new Object()));
    assertEquals(0, jl.SubscribeTopics(h, new String[] {full}, null), "nothing was subscribed");
    jl.Wakeup(0);
    jl.CloseListener(0);
    close(h);
  }
}
