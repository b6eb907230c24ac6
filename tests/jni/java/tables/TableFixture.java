import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.FenClientInitParams;
import com.tyrn.fs.jni.TyrnClient;
import com.tyrn.fs.jni.TyrnGet;
import com.tyrn.fs.jni.TyrnKeyValue;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnResult;
import com.tyrn.fs.jni.TyrnRowConstraint;
import com.tyrn.fs.jni.TyrnTableTools;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

/** A client of the stand-in cluster per test class, and tables made for its tests. */
abstract class TableFixture {
  static final int ENOENT = 2;
  static final int EIO = 5;
  static final int EINVAL = 22;
  static final int ENOMEM = 12;

  static final TyrnClient fs = new TyrnClient();
  static long client;

  @BeforeAll
  static void open() throws Exception {
    TyrnLib.load();
    if (TyrnLib.secure())
      assertEquals(0, TablesProbe.markSecure(TyrnLib.CLUSTER));
    client = TablesProbe.openClient(TyrnLib.CLUSTER, TyrnLib.locationServerAddresses(),
        new FenClientInitParams());
    assertNotEquals(0, client);
  }

  @AfterAll
  static void close() {
    TablesProbe.closeClient(client);
    client = 0;
  }

  static byte[] bytes(String s) {
    return s.getBytes(StandardCharsets.UTF_8);
  }

  /** Makes the table at path with the family "cf" (keeping 10 versions) and opens it. */
  static long table(String path, boolean json) {
    ErrorValue ev = new ErrorValue();
    fs.createtable(client, path, null, TablesProbe.tableAttr(json), null, 0755, null, false, -1, ev,
        null);
    assertEquals(0, ev.error, "createtable " + path);
    fs.createcolumnfamily(client, path, "cf", TablesProbe.familyAttr("cf", 10), ev, null);
    assertEquals(0, ev.error, "createcolumnfamily " + path);
    long t = fs.opentable(client, path, ev, null);
    assertNotEquals(0, t, "opentable " + path + " error " + ev.error);
    return t;
  }

  /** A get of the whole row at key. */
  static TyrnGet get(String key) {
    TyrnGet g = new TyrnGet();
    g.key = bytes(key);
    g.rowConstraint = new TyrnRowConstraint();
    g.result = new TyrnResult();
    return g;
  }

  /** A cell of the synchronous layout: qualifier and value inside one array. */
  static TyrnKeyValue syncCell(String qual, String value, long ts) {
    TyrnKeyValue kv = new TyrnKeyValue();
    byte[] q = bytes(qual);
    byte[] v = bytes(value);
    // Some bytes around them, so that offsets matter.
    kv.serializedKeyValue = new byte[3 + q.length + v.length + 2];
    System.arraycopy(q, 0, kv.serializedKeyValue, 3, q.length);
    System.arraycopy(v, 0, kv.serializedKeyValue, 3 + q.length, v.length);
    kv.columnOff = 3;
    kv.columnLen = q.length;
    kv.valueOff = 3 + q.length;
    kv.valueLen = v.length;
    kv.timestamp = ts;
    kv.firstCell = true;
    kv.lastCell = true;
    return kv;
  }

  /** A cell of the asynchronous layout: separate qualifier and value arrays. */
  static TyrnKeyValue asyncCell(String qual, String value, long ts) {
    TyrnKeyValue kv = new TyrnKeyValue();
    kv.qualifier = bytes(qual);
    kv.value = value != null ? bytes(value) : null;
    kv.timestamp = ts;
    kv.firstCell = true;
    kv.lastCell = true;
    return kv;
  }

  /** A put of one family (id family) of the given kind and cells. */
  static <P extends TyrnPut> P put(P p, String key, int type, int family, TyrnKeyValue... cells) {
    p.key = bytes(key);
    p.type = (byte) type;
    p.numFamilies = 1;
    p.families = new int[] {family};
    p.cellsPerFamily = new int[] {cells.length};
    p.numCells = cells.length;
    p.keyvals = cells;
    long size = p.key.length;
    for (TyrnKeyValue kv : cells)
      size += 8 + (kv.serializedKeyValue != null ? kv.serializedKeyValue.length
                                                 : kv.qualifier.length
                                                     + (kv.value != null ? kv.value.length : 0));
    p.rowTotalBytes = size;
    return p;
  }

  static TyrnPut put(String key, int type, int family, TyrnKeyValue... cells) {
    return put(new TyrnPut(), key, type, family, cells);
  }

  /**
   * A row of a table of documents read with a get: "cf=<part>;" for family cf and "cf2=<part>;"
   * for any other, in the order the row holds them.
   */
  static String readDocument(long table, String key, int cf) {
    TyrnGet g = new TyrnGet();
    g.key = bytes(key);
    g.rowConstraint = new TyrnRowConstraint();
    g.result = new TyrnResult();
    assertEquals(0, TyrnTableTools.GetRPC(client, table, new TyrnGet[] {g}, false, null));
    TyrnResult r = g.result;
    StringBuilder out = new StringBuilder();
    for (int i = 0; r.bbuf != null && i < r.cfIds.length; i++) {
      int end = i + 1 < r.cfIds.length ? r.familyOffsets[i + 1] : r.bufSize;
      byte[] b = new byte[end - r.familyOffsets[i]];
      r.bbuf.get(r.familyOffsets[i], b);
      out.append(r.cfIds[i] == cf ? "cf=" : "cf2=").append(new String(b, StandardCharsets.UTF_8))
          .append(';');
    }
    if (g.arenaAddr != 0)
      assertEquals(0, TyrnTableTools.FreeArena(client, table, g.arenaAddr));
    return out.toString();
  }
}
