import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.VardelJniProducer;
import com.tyrn.fs.jni.VardelProducerResult;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The producer natives against the stand-in's stream /jstreams/s (3 partitions a new topic). */
class StreamProducerTest {
  static final String STREAM = "/jstreams/s";
  static final int EINVAL = 22;
  static final AtomicInteger names = new AtomicInteger();

  VardelJniProducer producer = new VardelJniProducer();
  long handle;

  @BeforeAll
  static void load() {
    TyrnLib.load();
    if (TyrnLib.secure())
      assertEquals(0, TablesProbe.markSecure(TyrnLib.CLUSTER));
  }

  long open(VardelJniProducer p, String clientId) {
    // One flush of a partition at a time, and no flush before the test asks.
    long h = p.OpenProducer(clientId, 300, true, false, 1 << 24, 600_000, 600_000, null);
    assertNotEquals(0, h);
    return h;
  }

  @AfterEach
  void close() {
    if (handle != 0)
      producer.CloseProducer(handle);
    handle = 0;
  }

  static String topic() {
    return STREAM + ":p" + names.incrementAndGet();
  }

  /** Records to send in one call: their bytes, offsets, partitions and contexts. */
  static final class Batch {
    final ByteArrayOutputStream bytes = new ByteArrayOutputStream();
    final List<Integer> offsets = new ArrayList<>();
    final List<Integer> feeds = new ArrayList<>();
    final List<VardelProducerResult> ctxs = new ArrayList<>();

    Batch add(String topic, String key, String value, int feed, int index) {
      bytes.writeBytes(topic.getBytes(StandardCharsets.UTF_8));
      offsets.add(bytes.size());
      bytes.writeBytes(key.getBytes(StandardCharsets.UTF_8));
      offsets.add(bytes.size());
      bytes.writeBytes(value.getBytes(StandardCharsets.UTF_8));
      offsets.add(bytes.size());
      feeds.add(feed);
      ctxs.add(new VardelProducerResult(index));
      return this;
    }

    int n() {
      return feeds.size();
    }

    int[] offsetArray() {
      return offsets.stream().mapToInt(Integer::intValue).toArray();
    }

    int[] feedArray() {
      return feeds.stream().mapToInt(Integer::intValue).toArray();
    }

    VardelProducerResult[] ctxArray() {
      return ctxs.toArray(new VardelProducerResult[0]);
    }

    int send(VardelJniProducer p, long h, long producerId) {
      byte[] b = bytes.toByteArray();
      return p.Send(h, producerId, b, b.length, offsetArray(), feedArray(), ctxArray(), n());
    }
  }

  static List<VardelJniProducer.Completion> completions(VardelJniProducer p) {
    synchronized (p.completions) {
      return new ArrayList<>(p.completions);
    }
  }

  @Test
  void fourHundredAndOneCompletionsOfOneProducerArriveAsTwoCalls() {
    handle = open(producer, "");
    String t = topic();
    Batch b = new Batch();
    for (int i = 0; i < 401; i++) b.add(t, "", "value " + i, 0, i);
    assertEquals(0, b.send(producer, handle, 1));
    assertEquals(0, producer.Flush(handle));
    List<VardelJniProducer.Completion> got = completions(producer);
    assertEquals(2, got.size());
    assertEquals(400, got.get(0).offsets.length);
    assertEquals(1, got.get(1).offsets.length);
    int i = 0;
    for (VardelJniProducer.Completion c : got) {
      assertEquals(0, c.error);
      assertEquals(0, c.partition);
      for (int k = 0; k < c.offsets.length; k++, i++) {
        assertEquals(i + 1, c.offsets[k], "offset of record " + i);
        assertEquals(i, c.contexts[k].index);
      }
    }
  }

  @Test
  void completionsOfTwoProducersNeverShareACall() {
    handle = open(producer, "first");
    VardelJniProducer other = new VardelJniProducer();
    String t = topic();
    Batch mine = new Batch();
    Batch theirs = new Batch();
    for (int i = 0; i < 3; i++) {
      mine.add(t, "k", "mine " + i, 1, i);
      theirs.add(t, "k", "theirs " + i, 1, 100 + i);
    }
    assertEquals(0, mine.send(producer, handle, 1));
    assertEquals(0, theirs.send(other, handle, 2));
    assertEquals(0, producer.Flush(handle));
    Object[][] cases = {{producer, 0}, {other, 100}};
    for (Object[] c : cases) {
      int seen = 0;
      for (VardelJniProducer.Completion done : completions((VardelJniProducer) c[0])) {
        assertEquals(0, done.error);
        for (VardelProducerResult r : done.contexts) {
          assertTrue(r.index >= (int) c[1] && r.index < (int) c[1] + 3, "context " + r.index);
          seen++;
        }
      }
      assertEquals(3, seen);
    }
  }

