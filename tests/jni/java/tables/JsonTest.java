import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnGet;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnResult;
import com.tyrn.fs.jni.TyrnRowConstraint;
import com.tyrn.fs.jni.TyrnTableTools;
import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import java.util.function.Consumer;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Puts of pre-encoded family parts on a table of documents, and their reads. */
class JsonTest extends TableFixture {
  static long table;
  static int cf;
  static int cf2;

  @BeforeAll
  static void makeTable() {
    table = table("/json", true);
    ErrorValue ev = new ErrorValue();
    fs.createcolumnfamily(client, "/json", "cf2", TablesProbe.familyAttr("cf2", 1), ev, null);
    assertEquals(0, ev.error);
    cf = TyrnTableTools.GetColumnFamilyId(client, table, "cf", ev);
    cf2 = TyrnTableTools.GetColumnFamilyId(client, table, "cf2", ev);
    assertTrue(cf > 0 && cf2 > 0);
  }

  @AfterAll
  static void closeTable() {
    TablesProbe.closeTable(client, table);
  }

  static ByteBuffer heap(String s) {
    return ByteBuffer.wrap(bytes(s));
  }

  static ByteBuffer direct(String s) {
    byte[] b = bytes(s);
    ByteBuffer d = ByteBuffer.allocateDirect(b.length);
    d.put(b);
    return d;
  }

  /** A put of family parts: each buffer's bytes from position to limit. */
  static TyrnPut parts(String key, int[] ids, ByteBuffer[] bufs, int[] pos, int[] lim) {
    TyrnPut p = new TyrnPut();
    p.key = bytes(key);
    p.type = 0;
    p.numFamilies = ids.length;
    p.numCells = ids.length;
    p.families = ids;
    p.cellsPerFamily = new int[ids.length];
    p.encBuffers = bufs;
    p.encPositions = pos;
    p.encLimits = lim;
    p.rowTotalBytes = 64;
    return p;
  }

  static String read(String key) {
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

  @Test
  void eachBufferGivesTheBytesOfItsWindowWhateverItsKind() {
    // A heap buffer over a slice of a larger array: its window counts from the slice.
    ByteBuffer slice = ByteBuffer.wrap(bytes("--xxABCDEFyy--"), 2, 10).slice();
    TyrnPut p = parts("doc", new int[] {cf, cf2}, new ByteBuffer[] {slice, direct("GHIJKL")},
        new int[] {2, 1}, new int[] {8, 5});
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[] {p}, true, true,
        false, null));
    assertEquals("cf=ABCDEF;cf2=HIJK;", read("doc"));
  }

  @Test
  void badWindowsAreRefusedBeforeAnythingIsSent() {
    Object[][] cases = {
        {"limit past the buffer", (Consumer<TyrnPut>) p -> p.encLimits[0] = 99},
        {"limit at the position", (Consumer<TyrnPut>) p -> p.encLimits[0] = p.encPositions[0]},
        {"negative position", (Consumer<TyrnPut>) p -> p.encPositions[0] = -1},
        {"direct limit past its capacity", (Consumer<TyrnPut>) p -> p.encLimits[1] = 7},
        {"fewer buffers than families",
            (Consumer<TyrnPut>) p -> p.encBuffers = new ByteBuffer[] {p.encBuffers[0]}},
        {"fewer limits than families", (Consumer<TyrnPut>) p -> p.encLimits = new int[] {4}},
    };
    for (Object[] c : cases) {
      TyrnPut p = parts("bad", new int[] {cf, cf2}, new ByteBuffer[] {heap("abcdef"), direct("ghij")},
          new int[] {0, 0}, new int[] {4, 4});
      @SuppressWarnings("unchecked") Consumer<TyrnPut> spoil = (Consumer<TyrnPut>) c[1];
      spoil.accept(p);
      long sent = TablesProbe.rpcsCompleted();
      assertEquals(EINVAL, TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[] {p}, true,
          true, false, null), (String) c[0]);
      assertEquals(sent, TablesProbe.rpcsCompleted(), "sent for " + c[0]);
    }
    assertEquals("", read("bad"));
  }
}
