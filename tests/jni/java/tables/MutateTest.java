import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnIncrement;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnRowConstraint;
import com.tyrn.fs.jni.TyrnTableTools;
import com.tyrn.fs.jni.TyrnUpdateStatus;
import java.nio.ByteBuffer;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Mutations of one row sent at once: appends, increments and conditional changes. */
class MutateTest extends TableFixture {
  static final int EOPNOTSUPP = 95;
  static long table;
  static long json;
  static int cf;
  static int jsonCf;

  @BeforeAll
  static void makeTables() {
    table = table("/mutations", false);
    json = table("/mutations-json", true);
    cf = TyrnTableTools.GetColumnFamilyId(client, table, "cf", new ErrorValue());
    jsonCf = TyrnTableTools.GetColumnFamilyId(client, json, "cf", new ErrorValue());
  }

  @AfterAll
  static void closeTables() {
    TablesProbe.closeTable(client, table);
    TablesProbe.closeTable(client, json);
  }

  static String row(String key) {
    return TablesProbe.readRow(client, table, bytes(key));
  }

  static TyrnRowConstraint column(String name) {
    TyrnRowConstraint rc = new TyrnRowConstraint();
    rc.numFamilies = 1;
    rc.families = new int[] {cf};
    rc.columnsPerFamily = new int[] {1};
    rc.numColumns = 1;
    rc.columns = new byte[][] {bytes(name)};
    return rc;
  }

  @Test
  void incrementsAddToTheirCountersAndAnswerTheNewValues() {
    TyrnIncrement inc = new TyrnIncrement();
    inc.key = bytes("counter");
    inc.rowConstraint = column("n");
    inc.deltas = new long[] {5};
    assertEquals(0, TyrnTableTools.IncrementRPC(client, table, inc, false, null));
    assertArrayEquals(new long[] {5}, inc.newValues);
    assertEquals(0, TyrnTableTools.IncrementRPC(client, table, inc, false, null));
    assertArrayEquals(new long[] {10}, inc.newValues);

    assertEquals(-EINVAL, TyrnTableTools.IncrementRPC(client, table, null, false, null));
    assertEquals(-EOPNOTSUPP, TyrnTableTools.IncrementRPC(client, json, inc, false, null));
    inc.deltas = new long[0];
    assertEquals(-EINVAL, TyrnTableTools.IncrementRPC(client, table, inc, false, null));
    inc.deltas = new long[] {1};
    inc.rowConstraint.numColumns = 2;
    assertEquals(-EINVAL, TyrnTableTools.IncrementRPC(client, table, inc, false, null));
  }

