import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnPut;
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
    return readDocument(table, key, cf);
  }

  /** The bytes between `before` and `after` bytes of padding. */
  static byte[] padded(byte[] b, int before, int after) {
    byte[] out = new byte[before + b.length + after];
    java.util.Arrays.fill(out, (byte) '-');
    System.arraycopy(b, 0, out, before, b.length);
    return out;
  }

  @Test
  void eachBufferGivesTheBytesOfItsWindowWhateverItsKind() {
    byte[] one = TablesProbe.jsonDoc("one");
    byte[] two = TablesProbe.jsonDoc("two");
    // A heap buffer over a slice of a larger array: its window counts from the slice.
    ByteBuffer slice = ByteBuffer.wrap(padded(one, 5, 3), 3, one.length + 4).slice();
    byte[] d = padded(two, 1, 2);
    ByteBuffer direct = ByteBuffer.allocateDirect(d.length);
    direct.put(d);
    TyrnPut p = parts("doc", new int[] {cf, cf2}, new ByteBuffer[] {slice, direct},
        new int[] {2, 1}, new int[] {2 + one.length, 1 + two.length});
    assertEquals(0, TyrnTableTools.PutOrDeleteRPC(client, table, new TyrnPut[] {p}, true, true,
        false, null));
    assertEquals("cf=" + new String(one, StandardCharsets.UTF_8) + ";cf2="
            + new String(two, StandardCharsets.UTF_8) + ";",
        read("doc"));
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
        {"family id 0", (Consumer<TyrnPut>) p -> p.families[1] = 0},
        {"negative family id of a deleted family", (Consumer<TyrnPut>) p -> {
          p.families[1] = -3;
          p.encBuffers[1] = null;
        }},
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
