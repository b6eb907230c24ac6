import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnGet;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnResult;
import com.tyrn.fs.jni.TyrnRowConstraint;
import com.tyrn.fs.jni.TyrnScan;
import com.tyrn.fs.jni.TyrnTableTools;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** A failed background flush is reported once, by the first native that looks, whatever its sign. */
class BackgroundErrorTest extends TableFixture {
  static final String PATH = "/background";
  static long table;
  static int cf;

  @BeforeAll
  static void makeTable() {
    table = table(PATH, false);
    cf = TyrnTableTools.GetColumnFamilyId(client, table, "cf", new ErrorValue());
  }

  @AfterAll
  static void closeTable() {
    TablesProbe.closeTable(client, table);
  }

  @Test
  void eachNativeReportsAPendingFailureOnceWithItsOwnSign() {
    TyrnGet g = new TyrnGet();
    g.key = bytes("k");
    g.rowConstraint = new TyrnRowConstraint();
    g.result = new TyrnResult();
    TyrnScan scan = new TyrnScan();
    scan.startRow = new byte[0];
    scan.stopRow = new byte[0];
    long scanner = TyrnTableTools.GetScanner(client, table, scan, null);
    Object[][] cases = {
        {"put", EIO, (IntSupplier) () -> TyrnTableTools.PutOrDeleteRPC(client, table,
             new TyrnPut[] {put("k", 0, cf, syncCell("a", "1", 1))}, true, true, false, null)},
        {"get", EIO,
            (IntSupplier) () -> TyrnTableTools.GetRPC(client, table, new TyrnGet[] {g}, false, null)},
        {"scan", -EIO, (IntSupplier) () -> TyrnTableTools.ScanNext(client, table, scanner, 1,
             new TyrnResult[] {new TyrnResult()}, null)},
        {"flush", 74, (IntSupplier) () -> TyrnTableTools.FlushPuts(client, table)},
    };
    for (Object[] c : cases) {
      TablesProbe.failBackgroundFlush(table, 74);
      assertEquals((int) c[1], ((IntSupplier) c[2]).getAsInt(), (String) c[0]);
      // Reported, so cleared.
      assertEquals(0, TyrnTableTools.FlushPuts(client, table), (String) c[0]);
    }
    assertEquals(0, TyrnTableTools.ScannerClose(client, table, scanner));
  }

  @Test
  void administrationAndKeyLookupsLeaveAPendingFailureForTheWriters() {
    TablesProbe.failBackgroundFlush(table, 74);
    ErrorValue ev = new ErrorValue();
    assertNotNull(fs.gettableattr(client, PATH, ev, null));
    assertNotNull(fs.listcolumnfamily(client, PATH, true, ev, null));
    fs.lookupkv(client, PATH, TablesProbe.kvKey(1), ev);
    assertEquals(74, TyrnTableTools.FlushPuts(client, table));
    assertEquals(0, TyrnTableTools.FlushPuts(client, table));
  }
}