  @Test
  void arraysThatDisagreeWithTheirCountsRefuseTheCall() {
    handle = open(producer, null);
    String t = topic();
    Batch b = new Batch().add(t, "k", "v1", 0, 0).add(t, "k", "v2", 0, 1);
    byte[] bytes = b.bytes.toByteArray();
    int[] offsets = b.offsetArray();
    int[] feeds = b.feedArray();
    VardelProducerResult[] ctxs = b.ctxArray();
    interface Call {
      int run(VardelJniProducer p);
    }
    Object[][] cases = {
        {"offsets short", 2,
            (Call) p
            -> p.Send(handle, 1, bytes, bytes.length, Arrays.copyOf(offsets, 5), feeds, ctxs, 2)},
        {"partitions short", 2,
            (Call) p -> p.Send(handle, 1, bytes, bytes.length, offsets, new int[] {0}, ctxs, 2)},
        {"contexts short", 1,
            (Call) p
            -> p.Send(handle, 1, bytes, bytes.length, offsets, feeds,
                new VardelProducerResult[] {ctxs[0]}, 2)},
        {"more bytes than the array", 2,
            (Call) p -> p.Send(handle, 1, bytes, bytes.length + 1, offsets, feeds, ctxs, 2)},
        {"negative byte count", 2,
            (Call) p -> p.Send(handle, 1, bytes, -1, offsets, feeds, ctxs, 2)},
        {"no bytes", 2, (Call) p -> p.Send(handle, 1, null, 0, offsets, feeds, ctxs, 2)},
        {"null handle", 2, (Call) p -> p.Send(0, 1, bytes, bytes.length, offsets, feeds, ctxs, 2)},
    };
    for (Object[] c : cases) {
      VardelJniProducer p = new VardelJniProducer();
      assertEquals(EINVAL, ((Call) c[2]).run(p), (String) c[0]);
      List<VardelJniProducer.Completion> got = completions(p);
      assertEquals(1, got.size(), (String) c[0]);
      assertEquals(EINVAL, got.get(0).error, (String) c[0]);
      assertEquals(-1, got.get(0).partition, (String) c[0]);
      long[] none = new long[(int) c[1]];
      Arrays.fill(none, -1);
      assertArrayEquals(none, got.get(0).offsets, (String) c[0]);
    }
    assertEquals(0, producer.Flush(handle));
    assertEquals(0, completions(producer).size(), "nothing was sent");
  }

  @Test
  void aRecordWhoseOffsetsAreOutOfOrderIsRefusedAlone() {
    handle = open(producer, "");
    String t = topic();
    Batch b =
        new Batch().add(t, "k", "one", 2, 0).add(t, "k", "two", 2, 1).add(t, "", "three", 2, 2);
    int[] offsets = b.offsetArray();
    int[] swapped = offsets.clone();
    swapped[3] = offsets[4]; // the second record's key starts after its value
    swapped[4] = offsets[3];
    int[] outside = offsets.clone();
    outside[8] = offsets[8] + 1; // the third record's value ends past the bytes
    byte[] bytes = b.bytes.toByteArray();
    int[][] cases = {swapped, outside};
    int refused = 0;
    for (int[] o : cases) {
      VardelJniProducer p = new VardelJniProducer();
      assertEquals(0, p.Send(handle, 1, bytes, bytes.length, o, b.feedArray(), b.ctxArray(), 3));
      List<VardelJniProducer.Completion> now = completions(p);
      assertEquals(1, now.size());
      assertEquals(EINVAL, now.get(0).error);
      assertEquals(1, now.get(0).offsets.length);
      assertEquals(o == swapped ? 1 : 2, now.get(0).contexts[0].index);
      assertEquals(0, p.Flush(handle));
      int written = 0;
      for (VardelJniProducer.Completion c : completions(p)) {
        if (c.error == 0)
          written += c.offsets.length;
      }
      assertEquals(2, written);
      refused++;
    }
    assertEquals(2, refused);
  }

  @Test
  void topicsAreCountedAndTheDefaultClusterNamed() {
    handle = open(producer, "");
    String t = topic();
    assertEquals(3, producer.GetTopicInfo(handle, t), "made by first use");
    assertEquals(-EINVAL, producer.GetTopicInfo(handle, null));
    assertEquals(-EINVAL, producer.GetTopicInfo(0, t));
    assertTrue(producer.GetTopicInfo(handle, "/jstreams/none:t") < 0);
    assertEquals("/tyrn/" + TyrnLib.CLUSTER, producer.GetDefaultClusterPath(handle));
    assertEquals(null, producer.GetDefaultClusterPath(0));
    assertEquals(0, producer.Flush(0));
  }
}
