import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnEncodedPut;
import com.tyrn.fs.jni.TyrnKeyValue;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnTableTools;
import com.tyrn.fs.jni.TyrnUserInfo;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.function.IntFunction;
import org.junit.jupiter.api.Test;

/**
 * Bulk loads from Java into tables of four tablets: puts that the library encodes, in both cell
 * layouts, and rows encoded per family from heap, direct and null records; each load read back
 * row for row from the table servers. Then the calls the natives refuse.
 */
class BulkLoadTest extends TableFixture {
  static final int E2BIG = 7;
  static final int EOPNOTSUPP = 95;
  static final int ROWS = 2000;
  static final int BATCH = 100;
  static final long NO_TIME = Long.MAX_VALUE;

  /** Keys "0000" to "1999" fall evenly into the four tablets. */
  static String key(int i) {
    return String.format("%04d", i);
  }

  static String value(int i) {
    return "value-" + i + "-" + "x".repeat(i % 13);
  }

  /** A table of two families, "cf" and "cf2", split into four tablets. */
  static final class Table {
    final String path;
    final boolean json;
    final long handle;
    final int cf;
    final int cf2;

    Table(String path, boolean json, boolean bulkLoad) {
      this.path = path;
      this.json = json;
      ErrorValue ev = new ErrorValue();
      Object[] splits = {bytes(key(ROWS / 4)), bytes(key(ROWS / 2)), bytes(key(3 * ROWS / 4))};
      fs.createtable(client, path, null, TablesProbe.bulkTableAttr(json, bulkLoad), null, 0755,
          splits, false, -1, ev, null);
      assertEquals(0, ev.error, "createtable " + path);
      for (String f : new String[] {"cf", "cf2"}) {
        fs.createcolumnfamily(client, path, f, TablesProbe.familyAttr(f, 10), ev, null);
        assertEquals(0, ev.error, "createcolumnfamily " + f);
      }
      handle = fs.opentable(client, path, ev, null);
      assertNotEquals(0, handle, "opentable " + path);
      cf = TyrnTableTools.GetColumnFamilyId(client, handle, "cf", ev);
      cf2 = TyrnTableTools.GetColumnFamilyId(client, handle, "cf2", ev);
      assertTrue(cf > 0 && cf2 > 0);
    }

    long loader() {
      long l = TyrnTableTools.GetBulkLoader(client, handle, bytes("uuid-of-" + path), null);
      assertTrue(l > 0, "GetBulkLoader " + path);
      return l;
    }

    /** Takes the table out of bulk-load mode, so that it can be read. */
    void endBulkLoadMode() {
      ErrorValue ev = new ErrorValue();
      fs.modifytableattr(client, path, TablesProbe.bulkTableAttr(json, false), null, false, ev,
          null);
      assertEquals(0, ev.error, "modifytableattr " + path);
    }

    String row(int i) {
      return TablesProbe.readRow(client, handle, bytes(key(i)));
    }

    /** Every row of [0, ROWS) reads back as made. */
    void expectRows(IntFunction<String> want) {
      for (int i = 0; i < ROWS; i++) assertEquals(want.apply(i), row(i), path + " row " + i);
    }
  }

  /** Row i as a put of `type`: family cf always, cf2 on every fifth row. */
  static TyrnPut put(Table t, int i, int type, boolean async) {
    long ts = 1000 + i;
    TyrnKeyValue c1 = async ? asyncCell("c", value(i), ts) : syncCell("c", value(i), ts);
    if (i % 5 != 0) return put(key(i), type, t.cf, c1);
    TyrnKeyValue c2 = async ? asyncCell("d", "second", ts) : syncCell("d", "second", ts);
    TyrnPut p = put(key(i), type, t.cf, c1, c2);
    p.numFamilies = 2;
    p.families = new int[] {t.cf, t.cf2};
    p.cellsPerFamily = new int[] {1, 1};
    return p;
  }

  static String rowText(Table t, int i, long ts) {
    String s = "[" + t.cf + "] c=" + value(i) + "@" + ts + ";";
    if (i % 5 == 0) s += "[" + t.cf2 + "] d=second@" + ts + ";";
    return s;
  }

