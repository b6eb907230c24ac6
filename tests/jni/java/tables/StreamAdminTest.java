import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnUserInfo;
import com.tyrn.fs.jni.VardelJniAdmin;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The topic administration natives against the stand-in's stream /jstreams/s. */
class StreamAdminTest {
  static final String STREAM = "/jstreams/s";
  static final int ENOENT = 2;
  static final int EEXIST = 17;
  static final int EINVAL = 22;

  static final VardelJniAdmin admin = new VardelJniAdmin();
  static long handle;
  static TyrnUserInfo me;
  static final AtomicInteger names = new AtomicInteger();

  @BeforeAll
  static void open() {
    TyrnLib.load();
    if (TyrnLib.secure())
      assertEquals(0, TablesProbe.markSecure(TyrnLib.CLUSTER));
    handle = admin.OpenAdmin();
    assertNotEquals(0, handle);
    int uid = StreamsProbe.processUid();
    me = new TyrnUserInfo(null, uid, null, false);
  }

  @AfterAll
  static void close() {
    admin.CloseAdmin(handle);
  }

  static String topic() {
    return STREAM + ":a" + names.incrementAndGet();
  }

  static String meta(String topic) {
    ErrorValue ev = new ErrorValue();
    byte[] entry = admin.GetTopicMetaEntry(handle, topic, ev, me);
    assertNotNull(entry, topic + " error " + ev.error);
    return StreamsProbe.describeMeta(entry);
  }

  @Test
  void topicsAreCreatedGrownAndDeleted() {
    String t = topic();
    assertEquals(0, admin.CreateTopic(handle, t, 2, me));
    assertEquals(EEXIST, admin.CreateTopic(handle, t, 2, me));
    assertEquals(0, admin.EditTopic(handle, t, 4, me));
    assertEquals(EINVAL, admin.EditTopic(handle, t, 3, me));
    assertEquals("uniq=1 seq=2 deleted=false feeds=0,1,2,3", meta(t));
    assertEquals(0, admin.DeleteTopic(handle, t, me));
    assertEquals(ENOENT, admin.DeleteTopic(handle, t, me));
    assertEquals("uniq=1 seq=3 deleted=true feeds=0,1,2,3", meta(t));

    String d = topic();
    assertEquals(0, admin.CreateTopicWithDefaultFeeds(handle, d, null));
    assertEquals("uniq=1 seq=1 deleted=false feeds=0,1,2", meta(d));
  }

  @Test
  void countsAndNamesOutOfRangeAreRefused() {
    String t = topic();
    assertEquals(EINVAL, admin.CreateTopic(handle, t, 4097, me));
    assertEquals(EINVAL, admin.CreateTopic(handle, t, 0, me));
    assertEquals(0, admin.CreateTopic(handle, t, 1, me));
    assertEquals(EINVAL, admin.EditTopic(handle, t, 4097, me));
    assertEquals(EINVAL, admin.CreateTopic(handle, STREAM + ":a b", 1, me));
    assertEquals(EINVAL, admin.CreateTopic(handle, null, 1, me));
    assertEquals(EINVAL, admin.DeleteTopic(handle, "jstreams/s:t", me));
    // A null handle does nothing.
    assertEquals(0, admin.CreateTopic(0, topic(), 1, me));
  }

  @Test
  void aFailedReadReportsItsCodeWhereItCan() {
    String missing = topic();
    ErrorValue ev = new ErrorValue();
    assertNull(admin.GetTopicMetaEntry(handle, missing, ev, me));
    assertEquals(ENOENT, ev.error);
    // Without an object, or one without an int field "error", the code is dropped and
    // nothing is left pending.
    assertNull(admin.GetTopicMetaEntry(handle, missing, null, me));
    assertNull(admin.GetTopicMetaEntry(handle, missing, new Object(), me));
    assertNull(admin.StatTopicFeed(handle, missing, 0, false, new Object(), me));

    ErrorValue noHandle = new ErrorValue();
    assertNull(admin.GetTopicMetaEntry(0, missing, noHandle, me));
    assertEquals(EINVAL, noHandle.error);
    ErrorValue noName = new ErrorValue();
    assertNull(admin.StatFeedsOnTablet(handle, null, 1, 2, 3, noName, me));
    assertEquals(EINVAL, noName.error);
    ErrorValue badStream = new ErrorValue();
    assertNull(admin.StatFeedsOnTablet(handle, "stream", 1, 2, 3, badStream, me));
    assertEquals(EINVAL, badStream.error);
  }

