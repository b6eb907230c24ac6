import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnGet;
import com.tyrn.fs.jni.TyrnIncrement;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnResult;
import com.tyrn.fs.jni.TyrnRowConstraint;
import com.tyrn.fs.jni.TyrnScan;
import com.tyrn.fs.jni.TyrnTableTools;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Consumer;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class ReadTest extends TableFixture {
  static long table;
  static int cf;
  static final int ROWS = 30;

  @BeforeAll
  static void fill() {
    table = table("/reads", false);
    cf = TyrnTableTools.GetColumnFamilyId(client, table, "cf", new ErrorValue());
    TyrnPut[] puts = new TyrnPut[ROWS];
    for (int i = 0; i < ROWS; i++)
      puts[i] = put(key(i), 0, cf, syncCell("q", "value" + i, 3));
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, table, puts, true, true, false, null));
  }

  @AfterAll
  static void closeTable() {
    TablesProbe.closeTable(client, table);
  }

  static String key(int i) {
    return String.format("r%03d", i);
  }

  static String text(byte[] b, int from, int to) {
    return new String(b, from, to - from, StandardCharsets.ISO_8859_1);
  }

  @Test
  void batchedGetsFillTheirResultsAndHandOverTheirMemory() {
    TyrnGet[] gets = {get(key(3)), get("absent"), get(key(17))};
    assertEquals(0, TyrnTableTools.GetRPC(client, table, gets, false, null));
    for (int i : new int[] {0, 2}) {
      TyrnResult r = gets[i].result;
      assertTrue(r.bufSize > 0);
      assertEquals(r.bufSize, r.bufBytes.length);
      assertArrayEquals(new int[] {cf}, r.cfIds);
      assertArrayEquals(new int[] {0}, r.familyOffsets);
      assertTrue(text(r.bufBytes, 0, r.bufSize).contains("value" + (i == 0 ? 3 : 17)));
    }
    assertEquals(0, gets[1].result.bufSize);
    assertNotEquals(0, gets[0].arenaAddr);
    assertEquals(0, TyrnTableTools.FreeArena(client, table, gets[0].arenaAddr));
  }

  @Test
  void aNullGetEndsTheListAndTheGetsBeforeItAreRead() {
    TyrnGet[] gets = {get(key(1)), null, get(key(2))};
    assertEquals(0, TyrnTableTools.GetRPC(client, table, gets, false, null));
    assertTrue(gets[0].result.bufSize > 0);
    assertEquals(0, gets[2].result.bufSize);
    assertEquals(0, TyrnTableTools.FreeArena(client, table, gets[0].arenaAddr));
  }

  /** The keys that a scan of the whole table with the filter (serialised, or null) hands out. */
  static List<String> scanKeys(byte[] filter) {
    TyrnScan scan = new TyrnScan();
    scan.startRow = new byte[0];
    scan.stopRow = new byte[0];
    scan.rowConstraint = new TyrnRowConstraint();
    scan.filter = filter;
    long scanner = TyrnTableTools.GetScanner(client, table, scan, null);
    assertTrue(scanner > 0);
    List<String> keys = new ArrayList<>();
    for (;;) {
      TyrnResult[] results = new TyrnResult[7];
      for (int i = 0; i < results.length; i++) results[i] = new TyrnResult();
      assertEquals(0, TyrnTableTools.ScanNext(client, table, scanner, 7, results, null));
      int filled = 0;
      for (TyrnResult r : results) {
        if (r.bufSize == 0) break;
        filled++;
        String k = text(r.bufBytes, 0, r.keyLength);
        assertEquals(r.keyLength, r.familyOffsets[0]);
        assertArrayEquals(new int[] {cf}, r.cfIds);
        assertTrue(text(r.bufBytes, r.keyLength, r.bufSize).contains("value"), k);
        keys.add(k);
      }
      if (filled == 0) break;
    }
    assertEquals(0, TyrnTableTools.ScannerClose(client, table, scanner));
    return keys;
  }

  static List<String> keys(int from, int to) {
    List<String> want = new ArrayList<>();
    for (int i = from; i < to; i++) want.add(key(i));
    return want;
  }

  @Test
  void aScannerHandsOutEveryRowInKeyOrderWithItsKey() {
    assertEquals(keys(0, ROWS), scanKeys(null));
  }

  /** A length-delimited protobuf field: its tag, its length as a varint, its bytes. */
  static byte[] field(int number, byte[] value) {
    java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
    out.write(number << 3 | 2);
    int n = value.length;
    for (; n >= 0x80; n >>>= 7) out.write(n & 0x7f | 0x80);
    out.write(n);
    out.writeBytes(value);
    return out.toByteArray();
  }

  /** A FilterMsg: the kind's id, eight hex digits, and its serialised body. */
  static byte[] filter(String id, byte[] body) {
    java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
    out.writeBytes(field(1, id.getBytes(StandardCharsets.US_ASCII)));
    out.writeBytes(field(2, body));
    return out.toByteArray();
  }

  static byte[] prefixFilter(String prefix) {
    return filter("e560ec58", field(1, bytes(prefix)));  // PrefixFilterProto.prefix
  }

  @Test
  void aScanKeepsTheRowsOfTheSerialisedFilterItIsGiven() {
    assertEquals(keys(10, 20), scanKeys(prefixFilter("r01")));
    // A list of two prefixes of which one must pass: FilterListProto with op 2 (field 1, a
    // varint) and its members (field 2).
    java.io.ByteArrayOutputStream list = new java.io.ByteArrayOutputStream();
    list.writeBytes(new byte[] {0x08, 0x02});
    list.writeBytes(field(2, prefixFilter("r00")));
    list.writeBytes(field(2, prefixFilter("r02")));
    List<String> want = keys(0, 10);
    want.addAll(keys(20, 30));
    assertEquals(want, scanKeys(filter("a42ebf64", list.toByteArray())));
    // A get answers a row that its filter refuses with no cells.
    TyrnGet g = get(key(5));
    g.filter = prefixFilter("r01");
    assertEquals(0, TyrnTableTools.GetRPC(client, table, new TyrnGet[] {g}, false, null));
    assertEquals(0, g.result.bufSize);
    if (g.arenaAddr != 0)
      assertEquals(0, TyrnTableTools.FreeArena(client, table, g.arenaAddr));
  }

  @Test
  void badReadsAreRefusedBeforeAnythingIsSent() {
    List<Object[]> cases = new ArrayList<>();
    cases.add(getCase("columns without families", g -> g.rowConstraint.numColumns = 1));
    cases.add(getCase("families past their ids", g -> {
      g.rowConstraint.numFamilies = 2;
      g.rowConstraint.families = new int[] {cf};
      g.rowConstraint.columnsPerFamily = new int[] {0, 0};
    }));
    cases.add(getCase("columns past their array", g -> {
      g.rowConstraint.numFamilies = 1;
      g.rowConstraint.families = new int[] {cf};
      g.rowConstraint.columnsPerFamily = new int[] {2};
      g.rowConstraint.numColumns = 2;
      g.rowConstraint.columns = new byte[][] {bytes("q")};
    }));
    cases.add(getCase("no key", g -> g.key = null));
    cases.add(getCase("no row constraint", g -> g.rowConstraint = null));
    cases.add(getCase("no result", g -> g.result = null));
    cases.add(getCase("a filter that does not parse", g -> g.filter = new byte[] {(byte) 0xff, 1}));
    for (Object[] c : cases) {
      long sent = TablesProbe.rpcsCompleted();
      assertEquals(-EINVAL, TyrnTableTools.GetRPC(client, table,
          new TyrnGet[] {get(key(1)), (TyrnGet) c[1]}, false, null), (String) c[0]);
      assertEquals(sent, TablesProbe.rpcsCompleted(), "sent for " + c[0]);
    }
    assertEquals(-EINVAL, TyrnTableTools.GetRPC(client, table, new TyrnGet[0], false, null));
    assertEquals(-EINVAL, TyrnTableTools.GetRPC(client, 0, new TyrnGet[] {get("a")}, false, null));

    TyrnScan bad = new TyrnScan();
    bad.startRow = new byte[0];
    assertEquals(0, TyrnTableTools.GetScanner(client, table, bad, null));
    assertEquals(0, TyrnTableTools.GetScanner(client, table, null, null));
    assertEquals(0, TyrnTableTools.GetScanner(client, 0, bad, null));
    TyrnResult[] one = {new TyrnResult()};
    assertEquals(-EINVAL, TyrnTableTools.ScanNext(client, table, 0, 1, one, null));
    assertEquals(-EINVAL, TyrnTableTools.ScanNext(client, table, -13, 1, one, null));
    assertEquals(0, TyrnTableTools.ScannerClose(client, table, 0));
    assertEquals(-EINVAL, TyrnTableTools.ScannerClose(client, 0, 0));
    assertEquals(0, TyrnTableTools.FreeArena(client, table, 0));
    assertEquals(-EINVAL, TyrnTableTools.FreeArena(client, 0, 0));

    TyrnScan scan = new TyrnScan();
    scan.startRow = new byte[0];
    scan.stopRow = new byte[0];
    long scanner = TyrnTableTools.GetScanner(client, table, scan, null);
    assertTrue(scanner > 0);
    // More rows asked than results given, and a null result.
    assertEquals(-EINVAL, TyrnTableTools.ScanNext(client, table, scanner, 2, one, null));
    assertEquals(-EINVAL,
        TyrnTableTools.ScanNext(client, table, scanner, 2, new TyrnResult[] {one[0], null}, null));
    assertEquals(0, one[0].bufSize);
    // A scanner is freed even when the table handle is bad.
    assertEquals(-EINVAL, TyrnTableTools.ScannerClose(client, 0, scanner));
  }

  /** A native called with a client and a table handle; its answer as a number. */
  interface OnHandles {
    long call(long client, long table, ErrorValue ev);
  }

  @Test
  void handlesBelowZeroAreRefusedBeforeAnythingIsSent() {
    TyrnPut p = put("neg", 0, cf, syncCell("a", "1", 1));
    ByteBuffer key = ByteBuffer.wrap(bytes("neg"));
    ByteBuffer[] recs = {ByteBuffer.wrap(bytes("r"))};
    Object[][] cases = {
        {"GetRPC", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.GetRPC(c, t, new TyrnGet[] {get("a")}, false, null)},
        {"PutOrDeleteRPC", EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.PutOrDeleteRPC(c, t, new TyrnPut[] {p}, true, true, false, null)},
        {"AppendRPC", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.AppendRPC(c, t, p, false, true, null)},
        {"IncrementRPC", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.IncrementRPC(c, t, new TyrnIncrement(), true, null)},
        {"GetScanner", 0, (OnHandles) (c, t, ev) ->
            TyrnTableTools.GetScanner(c, t, new TyrnScan(), null)},
        {"ScanNext", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.ScanNext(c, t, 1, 1, new TyrnResult[] {new TyrnResult()}, null)},
        {"ScannerClose", -EINVAL, (OnHandles) (c, t, ev) -> TyrnTableTools.ScannerClose(c, t, 0)},
        {"FlushPuts", -EINVAL, (OnHandles) (c, t, ev) -> TyrnTableTools.FlushPuts(c, t)},
        {"FreeArena", -EINVAL, (OnHandles) (c, t, ev) -> TyrnTableTools.FreeArena(c, t, 0)},
        {"GetSchema", 0, (OnHandles) (c, t, ev) ->
            TyrnTableTools.GetSchema(c, t, 0) == null ? 0 : 1},
        {"GetColumnFamilyName", 0, (OnHandles) (c, t, ev) ->
            TyrnTableTools.GetColumnFamilyName(c, t, cf, ev) == null ? 0 : 1},
        {"GetColumnFamilyId", 0, (OnHandles) (c, t, ev) ->
            TyrnTableTools.GetColumnFamilyId(c, t, "cf", ev)},
        {"CheckAndPutOrDeleteRPC", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.CheckAndPutOrDeleteRPC(c, t, bytes("neg"), false, cf, null, null, p,
                true, null)},
        {"UpdateAndGetRPC", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.UpdateAndGetRPC(c, t, bytes("neg"), false, false,
                new TyrnRowConstraint(), null, new TyrnPut[] {p}, true, null)},
        {"CheckAndReplaceOrDeleteRPC", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.CheckAndReplaceOrDeleteRPC(c, t, key, recs, new int[] {cf}, null, null,
                true, false, null)},
        {"CheckAndMutateRPC", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.CheckAndMutateRPC(c, t, key, recs, new int[] {cf}, null, null, true,
                null)},
        {"UpdateRecordRPC", -EINVAL, (OnHandles) (c, t, ev) ->
            TyrnTableTools.UpdateRecordRPC(c, t, key, recs, new int[] {cf}, null, true, null)},
    };
    // The count is of the whole process: consumers that earlier tests closed
    // must have sent their last requests first.
    long end = System.currentTimeMillis() + 20000;
    while (StreamsProbe.liveConsumers() != 0 && System.currentTimeMillis() < end) Thread.yield();
    assertEquals(0, StreamsProbe.liveConsumers());
    long sent = TablesProbe.rpcsCompleted();
    long[][] handles = {{client, -1}, {-1, table}, {client, Long.MIN_VALUE}};
    for (Object[] k : cases) {
      for (long[] h : handles) {
        ErrorValue ev = new ErrorValue();
        String what = k[0] + " on " + h[0] + "/" + h[1];
        assertEquals(((Number) k[1]).longValue(), ((OnHandles) k[2]).call(h[0], h[1], ev), what);
        // The family lookups report into the error object.
        if (((String) k[0]).startsWith("GetColumnFamily")) assertEquals(EINVAL, ev.error, what);
      }
    }
    // The natives that take a client handle alone.
    ErrorValue ev = new ErrorValue();
    assertEquals(0, fs.opentable(-1, "/reads", ev, null));
    assertEquals(EINVAL, ev.error);
    ev = new ErrorValue();
    fs.splittableregion(-1, "1.2.3", false, ev);
    assertEquals(EINVAL, ev.error);
    assertEquals(sent, TablesProbe.rpcsCompleted());
  }

  static Object[] getCase(String what, Consumer<TyrnGet> spoil) {
    TyrnGet g = get(key(2));
    spoil.accept(g);
    return new Object[] {what, g};
  }
}