  @Test
  void putsOfBothCellLayoutsLoadInFullAndIncrementalModes() {
    Object[][] cases = {
        {"/bulk-full-sync", true, 0, false},
        {"/bulk-full-async", true, 1, true},
        {"/bulk-incr-sync", false, 2, false},
        {"/bulk-incr-async", false, 1, true},
    };
    for (Object[] c : cases) {
      Table t = new Table((String) c[0], false, (boolean) c[1]);
      int type = (int) c[2];
      boolean async = (boolean) c[3];
      long loader = t.loader();
      for (int from = 0; from < ROWS; from += BATCH) {
        TyrnPut[] puts = new TyrnPut[BATCH];
        for (int k = 0; k < BATCH; k++) puts[k] = put(t, from + k, type, async);
        assertEquals(0, TyrnTableTools.BulkLoaderAppend(client, t.handle, loader, puts, null),
            t.path + " batch " + from);
      }
      assertEquals(0, TyrnTableTools.BulkLoaderClose(client, t.handle, loader), t.path);
      t.endBulkLoadMode();
      t.expectRows(i -> rowText(t, i, 1000 + i));
      TablesProbe.closeTable(client, t.handle);
    }
  }

  /** The bytes between `before` and `after` bytes of padding. */
  static byte[] padded(byte[] b, int before, int after) {
    byte[] out = new byte[before + b.length + after];
    java.util.Arrays.fill(out, (byte) '-');
    System.arraycopy(b, 0, out, before, b.length);
    return out;
  }

  /** A heap buffer over a slice of a larger array, its position past some more padding. */
  static ByteBuffer slicedHeap(byte[] b) {
    ByteBuffer s = ByteBuffer.wrap(padded(b, 7, 5), 3, b.length + 6).slice();
    s.position(4);
    s.limit(4 + b.length);
    return s;
  }

  /** A direct buffer of exactly the bytes: it is read by its capacity. */
  static ByteBuffer direct(byte[] b) {
    ByteBuffer d = ByteBuffer.allocateDirect(b.length);
    d.put(b);
    return d;
  }

  static TyrnEncodedPut encoded(String key, int[] ids, ByteBuffer... records) {
    TyrnEncodedPut p = new TyrnEncodedPut();
    p.key = bytes(key);
    p.familyIdList = ids;
    p.recordList = records;
    p.nFamilies = records.length;
    return p;
  }

  @Test
  void encodedRowsLoadFromHeapAndDirectBuffersMixedInOneBatch() {
    Table t = new Table("/bulk-encoded", false, true);
    long loader = t.loader();
    for (int from = 0; from < ROWS; from += BATCH) {
      List<Object> rows = new ArrayList<>();
      for (int i = from; i < from + BATCH; i++) {
        // The cells carry no time of their own: the load gives each row its time range.
        byte[] c1 = TablesProbe.oneCell("c", bytes(value(i)), NO_TIME);
        // Batches alternate which kind comes first; within a row the kinds alternate too.
        boolean directFirst = (from / BATCH + i) % 2 == 0;
        ByteBuffer first = directFirst ? direct(c1) : slicedHeap(c1);
        if (i % 5 != 0) {
          rows.add(encoded(key(i), new int[] {t.cf}, first));
          continue;
        }
        byte[] c2 = TablesProbe.oneCell("d", bytes("second"), NO_TIME);
        ByteBuffer second = directFirst ? slicedHeap(c2) : direct(c2);
        // Arrays longer than nFamilies: the rest is not read.
        TyrnEncodedPut p = encoded(key(i), new int[] {t.cf, t.cf2, 99}, first, second, null);
        p.nFamilies = 2;
        rows.add(p);
      }
      assertEquals(0,
          TyrnTableTools.BulkLoaderAppendEncoded(client, t.handle, loader, rows.toArray()),
          "batch " + from);
    }
    assertEquals(0, TyrnTableTools.BulkLoaderClose(client, t.handle, loader));
    t.endBulkLoadMode();
    // The servers stamp cells without a time of their own.
    for (int i = 0; i < ROWS; i++) {
      assertEquals(rowText(t, i, 0).replaceAll("@0;", "@;"),
          t.row(i).replaceAll("@[0-9]+;", "@;"), "row " + i);
    }
    TablesProbe.closeTable(client, t.handle);
  }

