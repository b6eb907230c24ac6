import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.GatewaySource;
import com.tyrn.fs.jni.TyrnClient;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnTableTools;
import java.util.function.Function;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

class AdminTest extends TableFixture {
  static final String PATH = "/admin";
  static long table;

  @BeforeAll
  static void makeTable() {
    table = table(PATH, false);
  }

  @AfterAll
  static void closeTable() {
    TablesProbe.closeTable(client, table);
  }

  @Test
  void aTableHandleIsGivenBackWithCloseFileAndTheTableDroppedWithRemove() {
    long t = table("/admin-dropped", false);
    assertEquals(0, TyrnClient.closeFile(client, t));
    ErrorValue ev = new ErrorValue();
    assertEquals(0, fs.remove(client, "/admin-dropped", false, false, ev, null));
    assertEquals(0, fs.opentable(client, "/admin-dropped", ev, null));
    assertEquals(ENOENT, ev.error);
  }

  @Test
  void aNewTableIsAnsweredWithItsMasterAndCanBeRead() {
    ErrorValue ev = new ErrorValue();
    String server = fs.createtable(client, "/admin-served", null, TablesProbe.tableAttr(false),
        null, 0755, new Object[] {bytes("m")}, true, 1, ev, null);
    assertEquals(0, ev.error);
    assertNotNull(server);
    assertTrue(server.matches("[^:]+:[0-9]+"), server);
    long t = fs.opentable(client, "/admin-served", ev, null);
    assertNotEquals(0, t);
    assertEquals(0, TablesProbe.closeTable(client, t));

    assertNotNull(fs.gettableattr(client, PATH, ev, null));
    assertNotNull(fs.listcolumnfamily(client, PATH, false, ev, null));
    assertNotNull(fs.listcolumnfamily(client, PATH, true, ev, null));
    // An empty start key is a key: the table's first tablets.
    assertNotNull(fs.gettablets(client, PATH, new byte[0], ev, null));
    assertEquals(0, ev.error);
  }

  @Test
  void familiesAreCreatedChangedAndDeleted() {
    ErrorValue ev = new ErrorValue();
    fs.createcolumnfamily(client, PATH, "extra", TablesProbe.familyAttr("extra", 1), ev, null);
    assertEquals(0, ev.error);
    assertTrue(TyrnTableToolsId("extra") > 0);
    fs.modifycolumnfamily(client, PATH, "extra", TablesProbe.familyAttr("extra", 3), ev, null);
    assertEquals(0, ev.error);
    fs.deletecolumnfamily(client, PATH, "extra", ev, null);
    assertEquals(0, ev.error);
    fs.deletecolumnfamily(client, PATH, "extra", ev, null);
    assertNotEquals(0, ev.error);
  }

  static int TyrnTableToolsId(String name) {
    return com.tyrn.fs.jni.TyrnTableTools.GetColumnFamilyId(client, table, name, new ErrorValue());
  }

  /** A native call that answers through its error-value object (and maybe a result). */
  interface Call extends Function<ErrorValue, Object> {}

  @Test
  void missingOrBadInputsAreRefusedWithNothingSent() {
    byte[] junk = {(byte) 0xff, (byte) 0xff, (byte) 0xff};
    byte[] family = TablesProbe.familyAttr("x", 1);
    Object[][] cases = {
        {"remove upstream, no path", (Call) ev -> {
           fs.removetableupstream(client, null, junk, ev, null);
           return null;
         }},
        {"add upstream, no record", (Call) ev -> {
           fs.addtableupstream(client, PATH, null, ev, null);
           return null;
         }},
        {"add upstream, bad record", (Call) ev -> {
           fs.addtableupstream(client, PATH, junk, ev, null);
           return null;
         }},
        {"list upstreams, no path", (Call) ev -> fs.listtableupstreams(client, null, ev, null)},
        {"remove replica, bad record", (Call) ev -> {
           fs.removetablereplica(client, PATH, junk, ev, null);
           return null;
         }},
        {"edit replica, no replica path", (Call) ev -> {
           fs.edittablereplica(client, PATH, "c", null, true, new byte[0], ev, null);
           return null;
         }},
        {"add replica, no path", (Call) ev -> {
           fs.addtablereplica(client, null, new byte[0], ev, null);
           return null;
         }},
        {"list replicas, no path",
            (Call) ev -> fs.listtablereplicas(client, null, true, true, ev, null)},
        {"attributes, no path", (Call) ev -> fs.gettableattr(client, null, ev, null)},
        {"modify attributes, none", (Call) ev -> {
           fs.modifytableattr(client, PATH, null, null, false, ev, null);
           return null;
         }},
        {"modify attributes, bad aces", (Call) ev -> {
           fs.modifytableattr(client, PATH, TablesProbe.tableAttr(false), junk, false, ev, null);
           return null;
         }},
        {"families, no path", (Call) ev -> fs.listcolumnfamily(client, null, true, ev, null)},
        {"delete family, no name", (Call) ev -> {
           fs.deletecolumnfamily(client, PATH, null, ev, null);
           return null;
         }},
        {"modify family, bad record", (Call) ev -> {
           fs.modifycolumnfamily(client, PATH, "cf", junk, ev, null);
           return null;
         }},
        {"create family, no record", (Call) ev -> {
           fs.createcolumnfamily(client, PATH, "cf2", null, ev, null);
           return null;
         }},
        {"create family, no path", (Call) ev -> {
           fs.createcolumnfamily(client, null, "cf2", family, ev, null);
           return null;
         }},
        {"tablets, no key", (Call) ev -> fs.gettablets(client, PATH, null, ev, null)},
        {"open, no path", (Call) ev -> fs.opentable(client, null, ev, null) == 0 ? null : 1},
        {"create, split key not bytes", (Call) ev -> fs.createtable(client, "/admin-bad", null,
             null, null, 0755, new Object[] {"m"}, false, -1, ev, null)},
        {"create, bad attributes", (Call) ev -> fs.createtable(client, "/admin-bad", null, junk,
             null, 0755, null, false, -1, ev, null)},
        {"split, two numbers", (Call) ev -> {
           fs.splittableregion(client, "1.2", true, ev);
           return null;
         }},
        {"split, empty", (Call) ev -> {
           fs.splittableregion(client, "", true, ev);
           return null;
         }},
        {"merge, none", (Call) ev -> {
           fs.mergetableregion(client, null, ev);
           return null;
         }},
        {"stat, letters", (Call) ev -> fs.tabletstat(client, "a.b.c", ev)},
        {"pack, unknown kind", (Call) ev -> {
           fs.packtableregion(client, "1.2.3", 99, ev);
           return null;
         }},
        {"lookup, no key", (Call) ev -> fs.lookupkv(client, PATH, null, ev)},
        {"lookup, bad key", (Call) ev -> fs.lookupkv(client, PATH, junk, ev)},
        {"gateways, no file", (Call) ev ->
             TyrnClient.getGatewayIps(client, null, null, false, null, ev, null)},
    };
    for (Object[] c : cases) {
      ErrorValue ev = new ErrorValue();
      long sent = TablesProbe.rpcsCompleted();
      assertNull(((Call) c[1]).apply(ev), (String) c[0]);
      assertEquals(EINVAL, ev.error, (String) c[0]);
      assertEquals(sent, TablesProbe.rpcsCompleted(), "sent for " + c[0]);
    }
  }

