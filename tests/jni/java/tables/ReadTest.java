import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnGet;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnResult;
import com.tyrn.fs.jni.TyrnRowConstraint;
import com.tyrn.fs.jni.TyrnScan;
import com.tyrn.fs.jni.TyrnTableTools;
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

  @Test
  void aScannerHandsOutEveryRowInKeyOrderWithItsKey() {
    TyrnScan scan = new TyrnScan();
    scan.startRow = new byte[0];
    scan.stopRow = new byte[0];
    scan.rowConstraint = new TyrnRowConstraint();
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
    List<String> want = new ArrayList<>();
    for (int i = 0; i < ROWS; i++) want.add(key(i));
    assertEquals(want, keys);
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

  static Object[] getCase(String what, Consumer<TyrnGet> spoil) {
    TyrnGet g = get(key(2));
    spoil.accept(g);
    return new Object[] {what, g};
  }
}