  @Test
  void aNullRecordDeletesItsFamilyWhole() {
    // Incremental loads: the table is live throughout.
    Table t = new Table("/bulk-docs", true, false);
    byte[] doc = TablesProbe.jsonDoc("kept");
    byte[] gone = TablesProbe.jsonDoc("gone");
    // A first load gives both families documents.
    long loader = t.loader();
    assertEquals(0, TyrnTableTools.BulkLoaderAppendEncoded(client, t.handle, loader,
        new Object[] {encoded(key(1), new int[] {t.cf, t.cf2}, direct(doc), slicedHeap(gone)),
            encoded(key(2), new int[] {t.cf, t.cf2}, slicedHeap(doc), direct(gone))}));
    assertEquals(0, TyrnTableTools.BulkLoaderClose(client, t.handle, loader));
    String both = "cf=" + new String(doc, StandardCharsets.UTF_8) + ";cf2="
        + new String(gone, StandardCharsets.UTF_8) + ";";
    assertEquals(both, readDocument(t.handle, key(1), t.cf));
    // A second load deletes cf2 of row 1 with a null record.
    loader = t.loader();
    assertEquals(0, TyrnTableTools.BulkLoaderAppendEncoded(client, t.handle, loader,
        new Object[] {encoded(key(1), new int[] {t.cf, t.cf2}, direct(doc), null)}));
    assertEquals(0, TyrnTableTools.BulkLoaderClose(client, t.handle, loader));
    assertEquals(
        "cf=" + new String(doc, StandardCharsets.UTF_8) + ";", readDocument(t.handle, key(1), t.cf));
    assertEquals(both, readDocument(t.handle, key(2), t.cf));
    TablesProbe.closeTable(client, t.handle);
  }