  @Test
  void aPathThatIsNoTableIsRefusedByTheOpen() {
    ErrorValue ev = new ErrorValue();
    assertEquals(0, fs.mkdirs(client, "/admin-dir", 0x10, 0777, true, 0, ev, false, true, null));
    assertEquals(0, fs.opentable(client, "/admin-dir", ev, null));
    assertEquals(EINVAL, ev.error);
    ev = new ErrorValue();
    assertNull(fs.gettableattr(client, "/admin-dir", ev, null));
    assertEquals(EINVAL, ev.error);
    ev = new ErrorValue();
    assertNull(fs.gettableattr(client, "/no-such-table", ev, null));
    assertEquals(ENOENT, ev.error);
  }

  @Test
  void regionNativesActOnATabletFid() {
    String fid = TablesProbe.tabletFid(client, table, bytes("k"));
    assertTrue(fid.matches("[0-9]+\\.[0-9]+\\.[0-9]+"), fid);
    ErrorValue ev = new ErrorValue();
    ev.error = 1234;
    assertNotNull(fs.tabletstat(client, fid, ev));
    // Success leaves the error field as it was.
    assertEquals(1234, ev.error);
    fs.splittableregion(client, fid, true, ev);
    assertEquals(1234, ev.error);
  }

  @Test
  void aRegionTooSmallToSplitFailsUnlessTheCallerIgnoresIt() {
    long t = table("/split", false);
    int cf = TyrnTableTools.GetColumnFamilyId(client, t, "cf", new ErrorValue());
    TyrnPut[] puts = {
        put("a", 0, cf, syncCell("q", "1", 3)), put("b", 0, cf, syncCell("q", "2", 3))};
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, t, puts, true, true, false, null));
    Object[][] cases = {
        // ignore region too small, error afterwards (1234: untouched)
        {false, 1234}, // two rows: split
        {false, EINVAL}, // one row left in the tablet of "a": too small
        {true, 1234},
    };
    for (Object[] c : cases) {
      String fid = TablesProbe.tabletFid(client, t, bytes("a"));
      ErrorValue ev = new ErrorValue();
      ev.error = 1234;
      fs.splittableregion(client, fid, (Boolean) c[0], ev);
      assertEquals(c[1], ev.error, "ignore " + c[0] + " on " + fid);
    }
    TablesProbe.closeTable(client, t);
  }

  @Test
  void aKeyThatTheTableDoesNotHoldIsReportedByLookup() {
    ErrorValue ev = new ErrorValue();
    assertNull(fs.lookupkv(client, PATH, TablesProbe.kvKey(7), ev));
    assertEquals(ENOENT, ev.error);
  }

  @Test
  void gatewaysOfAClusterWithoutThemAreNone() {
    ErrorValue ev = new ErrorValue();
    GatewaySource source = new GatewaySource();
    source.source = -1;
    assertNull(TyrnClient.getGatewayIps(client, PATH, null, true, source, ev, null));
    assertNotEquals(0, ev.error);
    assertNotEquals(-1, source.source);
  }
}