  @Test
  void statisticsNameTheTabletWhoseStatisticsFollow() {
    String t = topic();
    assertEquals(0, admin.CreateTopic(handle, t, 2, me));
    ErrorValue ev = new ErrorValue();
    ev.error = 99;
    byte[] info = admin.StatTopicFeed(handle, t, 1, false, ev, me);
    assertNotNull(info);
    assertEquals(99, ev.error, "left unchanged");
    long[] s = StreamsProbe.statInfo(info);
    assertEquals(0, s[2], "no offsets yet");
    assertEquals(1, s[3], "partition");
    assertTrue(s[4] != 0, "a tablet");
    byte[] resp =
        admin.StatFeedsOnTablet(handle, STREAM, (int) s[4], (int) s[5], (int) s[6], ev, me);
    assertNotNull(resp);
    // Other tests' partitions may have rows on the tablet.
    assertNotNull(StreamsProbe.tabletFeeds(resp));

    assertEquals(0, admin.DeleteTopic(handle, t, me));
    ErrorValue gone = new ErrorValue();
    assertNull(admin.StatTopicFeed(handle, t, 0, true, gone, me));
    assertEquals(ENOENT, gone.error);
  }

  @Test
  void afterAnAdminCallTheThreadsFormerUserIsBack() {
    final int former = 4321;
    StreamsProbe.installThreadUser(former);
    // The tests after this one run on this thread, as the process's user.
    try {
      String t = topic();
      assertEquals(0, admin.CreateTopic(handle, t, 1, me));
      assertEquals(former, StreamsProbe.threadUid());
      assertEquals(0, admin.EditTopic(handle, t, 2, null));
      assertEquals(former, StreamsProbe.threadUid());
      assertNotNull(admin.GetTopicMetaEntry(handle, t, new ErrorValue(), me));
      assertEquals(former, StreamsProbe.threadUid());
      assertNull(admin.GetTopicMetaEntry(handle, topic(), new ErrorValue(), me));
      assertEquals(former, StreamsProbe.threadUid());
    } finally {
      StreamsProbe.clearThreadUser();
    }
  }

  // Each writer grows the topic one partition at a time; a writer that finds it grown past its
  // count by another gets EINVAL. The stored ids stay one writer's whole edit: 0 to 39, each once.
  @Test
  void writersGrowingOneTopicAtOnceLeaveOneWhollyWrittenEntry() throws Exception {
    String t = topic();
    assertEquals(0, admin.CreateTopic(handle, t, 1, me));
    final int last = 40;
    List<Thread> writers = new ArrayList<>();
    AtomicInteger unexpected = new AtomicInteger();
    for (int w = 0; w < 4; w++) {
      writers.add(new Thread(() -> {
        for (int n = 2; n <= last; n++) {
          int err = admin.EditTopic(handle, t, n, me);
          if (err != 0 && err != EINVAL)
            unexpected.incrementAndGet();
        }
      }));
    }
    for (Thread w : writers) w.start();
    for (Thread w : writers) w.join();
    assertEquals(0, unexpected.get());
    StringBuilder ids = new StringBuilder();
    for (int i = 0; i < last; i++) ids.append(i == 0 ? "" : ",").append(i);
    String entry = meta(t);
    assertTrue(entry.endsWith(" deleted=false feeds=" + ids), entry);
  }
}
