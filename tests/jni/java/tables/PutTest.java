import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnKeyValue;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnTableTools;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Consumer;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class PutTest extends TableFixture {
  static long table;
  static int cf;

  @BeforeAll
  static void makeTable() {
    table = table("/puts", false);
    ErrorValue ev = new ErrorValue();
    cf = TyrnTableTools.GetColumnFamilyId(client, table, "cf", ev);
    assertTrue(cf > 0, "family id, error " + ev.error);
  }

  @AfterAll
  static void closeTable() {
    TablesProbe.closeTable(client, table);
  }

  static int putAndFlush(TyrnPut... puts) {
    int err = TyrnTableTools.PutOrDeleteRPC(client, table, puts, true, true, false, null);
    int ferr = TyrnTableTools.FlushPuts(client, table);
    return err != 0 ? err : ferr;
  }

  static String row(String key) {
    return TablesProbe.readRow(client, table, bytes(key));
  }

  /** A put that counts its completions and the puts chained behind it. */
  static class Counted extends TyrnPut {
    static final AtomicInteger doneCalls = new AtomicInteger();
    static final Set<TyrnPut> completed = ConcurrentHashMap.newKeySet();
    static final AtomicInteger failures = new AtomicInteger();

    @Override
    public void done() {
      doneCalls.incrementAndGet();
      for (TyrnPut p = this; p != null; p = p.next) {
        if (!completed.add(p) || status != 0)
          failures.incrementAndGet();
      }
    }
  }

  @Test
  void everyKindAndCellLayoutStoresWhatItSays() {
    Object[][] cases = {
        // key, puts in order, the row stored afterwards
        {"sync", new TyrnPut[] {put("sync", 0, cf, syncCell("a", "1", 5), syncCell("b", "2", 6))},
            "[" + cf + "] a=1@5; b=2@6;"},
        {"buffered", new TyrnPut[] {put("buffered", 2, cf, syncCell("a", "x", 7))},
            "[" + cf + "] a=x@7;"},
        {"async", new TyrnPut[] {put("async", 1, cf, asyncCell("q", "v", 8))},
            "[" + cf + "] q=v@8;"},
        {"versions", new TyrnPut[] {put("versions", 0, cf, versions("c", "3", 30, "2", 20, "1", 10))},
            "[" + cf + "] c=3@30;2@20;1@10;"},
        // More cells than one local frame of the check holds.
        {"manyVersions",
            new TyrnPut[] {put("manyVersions", 0, cf,
                versions("m", "7", 70, "6", 60, "5", 50, "4", 40, "3", 30, "2", 20, "1", 10))},
            "[" + cf + "] m=7@70;6@60;5@50;4@40;3@30;2@20;1@10;"},
        {"manyAsync",
            new TyrnPut[] {put("manyAsync", 1, cf, asyncCell("a", "1", 1), asyncCell("b", "2", 2),
                asyncCell("c", "3", 3), asyncCell("d", "4", 4), asyncCell("e", "5", 5),
                asyncCell("f", "6", 6))},
            "[" + cf + "] a=1@1; b=2@2; c=3@3; d=4@4; e=5@5; f=6@6;"},
        {"colDelete",
            new TyrnPut[] {put("colDelete", 0, cf, syncCell("a", "1", 5), syncCell("b", "2", 5)),
                put("colDelete", 20, cf, syncCell("a", "", 9))},
            "[" + cf + "] b=2@5;"},
        {"asyncDelete",
            new TyrnPut[] {put("asyncDelete", 1, cf, asyncCell("a", "1", 5), asyncCell("b", "2", 5)),
                put("asyncDelete", 24, cf, asyncCell("b", null, 9))},
            "[" + cf + "] a=1@5;"},
        {"exactDelete",
            new TyrnPut[] {put("exactDelete", 0, cf, versions("a", "2", 20, "1", 10)),
                put("exactDelete", 28, cf, asyncCell("a", null, 20))},
            "[" + cf + "] a=1@10;"},
        {"rowDelete",
            new TyrnPut[] {put("rowDelete", 0, cf, syncCell("a", "1", 5)), rowDelete("rowDelete", 17)},
            ""},
        // The deletes that complete through done().
        {"bufferedColDelete",
            new TyrnPut[] {put("bufferedColDelete", 0, cf, syncCell("a", "1", 5), syncCell("b", "2", 5)),
                put("bufferedColDelete", 25, cf, syncCell("b", "", 9))},
            "[" + cf + "] a=1@5;"},
        {"asyncRowDelete",
            new TyrnPut[] {put("asyncRowDelete", 0, cf, syncCell("a", "1", 5)),
                rowDelete("asyncRowDelete", 18)},
            ""},
        {"bufferedRowDelete",
            new TyrnPut[] {put("bufferedRowDelete", 0, cf, syncCell("a", "1", 5)),
                rowDelete("bufferedRowDelete", 19)},
            ""},
    };
    for (Object[] c : cases) {
      for (TyrnPut p : (TyrnPut[]) c[1])
        assertEquals(0, putAndFlush(p), "put of " + c[0]);
      assertEquals(c[2], row((String) c[0]), "row " + c[0]);
    }
  }

  /** One column's versions, newest first, as the Java side sends them. */
  static TyrnKeyValue[] versions(String qual, Object... valueAndTs) {
    int n = valueAndTs.length / 2;
    TyrnKeyValue[] cells = new TyrnKeyValue[n];
    for (int i = 0; i < n; i++) {
      cells[i] = syncCell(qual, (String) valueAndTs[2 * i], (Integer) valueAndTs[2 * i + 1]);
      cells[i].firstCell = i == 0;
      cells[i].lastCell = i == n - 1;
    }
    return cells;
  }

  static TyrnPut put(String key, int type, int family, TyrnKeyValue[] cells) {
    return TableFixture.put(key, type, family, cells);
  }

  static TyrnPut rowDelete(String key, int type) {
    TyrnPut p = put(key, type, cf);
    p.numFamilies = 0;
    p.families = new int[0];
    p.cellsPerFamily = new int[0];
    p.rowTimeStamp = Long.MAX_VALUE;
    return p;
  }

  @Test
  void callbackPutsHearDoneOncePerFlushFromEightThreads() throws Exception {
    final int threads = 8;
    final int perThread = 200;
    Counted.completed.clear();
    Counted.doneCalls.set(0);
    Counted.failures.set(0);
    List<Thread> all = new ArrayList<>();
    AtomicInteger errors = new AtomicInteger();
    for (int t = 0; t < threads; t++) {
      final int id = t;
      Thread th = new Thread(() -> {
        for (int i = 0; i < perThread; i += 10) {
          TyrnPut[] batch = new TyrnPut[10];
          for (int j = 0; j < 10; j++)
            batch[j] = put(new Counted(), "t" + id + "-" + (i + j), 2, cf, syncCell("a", "v", 1));
          if (TyrnTableTools.PutOrDeleteRPC(client, table, batch, false, false, false, null) != 0)
            errors.incrementAndGet();
        }
      });
      all.add(th);
      th.start();
    }
    for (Thread th : all) th.join();
    assertEquals(0, errors.get());
    assertEquals(0, TyrnTableTools.FlushPuts(client, table));
    assertEquals(threads * perThread, Counted.completed.size());
    assertEquals(0, Counted.failures.get());
    assertTrue(Counted.doneCalls.get() >= 1 && Counted.doneCalls.get() < threads * perThread,
        "done() once per flush, not per put: " + Counted.doneCalls.get());
    assertEquals("[" + cf + "] a=v@1;", row("t7-199"));
  }

  @Test
  void everyCallbackPutOfALargeCallHearsItsOutcomeAndIsStored() {
    // Enough puts that the call shares their checks, and the making of
    // their adaptors, with its helper threads.
    final int rows = 300;
    Counted.completed.clear();
    Counted.failures.set(0);
    TyrnPut[] puts = new TyrnPut[rows];
    for (int i = 0; i < rows; i++)
      puts[i] = put(new Counted(), "large-" + i, 2, cf, syncCell("a", "v" + i, 1));
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, table, puts, false, false, false, null));
    assertEquals(0, TyrnTableTools.FlushPuts(client, table));
    assertEquals(rows, Counted.completed.size());
    assertEquals(0, Counted.failures.get());
    for (int i : new int[] {0, 33, 64, 150, rows - 1})
      assertEquals("[" + cf + "] a=v" + i + "@1;", row("large-" + i));
  }

  @Test
  void aPutWithoutCellsHearsDoneFromTheNative() {
    Counted p = put(new Counted(), "empty", 2, cf);
    p.numFamilies = 0;
    p.families = new int[0];
    p.cellsPerFamily = new int[0];
    int before = Counted.doneCalls.get();
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[] {p}, true, true,
        false, null));
    assertEquals(before + 1, Counted.doneCalls.get());
    assertEquals(0, p.status);
  }

  /** A put whose completion throws. */
  static class Throwing extends TyrnPut {
    int calls;

    @Override
    public void done() {
      calls++;
      throw new IllegalStateException("done() throws");
    }
  }

  @Test
  void putsTheBuffersRefuseHearTheErrorOnceAndAThrowingDoneIsCleared() {
    Counted big = put(new Counted(), "big", 2, cf, syncCell("a", "1", 1));
    // Larger than a row may be: the put buffers refuse it.
    big.rowTotalBytes = 1L << 40;
    Counted after = put(new Counted(), "after", 25, cf, syncCell("a", "", 1));
    int before = Counted.doneCalls.get();
    int err = TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[] {big, after}, true, true,
        false, null);
    assertEquals(7, err);
    assertEquals(before + 2, Counted.doneCalls.get());
    assertEquals(7, big.status);
    assertEquals(7, after.status);

    Throwing t = put(new Throwing(), "throwing", 2, cf, syncCell("a", "1", 1));
    assertEquals(0, putAndFlush(t));
    assertEquals(1, t.calls);
    // The flusher that called it goes on: later puts are completed as before.
    Counted next = put(new Counted(), "next", 2, cf, syncCell("a", "2", 2));
    assertEquals(0, putAndFlush(next));
    assertEquals("[" + cf + "] a=2@2;", row("next"));
  }

  /** A put that counts its own completions, and may run something at its first. */
  static class Once extends TyrnPut {
    final AtomicInteger calls = new AtomicInteger();
    Runnable atFirst;

    @Override
    public void done() {
      calls.incrementAndGet();
      Runnable r = atFirst;
      atFirst = null;
      if (r != null)
        r.run();
    }
  }

  @Test
  void aLargeCallThePutBuffersRefuseCompletesTheCallersPutsOnceThoughTheArrayChanges() {
    // Enough puts that helpers check most of them. The first put's done()
    // puts strangers in the array in place of the others: what the call
    // completes is what it was given, each once.
    final int rows = 1000;
    for (boolean rowMutation : new boolean[] {false, true}) {
      String what = rowMutation ? "row mutation" : "single rows";
      Once[] given = new Once[rows];
      for (int i = 0; i < rows; i++) {
        String key = rowMutation ? "refused-mut" : "refused-" + i;
        // Every third put has no completion.
        given[i] = put(new Once(), key, i % 3 == 0 ? 0 : i % 3 == 1 ? 2 : 25, cf,
            syncCell("a", "v", 1));
      }
      // Single rows: the first is too large, so no row is taken. A row
      // mutation: the last part takes it past the limit.
      Once big = given[rowMutation ? rows - 1 : 0];
      big.type = 2;
      big.rowTotalBytes = 1L << 40;
      TyrnPut[] puts = given.clone();
      Once[] strangers = new Once[rows];
      Once first = given[rowMutation ? 1 : 0];
      first.atFirst = () -> {
        for (int i = 0; i < rows; i++) {
          if (puts[i] != first) {
            strangers[i] = put(new Once(), "stranger-" + i, 2, cf, syncCell("a", "s", 1));
            puts[i] = strangers[i];
          }
        }
      };
      assertEquals(7, TyrnTableTools.PutOrDeleteRPC(client, table, puts, false, false,
          rowMutation, null), what);
      for (int i = 0; i < rows; i++) {
        int expected = given[i].type == 0 ? 0 : 1;
        assertEquals(expected, given[i].calls.get(), what + ", done() of put " + i);
        assertEquals(expected * 7, given[i].status, what + ", status of put " + i);
        if (strangers[i] != null)
          assertEquals(0, strangers[i].calls.get(), what + ", stranger " + i);
      }
      assertEquals(0, TyrnTableTools.FlushPuts(client, table), what);
      assertEquals("", row(rowMutation ? "refused-mut" : "refused-1"), what);
    }
  }

  @Test
  void putsThatStateTooSmallASizeAreSizedByWhatTheyHold() {
    // rowTotalBytes counts the qualifier and value bytes only: neither the
    // key nor the cells' times. Enough rows to fill several put buffers.
    final int rows = 3000;
    String value = "v".repeat(64);
    Counted.completed.clear();
    Counted.failures.set(0);
    int before = Counted.doneCalls.get();
    TyrnPut[] puts = new TyrnPut[rows];
    for (int i = 0; i < rows; i++) {
      TyrnPut p = put(new Counted(), String.format("understated-%06d", i), 2, cf,
          syncCell("a", value, 1), syncCell("b", value + i, 1));
      p.rowTotalBytes = 2 * (1 + value.length()) + Integer.toString(i).length();
      puts[i] = p;
    }
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, table, puts, false, false, false, null));
    assertEquals(0, TyrnTableTools.FlushPuts(client, table));
    assertEquals(rows, Counted.completed.size());
    assertEquals(0, Counted.failures.get());
    assertTrue(Counted.doneCalls.get() > before);
    for (TyrnPut p : puts) assertEquals(0, p.status);
    for (int i : new int[] {0, 499, 500, rows - 1}) {
      assertEquals("[" + cf + "] a=" + value + "@1; b=" + value + i + "@1;",
          row(String.format("understated-%06d", i)));
    }
  }

  @Test
  void badPutsAreRefusedBeforeAnythingIsSent() {
    List<Object[]> cases = new ArrayList<>();
    cases.add(refusal("more families than ids", p -> p.numFamilies = 2));
    cases.add(refusal("cells past keyvals", p -> p.cellsPerFamily[0] = 3));
    cases.add(refusal("negative cell count", p -> p.cellsPerFamily[0] = -1));
    cases.add(refusal("negative row size", p -> p.rowTotalBytes = -1));
    cases.add(refusal("family id 0", p -> p.families[0] = 0));
    cases.add(refusal("no key", p -> p.key = null));
    cases.add(refusal("no cells array", p -> p.keyvals = null));
    cases.add(refusal("a null cell", p -> p.keyvals[1] = null));
    cases.add(refusal("qualifier past its array", p -> p.keyvals[0].columnLen = 100));
    cases.add(refusal("negative value offset", p -> p.keyvals[1].valueOff = -4));
    cases.add(refusal("no serialised cell", p -> p.keyvals[0].serializedKeyValue = null));
    cases.add(refusal("type 29", p -> p.type = 29));
    cases.add(refusal("type 3", p -> p.type = 3));
    cases.add(refusal("async put without value", p -> {
      p.type = 1;
      p.keyvals[0] = asyncCell("a", null, 1);
      p.keyvals[1] = asyncCell("b", "2", 1);
    }));
    for (Object[] c : cases) {
      TyrnPut bad = (TyrnPut) c[1];
      TyrnPut good = put("good-" + c[0], 0, cf, syncCell("a", "1", 1));
      long sent = TablesProbe.rpcsCompleted();
      assertEquals(EINVAL, TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[] {good, bad},
          true, true, false, null), (String) c[0]);
      assertEquals(sent, TablesProbe.rpcsCompleted(), "sent for " + c[0]);
    }
    assertEquals(EINVAL, TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[] {null}, true,
        true, false, null));
    assertEquals(EINVAL, TyrnTableTools.PutOrDeleteRPC(client, 0, new TyrnPut[0], true, true,
        false, null));
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[0], true, true,
        false, null));
    assertEquals("", row("good-no key"));
  }

  @Test
  void aBadPutAnywhereInALargeCallRefusesTheCallAndTheRestThenStore() {
    final int rows = 1000;
    for (int bad : new int[] {0, 31, 32, 700, rows - 1}) {
      TyrnPut[] puts = new TyrnPut[rows];
      for (int i = 0; i < rows; i++)
        puts[i] = put(String.format("many-%03d-%04d", bad, i), 0, cf, syncCell("a", "v" + i, 1));
      puts[bad].keyvals[0].columnLen = 100;
      // A second bad put further on changes nothing.
      if (bad + 100 < rows)
        puts[bad + 100].key = null;
      long sent = TablesProbe.rpcsCompleted();
      assertEquals(EINVAL, TyrnTableTools.PutOrDeleteRPC(client, table, puts, true, true, false,
          null), "bad put " + bad);
      assertEquals(sent, TablesProbe.rpcsCompleted(), "sent with bad put " + bad);
      puts[bad].keyvals[0].columnLen = 1;
      if (bad + 100 < rows)
        puts[bad + 100].key = bytes(String.format("many-%03d-%04d", bad, bad + 100));
      assertEquals(0, putAndFlush(puts), "mended put " + bad);
      for (int i : new int[] {0, bad, 32, rows - 1})
        assertEquals("[" + cf + "] a=v" + i + "@1;", row(String.format("many-%03d-%04d", bad, i)));
    }
  }

  @Test
  void theFirstPutRefusedIsTheOneReportedInOneLine() {
    // A small call, checked by its own thread, and a large one, shared with the helpers.
    for (int rows : new int[] {20, 1000}) {
      TyrnPut[] puts = new TyrnPut[rows];
      for (int i = 0; i < rows; i++)
        puts[i] = put(String.format("first-%d-%04d", rows, i), 0, cf, syncCell("a", "v", 1));
      // A bad put, a null slot after it, and more bad puts in other chunks.
      puts[0].keyvals[0].columnLen = 100;
      puts[10] = null;
      for (int i = 40; i < rows; i += 97) puts[i].key = null;
      long sent = TablesProbe.rpcsCompleted();
      TablesProbe.startTraceCapture();
      int err = TyrnTableTools.PutOrDeleteRPC(client, table, puts, true, true, false, null);
      String trace = TablesProbe.stopTraceCapture();
      assertEquals(EINVAL, err, rows + " puts");
      assertEquals(sent, TablesProbe.rpcsCompleted(), "sent of " + rows);
      long refusals = trace.lines().filter(l -> l.contains("refused")).count();
      assertEquals(1, refusals, trace);
      assertTrue(trace.contains("put 0 refused"), trace);
      assertTrue(!trace.contains("Mismatch in number of rows"), trace);
    }
  }

  @Test
  void memoryRunningOutInAPutsCheckRefusesTheCall() {
    long json = table("/puts-json", true);
    ErrorValue ev = new ErrorValue();
    int jcf = TyrnTableTools.GetColumnFamilyId(client, json, "cf", ev);
    assertTrue(jcf > 0);
    // Puts of nine family parts: more than the check holds without allocating.
    for (int rows : new int[] {10, 300}) {
      TyrnPut[] puts = new TyrnPut[rows];
      for (int i = 0; i < rows; i++) {
        TyrnPut p = new TyrnPut();
        p.key = bytes("oom-" + rows + "-" + i);
        p.type = 2;
        p.numFamilies = 9;
        p.numCells = 9;
        p.families = new int[9];
        p.cellsPerFamily = new int[9];
        p.encBuffers = new ByteBuffer[9];
        p.encPositions = new int[9];
        p.encLimits = new int[9];
        for (int f = 0; f < 9; f++) {
          p.families[f] = jcf;
          p.encBuffers[f] = ByteBuffer.wrap(TablesProbe.jsonDoc("d" + i));
          p.encLimits[f] = p.encBuffers[f].capacity();
        }
        p.rowTotalBytes = 64;
        puts[i] = p;
      }
      for (int fail : new int[] {1, 1000}) {
        TablesProbe.failPutScratch(fail);
        int err;
        try {
          err = TyrnTableTools.PutOrDeleteRPC(client, json, puts, true, true, false, null);
        } finally {
          TablesProbe.failPutScratch(0);
        }
        assertEquals(ENOMEM, err, rows + " puts, " + fail + " failing");
        for (TyrnPut p : puts) assertEquals(0, p.status, "no put was taken");
      }
      // With memory back the same puts go out.
      assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, json, puts, true, true, false, null));
      assertEquals(0, TyrnTableTools.FlushPuts(client, json));
    }
    TablesProbe.closeTable(client, json);
  }

  @Test
  void aPutWhoseCellsAreNotInWholeColumnsIsRefusedByTheCall() {
    Object[][] cases = {
        // what, type, firstCell and lastCell of each cell of one column
        {"no firstCell", 0, new boolean[][] {{false, true}}},
        {"no lastCell", 0, new boolean[][] {{true, false}}},
        {"neither", 2, new boolean[][] {{false, false}}},
        {"asynchronous, neither", 1, new boolean[][] {{false, false}}},
        {"a second first before the last", 0, new boolean[][] {{true, false}, {true, true}}},
        {"a cell after the column closed", 0, new boolean[][] {{true, true}, {false, true}}},
    };
    for (Object[] c : cases) {
      String key = "columns-" + c[0];
      int type = (Integer) c[1];
      boolean[][] flags = (boolean[][]) c[2];
      TyrnKeyValue[] cells = new TyrnKeyValue[flags.length];
      for (int i = 0; i < flags.length; i++) {
        cells[i] = type == 1 ? asyncCell("a", "v" + i, 10 - i) : syncCell("a", "v" + i, 10 - i);
        cells[i].firstCell = flags[i][0];
        cells[i].lastCell = flags[i][1];
      }
      Counted p = put(new Counted(), key, type, cf, cells);
      long sent = TablesProbe.rpcsCompleted();
      assertEquals(EINVAL, TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[] {p}, true,
          true, false, null), (String) c[0]);
      assertEquals(0, TyrnTableTools.FlushPuts(client, table), (String) c[0]);
      assertEquals(sent, TablesProbe.rpcsCompleted(), "sent for " + c[0]);
      assertEquals("", row(key), (String) c[0]);
      // Nothing failed in the background: the next call stores.
      assertEquals(0, putAndFlush(put("after-" + key, 0, cf, syncCell("a", "1", 1))), (String) c[0]);
    }
    // Deletes close their own columns whatever the flags say.
    assertEquals(0, putAndFlush(put("columns-delete", 0, cf, syncCell("a", "1", 5))));
    TyrnKeyValue del = syncCell("a", "", 9);
    del.firstCell = false;
    del.lastCell = false;
    assertEquals(0, putAndFlush(put("columns-delete", 20, cf, del)));
    assertEquals("", row("columns-delete"));
  }

  static Object[] refusal(String what, Consumer<TyrnPut> spoil) {
    TyrnPut p = put("bad", 0, cf, syncCell("a", "1", 1), syncCell("b", "2", 1));
    spoil.accept(p);
    return new Object[] {what, p};
  }

  @Test
  void familiesAreFoundByNameAndId() {
    ErrorValue ev = new ErrorValue();
    assertEquals("cf", TyrnTableTools.GetColumnFamilyName(client, table, cf, ev));
    assertNull(TyrnTableTools.GetColumnFamilyName(client, table, 999, ev));
    assertEquals(ENOENT, ev.error);
    ev = new ErrorValue();
    assertEquals(0, TyrnTableTools.GetColumnFamilyId(client, table, "nope", ev));
    assertEquals(ENOENT, ev.error);
    ev = new ErrorValue();
    assertEquals(0, TyrnTableTools.GetColumnFamilyId(client, 0, "cf", ev));
    assertEquals(EINVAL, ev.error);
    assertNotNull(TyrnTableTools.GetSchema(client, table, 0));
    assertNull(TyrnTableTools.GetSchema(client, table, Long.MAX_VALUE));
    assertNull(TyrnTableTools.GetSchema(client, 0, 0));
  }

  @Test
  void flushWithoutPutsSucceeds() {
    assertEquals(0, TyrnTableTools.FlushPuts(client, table));
    assertEquals(-EINVAL, TyrnTableTools.FlushPuts(client, 0));
  }

  static ByteBuffer unused;
}