  @Test
  void anIncrementalLoadFollowsPutsAndReadsOfTheSameTable() {
    Table t = new Table("/bulk-live", false, false);
    // A put and a read of each tablet cache the tablets without their partitions.
    TyrnPut[] puts = new TyrnPut[4];
    for (int k = 0; k < 4; k++) puts[k] = put(t, k * ROWS / 4 + 1, 0, false);
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, t.handle, puts, true, true, false, null));
    for (int k = 0; k < 4; k++) assertEquals(rowText(t, k * ROWS / 4 + 1, 1000 + k * ROWS / 4 + 1),
        t.row(k * ROWS / 4 + 1));
    long loader = t.loader();
    TyrnPut[] rows = new TyrnPut[4];
    for (int k = 0; k < 4; k++) rows[k] = put(t, k * ROWS / 4 + 2, 0, false);
    assertEquals(0, TyrnTableTools.BulkLoaderAppend(client, t.handle, loader, rows, null));
    assertEquals(0, TyrnTableTools.BulkLoaderClose(client, t.handle, loader));
    for (int k = 0; k < 4; k++) {
      int i = k * ROWS / 4 + 2;
      assertEquals(rowText(t, i, 1000 + i), t.row(i), "row " + i);
    }
    TablesProbe.closeTable(client, t.handle);
  }

  @Test
  void anEncodedBatchAnswersItsLastRowAndCloseTheLoadsError() {
    Table t = new Table("/bulk-order", false, true);
    long loader = t.loader();
    byte[] c = TablesProbe.oneCell("c", bytes("v"), 1);
    // The middle row is out of order: the call answers for its last row only.
    assertEquals(0, TyrnTableTools.BulkLoaderAppendEncoded(client, t.handle, loader,
        new Object[] {encoded(key(5), new int[] {t.cf}, direct(c)),
            encoded(key(4), new int[] {t.cf}, direct(c)),
            encoded(key(6), new int[] {t.cf}, direct(c))}));
    assertEquals(EINVAL, TyrnTableTools.BulkLoaderClose(client, t.handle, loader));

    // Puts answer for the row that failed.
    loader = t.loader();
    assertEquals(EINVAL, TyrnTableTools.BulkLoaderAppend(client, t.handle, loader,
        new TyrnPut[] {put(t, 9, 0, false), put(t, 8, 0, false)}, null));
    assertEquals(EINVAL, TyrnTableTools.BulkLoaderClose(client, t.handle, loader));
    TablesProbe.closeTable(client, t.handle);
  }

  @Test
  void aLoadThatFailsInTheBackgroundAnswersItsErrorAtClose() {
    Table t = new Table("/bulk-mode", false, true);
    long loader = t.loader();
    // The table leaves bulk-load mode under the load: its imports are refused.
    ErrorValue ev = new ErrorValue();
    fs.modifytableattr(client, t.path, TablesProbe.bulkTableAttr(false, false), null, false, ev,
        null);
    assertEquals(0, ev.error);
    assertEquals(0, TyrnTableTools.BulkLoaderAppend(client, t.handle, loader,
        new TyrnPut[] {put(t, 1, 0, false), put(t, 2, 0, false)}, null));
    assertEquals(EOPNOTSUPP, TyrnTableTools.BulkLoaderClose(client, t.handle, loader));
    assertEquals("", t.row(1));
    assertEquals("", t.row(2));
    TablesProbe.closeTable(client, t.handle);
  }

  @Test
  void closeWithAStaleTableHandleStillFinishesTheLoad() {
    Table t = new Table("/bulk-stale", false, true);
    long loader = t.loader();
    assertEquals(0, TyrnTableTools.BulkLoaderAppend(client, t.handle, loader,
        new TyrnPut[] {put(t, 1, 0, false), put(t, 2, 0, false)}, null));
    assertEquals(-EINVAL, TyrnTableTools.BulkLoaderClose(client, 0, loader));
    // The rows were imported before the loader was freed.
    t.endBulkLoadMode();
    assertEquals(rowText(t, 1, 1001), t.row(1));
    assertEquals(rowText(t, 2, 1002), t.row(2));
    TablesProbe.closeTable(client, t.handle);
  }

  /** A user whose installation fails: its method throws. */
  static final class BrokenUser extends TyrnUserInfo {
    BrokenUser() {
      super("nobody", 1, new int[] {1}, true);
    }

    @Override
    public boolean IsImpersonatedUser() {
      throw new IllegalStateException("no user");
    }
  }

  interface Call {
    int run(long loader);
  }

  @Test
  void badHandlesArgumentsAndRowsAreRefused() {
    Table t = new Table("/bulk-refused", false, true);
    Table docs = new Table("/bulk-refused-docs", true, true);
    long h = t.handle;
    byte[] cell = TablesProbe.oneCell("c", bytes("v"), 1);
    ByteBuffer big = TablesProbe.oversizedDirectBuffer(1L << 30);
    TyrnEncodedPut tooManyFamilies = encoded(key(1), new int[65], new ByteBuffer[65]);
    TyrnPut understated = put(t, 1, 0, false);
    understated.keyvals[0] = syncCell("c", "v".repeat(100_000), 1);
    understated.rowTotalBytes = 10;
    Object[][] cases = {
        {"append, no puts", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(client, h, l,
             new TyrnPut[0], null)},
        {"append, null array", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(client, h, l,
             null, null)},
        {"append encoded, no rows", 0, (Call) l -> TyrnTableTools.BulkLoaderAppendEncoded(client,
             h, l, new Object[0])},
        {"append, null put", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(client, h, l,
             new TyrnPut[] {null}, null)},
        {"append encoded, null row", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppendEncoded(
             client, h, l, new Object[] {null})},
        {"append, no loader", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(client, h, 0,
             new TyrnPut[] {put(t, 1, 0, false)}, null)},
        {"append, identity error as loader", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(
             client, h, -1, new TyrnPut[] {put(t, 1, 0, false)}, null)},
        {"append encoded, negative loader", EINVAL, (Call) l -> TyrnTableTools
             .BulkLoaderAppendEncoded(client, h, -13, new Object[] {
                 encoded(key(1), new int[] {t.cf}, direct(cell))})},
        {"close, no loader", -EINVAL, (Call) l -> TyrnTableTools.BulkLoaderClose(client, h, 0)},
        {"close, negative loader", -EINVAL, (Call) l -> TyrnTableTools.BulkLoaderClose(client, h,
             -1)},
        {"append, no table", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(client, 0, l,
             new TyrnPut[] {put(t, 1, 0, false)}, null)},
        {"append encoded, no table", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppendEncoded(
             client, 0, l, new Object[] {encoded(key(1), new int[] {t.cf}, direct(cell))})},
        {"get loader, no table", 0, (Call) l -> (int) TyrnTableTools.GetBulkLoader(client, 0,
             null, null)},
        {"append, caller not installed", -1, (Call) l -> TyrnTableTools.BulkLoaderAppend(client,
             h, l, new TyrnPut[] {put(t, 1, 0, false)}, new BrokenUser())},
        {"append, whole-row delete", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(client,
             h, l, new TyrnPut[] {put(t, 1, 17, false)}, null)},
        {"append, whole-row delete with completion", EINVAL, (Call) l -> TyrnTableTools
             .BulkLoaderAppend(client, h, l, new TyrnPut[] {put(t, 1, 19, false)}, null)},
        {"append, kind 29", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(client, h, l,
             new TyrnPut[] {put(t, 1, 29, false)}, null)},
        {"append, JSON table", EINVAL, (Call) l -> TyrnTableTools.BulkLoaderAppend(client,
             docs.handle, l, new TyrnPut[] {put(docs, 1, 0, false)}, null)},
        {"append, negative cell count", EINVAL, (Call) l -> {
           TyrnPut p = put(t, 1, 0, false);
           p.numCells = -1;
           return TyrnTableTools.BulkLoaderAppend(client, h, l, new TyrnPut[] {p}, null);
         }},
        {"append, negative size", EINVAL, (Call) l -> {
           TyrnPut p = put(t, 1, 0, false);
           p.rowTotalBytes = -5;
           return TyrnTableTools.BulkLoaderAppend(client, h, l, new TyrnPut[] {p}, null);
         }},
        {"append, size past 2 GiB", E2BIG, (Call) l -> {
           TyrnPut p = put(t, 1, 0, false);
           p.rowTotalBytes = 3_000_000_000L;
           return TyrnTableTools.BulkLoaderAppend(client, h, l, new TyrnPut[] {p}, null);
         }},
        {"append, size past 2 GiB and a bad cell", E2BIG, (Call) l -> {
           TyrnPut p = put(t, 1, 0, false);
           p.rowTotalBytes = 3_000_000_000L;
           p.keyvals[0].serializedKeyValue = null;
           return TyrnTableTools.BulkLoaderAppend(client, h, l, new TyrnPut[] {p}, null);
         }},
        {"append, cells that estimate past 2 GiB", E2BIG, (Call) l -> {
           TyrnPut p = put(t, 1, 0, false);
           p.numCells = 400_000_000;
           return TyrnTableTools.BulkLoaderAppend(client, h, l, new TyrnPut[] {p}, null);
         }},
        {"append, cells larger than the put's size", EINVAL, (Call) l -> TyrnTableTools
             .BulkLoaderAppend(client, h, l, new TyrnPut[] {understated}, null)},
        {"append encoded, 65 families", EINVAL, (Call) l -> TyrnTableTools
             .BulkLoaderAppendEncoded(client, h, l, new Object[] {tooManyFamilies})},
        {"append encoded, negative family count", EINVAL, (Call) l -> {
           TyrnEncodedPut p = encoded(key(1), new int[] {t.cf}, direct(cell));
           p.nFamilies = -1;
           return TyrnTableTools.BulkLoaderAppendEncoded(client, h, l, new Object[] {p});
         }},
        {"append encoded, fewer ids than families", EINVAL, (Call) l -> TyrnTableTools
             .BulkLoaderAppendEncoded(client, h, l, new Object[] {
                 encoded(key(1), new int[] {t.cf}, direct(cell), direct(cell))})},
        {"append encoded, fewer records than families", EINVAL, (Call) l -> {
           TyrnEncodedPut p = encoded(key(1), new int[] {t.cf, t.cf2}, direct(cell));
           p.nFamilies = 2;
           return TyrnTableTools.BulkLoaderAppendEncoded(client, h, l, new Object[] {p});
         }},
        {"append encoded, no key", EINVAL, (Call) l -> {
           TyrnEncodedPut p = encoded(key(1), new int[] {t.cf}, direct(cell));
           p.key = null;
           return TyrnTableTools.BulkLoaderAppendEncoded(client, h, l, new Object[] {p});
         }},
        {"append encoded, empty heap record", -EINVAL, (Call) l -> TyrnTableTools
             .BulkLoaderAppendEncoded(client, h, l, new Object[] {
                 encoded(key(1), new int[] {t.cf}, ByteBuffer.wrap(cell, 2, 0))})},
        {"append encoded, row past 2 GiB", E2BIG, (Call) l -> TyrnTableTools
             .BulkLoaderAppendEncoded(client, h, l, new Object[] {
                 encoded(key(1), new int[] {t.cf, t.cf2}, big, big)})},
    };
    long loader = t.loader();
    for (Object[] c : cases) assertEquals((int) c[1], ((Call) c[2]).run(loader), (String) c[0]);
    // Nothing refused reached the loader.
    assertEquals(0, TyrnTableTools.BulkLoaderClose(client, h, loader));
    t.endBulkLoadMode();
    assertEquals("", t.row(1));
    // A loader is not made for a caller who cannot be installed: the identity error is the answer.
    assertEquals(-1, TyrnTableTools.GetBulkLoader(client, h, null, new BrokenUser()));
    TablesProbe.closeTable(client, h);
    TablesProbe.closeTable(client, docs.handle);
  }
}