  @Test
  void anAppendAddsToTheCellAndWritesTheNewValueBack() {
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, table,
        new TyrnPut[] {put("app", 0, cf, syncCell("a", "ab", 5))}, true, true, false, null));
    TyrnPut p = put("app", 0, cf, syncCell("a", "cd", 6));
    assertEquals(0, TyrnTableTools.AppendRPC(client, table, p, true, false, null));
    assertNotEquals("[" + cf + "] a=ab@5;", row("app"));

    assertEquals(-EINVAL, TyrnTableTools.AppendRPC(client, table, null, true, false, null));
    assertEquals(-EINVAL, TyrnTableTools.AppendRPC(client, table,
        put("app", 2, cf, syncCell("a", "x", 1)), true, false, null));
    assertEquals(-EOPNOTSUPP, TyrnTableTools.AppendRPC(client, json, p, true, false, null));
  }

  @Test
  void checkAndPutPutsOnlyWhenTheCheckedCellIsAsExpected() {
    TyrnPut p = put("cap", 0, cf, syncCell("b", "1", 3));
    // No cell "a" yet: the put happens.
    assertEquals(0, TyrnTableTools.CheckAndPutOrDeleteRPC(client, table, bytes("cap"), true, cf,
        bytes("a"), null, p, false, null));
    assertEquals("[" + cf + "] b=1@3;", row("cap"));
    TyrnPut q = put("cap", 0, cf, syncCell("b", "2", 4));
    // Cell "b" does not hold "9": nothing happens.
    assertEquals(0, TyrnTableTools.CheckAndPutOrDeleteRPC(client, table, bytes("cap"), true, cf,
        bytes("b"), bytes("9"), q, false, null));
    assertEquals("[" + cf + "] b=1@3;", row("cap"));

    assertEquals(-EINVAL, TyrnTableTools.CheckAndPutOrDeleteRPC(client, table, null, true, cf,
        null, null, q, false, null));
    assertEquals(-EINVAL, TyrnTableTools.CheckAndPutOrDeleteRPC(client, table, bytes("cap"), true,
        cf, null, null, put("cap", 2, cf, syncCell("b", "3", 5)), false, null));
    assertEquals(-EOPNOTSUPP, TyrnTableTools.CheckAndPutOrDeleteRPC(client, json, bytes("cap"),
        true, cf, null, null, q, false, null));
  }

  @Test
  void updateAndGetPutsWhenTheCheckedColumnIsAbsent() {
    TyrnPut p = put("uag", 0, cf, syncCell("u", "1", 2));
    assertEquals(0, TyrnTableTools.UpdateAndGetRPC(client, table, bytes("uag"), true, true,
        column("z"), null, new TyrnPut[] {p}, false, null));
    assertEquals(1, p.status);
    assertEquals("[" + cf + "] u=1@2;", row("uag"));

    assertEquals(-EINVAL, TyrnTableTools.UpdateAndGetRPC(client, table, bytes("uag"), true, true,
        column("z"), new byte[] {1}, new TyrnPut[] {p}, false, null));
    assertEquals(-EINVAL, TyrnTableTools.UpdateAndGetRPC(client, table, bytes("uag"), true, true,
        column("z"), null, new TyrnPut[0], false, null));
    assertEquals(EINVAL, TyrnTableTools.UpdateAndGetRPC(client, table, bytes("uag"), true, true,
        column("z"), null, new TyrnPut[] {p, null}, false, null));
    assertEquals(-EINVAL, TyrnTableTools.UpdateAndGetRPC(client, table, null, true, true,
        column("z"), null, new TyrnPut[] {p}, false, null));
  }

  @Test
  void documentChangesAreRefusedForBadKeysCountsAndTables() {
    ByteBuffer key = ByteBuffer.wrap(bytes("doc"));
    ByteBuffer[] one = {ByteBuffer.wrap(bytes("r"))};
    int[] ids = {jsonCf};
    TyrnUpdateStatus st = new TyrnUpdateStatus();
    long sent = TablesProbe.rpcsCompleted();
    assertEquals(-EOPNOTSUPP,
        TyrnTableTools.CheckAndMutateRPC(client, table, key, one, ids, null, null, false, st));
    assertEquals(-EINVAL, TyrnTableTools.CheckAndMutateRPC(client, json, key,
        new ByteBuffer[] {one[0], one[0]}, ids, null, null, false, st));
    assertEquals(-EINVAL, TyrnTableTools.UpdateRecordRPC(client, json, ByteBuffer.wrap(new byte[0]),
        one, ids, null, false, st));
    assertEquals(-EINVAL, TyrnTableTools.UpdateRecordRPC(client, json, key, null, ids, null, false,
        st));
    assertEquals(-EINVAL, TyrnTableTools.CheckAndReplaceOrDeleteRPC(client, json, key, null, ids,
        null, null, false, false, st));
    assertEquals(-EINVAL, TyrnTableTools.CheckAndReplaceOrDeleteRPC(client, json, key, one, ids,
        null, ByteBuffer.wrap(new byte[0]), false, false, st));
    assertEquals(-EINVAL, TyrnTableTools.CheckAndMutateRPC(client, json, key,
        new ByteBuffer[] {ByteBuffer.wrap(new byte[0])}, ids, null, null, false, st));
    assertEquals(-EINVAL, TyrnTableTools.CheckAndMutateRPC(client, 0, key, one, ids, null, null,
        false, st));
    // Family ids not above zero, also for a family that is deleted whole.
    assertEquals(-EINVAL, TyrnTableTools.CheckAndMutateRPC(client, json, key, one, new int[] {0},
        null, null, false, st));
    assertEquals(-EINVAL, TyrnTableTools.UpdateRecordRPC(client, json, key,
        new ByteBuffer[] {one[0], null}, new int[] {jsonCf, -2}, null, false, st));
    assertEquals(sent, TablesProbe.rpcsCompleted());
  }
}
