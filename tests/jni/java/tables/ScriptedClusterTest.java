import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.FenClientInitParams;
import com.tyrn.fs.jni.GatewaySource;
import com.tyrn.fs.jni.IPPort;
import com.tyrn.fs.jni.TyrnClient;
import com.tyrn.fs.jni.TyrnGet;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnResult;
import com.tyrn.fs.jni.TyrnRowConstraint;
import com.tyrn.fs.jni.TyrnScan;
import com.tyrn.fs.jni.TyrnTableTools;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The natives against table servers whose answers the test scripts. */
class ScriptedClusterTest extends TableFixture {
  static final int ESTALE = 116;
  static final int SCAN_PROC = 2;
  static final int GET_PROC = 3;
  static final int PUT_PROC = 1;
  static final int EACCES = 13;

  static long scripted;
  static long[] ips;

  @BeforeAll
  static void start() {
    ips = TablesProbe.startScriptedCluster("scripted");
    assertNotNull(ips);
    scripted = TablesProbe.openClient("scripted", ips, new FenClientInitParams());
    assertNotEquals(0, scripted);
    ErrorValue ev = new ErrorValue();
    fs.createtable(scripted, "/stale", null, TablesProbe.tableAttr(false), null, 0755, null, false,
        -1, ev, null);
    assertEquals(0, ev.error, "createtable");
    fs.createcolumnfamily(scripted, "/stale", "cf", TablesProbe.familyAttr("cf", 10), ev, null);
    assertEquals(0, ev.error, "createcolumnfamily");
    long table = fs.opentable(scripted, "/stale", ev, null);
    assertNotEquals(0, table);
    int cf = TyrnTableTools.GetColumnFamilyId(scripted, table, "cf", ev);
    TyrnPut[] puts = {
        put("a", 0, cf, syncCell("q", "one", 3)), put("b", 0, cf, syncCell("q", "two", 3))};
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(scripted, table, puts, true, true, false, null));
    TablesProbe.closeTable(scripted, table);
  }

  @AfterEach
  void clear() {
    TablesProbe.clearTableFaults();
  }

  @AfterAll
  static void stop() {
    TablesProbe.closeClient(scripted);
    TablesProbe.stopScriptedCluster();
  }

  static TyrnScan scan() {
    TyrnScan s = new TyrnScan();
    s.startRow = new byte[0];
    s.stopRow = new byte[0];
    s.rowConstraint = new TyrnRowConstraint();
    return s;
  }

  static int scanOnce(long t, long scanner) {
    TyrnResult[] results = {new TyrnResult(), new TyrnResult(), new TyrnResult()};
    int err = TyrnTableTools.ScanNext(scripted, t, scanner, results.length, results, null);
    if (err == 0)
      assertTrue(results[0].bufSize > 0, "a row");
    return err;
  }

  static long reopen() {
    ErrorValue ev = new ErrorValue();
    long t = fs.opentable(scripted, "/stale", ev, null);
    assertNotEquals(0, t, "opentable error " + ev.error);
    return t;
  }

  @Test
  void aRefusedPutIsReportedOnceByFlushPutsAfterAdministrationAndKeyLookups() {
    long t = reopen();
    ErrorValue ev = new ErrorValue();
    int cf = TyrnTableTools.GetColumnFamilyId(scripted, t, "cf", ev);
    TablesProbe.failTableCalls(PUT_PROC, EACCES, 1000);
    TyrnPut[] puts = {put("lost", 0, cf, syncCell("q", "gone", 3))};
    // Buffered only: a flush by whatever comes next meets the refusal.
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(scripted, t, puts, false, false, false, null));
    assertNotNull(fs.gettableattr(scripted, "/stale", ev, null));
    assertNotNull(fs.listcolumnfamily(scripted, "/stale", true, ev, null));
    fs.modifytableattr(scripted, "/stale", TablesProbe.tableAttr(false), null, false, ev, null);
    fs.lookupkv(scripted, "/stale", TablesProbe.kvKey(1), ev);
    assertEquals(EACCES, TyrnTableTools.FlushPuts(scripted, t));
    TablesProbe.clearTableFaults();
    assertEquals(0, TyrnTableTools.FlushPuts(scripted, t));
    TablesProbe.closeTable(scripted, t);
  }

  /** A put that keeps the chain it was completed with. */
  static class Chained extends TyrnPut {
    int doneCalls;

    @Override
    public void done() {
      doneCalls++;
    }
  }

  @Test
  void aFailedFlushFailsEveryPutOfItsBufferInItsOwnStatus() {
    long t = reopen();
    int cf = TyrnTableTools.GetColumnFamilyId(scripted, t, "cf", new ErrorValue());
    Chained[] puts = new Chained[20];
    for (int i = 0; i < puts.length; i++)
      puts[i] = put(new Chained(), "failed-" + i, 2, cf, syncCell("q", "v" + i, 3));
    TablesProbe.failTableCalls(PUT_PROC, EACCES, 1000);
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(scripted, t, puts, false, false, false, null));
    // The puts' completions carry the error.
    TyrnTableTools.FlushPuts(scripted, t);
    int doneCalls = 0;
    for (Chained p : puts) {
      assertEquals(EACCES, p.status, new String(p.key));
      doneCalls += p.doneCalls;
    }
    assertEquals(1, doneCalls, "done() once, on the chain's first put");
    TablesProbe.clearTableFaults();
    // Once the servers take puts again, the same puts are stored.
    for (Chained p : puts) p.status = -1;
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(scripted, t, puts, false, false, false, null));
    assertEquals(0, TyrnTableTools.FlushPuts(scripted, t));
    for (Chained p : puts) assertEquals(0, p.status, new String(p.key));
    assertTrue(TablesProbe.readRow(scripted, t, bytes("failed-19")).contains("v19"));
    TablesProbe.closeTable(scripted, t);
  }

  @Test
  void aTablePathThroughALinkIntoAnotherClusterAnswersWithTheRestOfThePath() {
    final int otherCluster = 136;
    long home = table("/linked", false);
    int cf = TyrnTableTools.GetColumnFamilyId(client, home, "cf", new ErrorValue());
    String there = "/tyrn/" + TyrnLib.CLUSTER;
    assertTrue(TablesProbe.scriptedSymlink("/elsewhere", there));
    String trail = there + "/linked";
    ErrorValue ev = new ErrorValue();
    assertEquals(0, fs.opentable(scripted, "/elsewhere/linked", ev, null));
    assertEquals(otherCluster, ev.error);
    assertEquals(trail, ev.trailpath);
    ErrorValue attr = new ErrorValue();
    assertNull(fs.gettableattr(scripted, "/elsewhere/linked", attr, null));
    assertEquals(otherCluster, attr.error);
    assertEquals(trail, attr.trailpath);
    ErrorValue family = new ErrorValue();
    fs.createcolumnfamily(scripted, "/elsewhere/linked", "more", TablesProbe.familyAttr("more", 1),
        family, null);
    assertEquals(otherCluster, family.error);
    assertEquals(trail, family.trailpath);

    // The rest of the path names the table on its own cluster's client.
    ErrorValue reopened = new ErrorValue();
    long t = fs.opentable(client, trail.substring(there.length()), reopened, null);
    assertNotEquals(0, t, "opentable error " + reopened.error);
    TyrnPut[] puts = {put("k", 0, cf, syncCell("q", "v", 4))};
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, t, puts, true, true, false, null));
    assertTrue(TablesProbe.readRow(client, t, bytes("k")).contains("v"));
    TablesProbe.closeTable(client, t);
    TablesProbe.closeTable(client, home);
  }

  @Test
  void aStaleTabletFailsTheGetAndLeavesTheHandleInvalidUntilReopened() {
    long t = reopen();
    TablesProbe.failTableCalls(GET_PROC, ESTALE, 1000);
    assertEquals(ESTALE, TyrnTableTools.GetRPC(scripted, t, new TyrnGet[] {get("a")}, false, null));
    TablesProbe.clearTableFaults();
    TyrnGet[] refused = {get("a")};
    assertEquals(-EINVAL, TyrnTableTools.GetRPC(scripted, t, refused, false, null));
    long fresh = reopen();
    TyrnGet[] again = {get("a")};
    assertEquals(0, TyrnTableTools.GetRPC(scripted, fresh, again, false, null));
    assertTrue(again[0].result.bufSize > 0);
    assertEquals(0, TyrnTableTools.FreeArena(scripted, fresh, again[0].arenaAddr));
    TablesProbe.closeTable(scripted, fresh);
  }

  @Test
  void aStaleTabletFailsTheScanAndItsScannerIsReleasedOnTheStaleHandle() {
    long t = reopen();
    long scanner = TyrnTableTools.GetScanner(scripted, t, scan(), null);
    assertTrue(scanner > 0);
    TablesProbe.failTableCalls(SCAN_PROC, ESTALE, 1000);
    assertEquals(ESTALE, scanOnce(t, scanner));
    TablesProbe.clearTableFaults();
    assertEquals(-EINVAL, TyrnTableTools.ScannerClose(scripted, t, scanner));
    long fresh = reopen();
    long again = TyrnTableTools.GetScanner(scripted, fresh, scan(), null);
    assertTrue(again > 0);
    assertEquals(0, scanOnce(fresh, again));
    assertEquals(0, TyrnTableTools.ScannerClose(scripted, fresh, again));
    TablesProbe.closeTable(scripted, fresh);
  }

  static IPPort gateway(int port, int... ips) {
    IPPort g = new IPPort();
    g.ips = ips;
    g.port = port;
    return g;
  }

  static String text(IPPort[] gateways) {
    if (gateways == null)
      return "null";
    StringBuilder b = new StringBuilder();
    for (IPPort g : gateways) b.append(java.util.Arrays.toString(g.ips)).append(':').append(g.port);
    return b.toString();
  }

  @Test
  void gatewaysComeWithTheirHostsPortsAndSource() {
    final int dns = 1;
    Object[][] cases = {
        // gateways, asks for the source, what comes back, error
        {new IPPort[0], true, "null", ENOENT},
        {new IPPort[] {gateway(7222, 0x7f000009)}, true, "[2130706441]:7222", 0},
        {new IPPort[] {gateway(7222, 0x7f000009, 0x7f00000a), gateway(7333, 0x7f00000b)}, true,
            "[2130706441, 2130706442]:7222[2130706443]:7333", 0},
        {new IPPort[] {gateway(7333, 0x7f00000b)}, false, "[2130706443]:7333", 0},
    };
    for (Object[] c : cases) {
      IPPort[] set = (IPPort[]) c[0];
      String name = set.length + " gateways, source " + c[1];
      TablesProbe.setGateways("far", set, dns);
      ErrorValue ev = new ErrorValue();
      GatewaySource source = (Boolean) c[1] ? new GatewaySource() : null;
      IPPort[] got = TyrnClient.getGatewayIps(scripted, "/stale", "far", true, source, ev, null);
      assertEquals(c[2], text(got), name);
      assertEquals(c[3], ev.error, name);
      if (source != null)
        assertEquals(dns, source.source, name);
    }
  }

  @Test
  void aFamilyAddedByAnotherClientTakesPutsFromThisOne() {
    long t = reopen();
    TyrnGet[] warm = {get("a")};
    assertEquals(0, TyrnTableTools.GetRPC(scripted, t, warm, false, null));
    assertEquals(0, TyrnTableTools.FreeArena(scripted, t, warm[0].arenaAddr));
    // The same servers through a client of its own, which raises the schema unseen.
    long other = TablesProbe.openClient("scripted-other", ips, new FenClientInitParams());
    assertNotEquals(0, other);
    ErrorValue ev = new ErrorValue();
    fs.createcolumnfamily(other, "/stale", "later", TablesProbe.familyAttr("later", 1), ev, null);
    assertEquals(0, ev.error, "createcolumnfamily");
    long ot = fs.opentable(other, "/stale", ev, null);
    int later = TyrnTableTools.GetColumnFamilyId(other, ot, "later", ev);
    assertTrue(later > 0);
    TyrnPut[] puts = {put("c", 0, later, syncCell("q", "newer", 3))};
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(scripted, t, puts, true, true, false, null));
    TyrnGet[] gets = {get("c")};
    assertEquals(0, TyrnTableTools.GetRPC(scripted, t, gets, false, null));
    TyrnResult r = gets[0].result;
    assertEquals(later, r.cfIds[0]);
    assertTrue(new String(r.bufBytes, 0, r.bufSize, java.nio.charset.StandardCharsets.ISO_8859_1)
                   .contains("newer"));
    assertEquals(0, TyrnTableTools.FreeArena(scripted, t, gets[0].arenaAddr));
    TablesProbe.closeTable(other, ot);
    TablesProbe.closeClient(other);
    TablesProbe.closeTable(scripted, t);
  }
}
