import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnUserInfo;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * Extended attributes, access-control entries and access checks, as two users. The records cross
 * as serialised messages, built and read here by hand.
 */
class AceTest extends FsFixture {
  static final int READ = 1;
  static final int WRITE = 2;
  static final int EXECUTE = 3;
  static final int ENODATA = 61;

  /** An entry: its access type and expression. */
  record Ace(int type, String expr) {}

  /** A stored list: the entries in order, and noinherit (null when not set). */
  record Aces(List<Ace> aces, Boolean noinherit) {}

  static void varint(ByteArrayOutputStream out, long v) {
    while ((v & ~0x7fL) != 0) {
      out.write((int) ((v & 0x7f) | 0x80));
      v >>>= 7;
    }
    out.write((int) v);
  }

  static void bytesField(ByteArrayOutputStream out, int field, byte[] b) {
    varint(out, (field << 3) | 2);
    varint(out, b.length);
    out.write(b, 0, b.length);
  }

  static byte[] encode(Boolean noinherit, Ace... aces) {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    for (Ace a : aces) {
      ByteArrayOutputStream one = new ByteArrayOutputStream();
      varint(one, 1 << 3);
      varint(one, a.type);
      bytesField(one, 2, a.expr.getBytes(StandardCharsets.UTF_8));
      bytesField(out, 1, one.toByteArray());
    }
    if (noinherit != null) {
      varint(out, 2 << 3);
      varint(out, noinherit ? 1 : 0);
    }
    return out.toByteArray();
  }

  /** Reads a message into (field, value) pairs: long for varints, byte[] for the rest. */
  static List<Object[]> fields(byte[] b) {
    List<Object[]> out = new ArrayList<>();
    int[] pos = {0};
    while (pos[0] < b.length) {
      long key = readVarint(b, pos);
      int field = (int) (key >>> 3);
      if ((key & 7) == 0) {
        out.add(new Object[] {field, readVarint(b, pos)});
      } else {
        int len = (int) readVarint(b, pos);
        byte[] v = java.util.Arrays.copyOfRange(b, pos[0], pos[0] + len);
        pos[0] += len;
        out.add(new Object[] {field, v});
      }
    }
    return out;
  }

  static long readVarint(byte[] b, int[] pos) {
    long v = 0;
    for (int shift = 0;; shift += 7) {
      int x = b[pos[0]++] & 0xff;
      v |= (long) (x & 0x7f) << shift;
      if ((x & 0x80) == 0)
        return v;
    }
  }

  /** The value field of a GetXAttrResponse. */
  static byte[] value(byte[] response) {
    for (Object[] f : fields(response)) {
      if ((int) f[0] == 2)
        return (byte[]) f[1];
    }
    return new byte[0];
  }

  static Aces decode(byte[] stored) {
    List<Ace> aces = new ArrayList<>();
    Boolean noinherit = null;
    for (Object[] f : fields(stored)) {
      if ((int) f[0] == 1) {
        int type = 0;
        String expr = "";
        for (Object[] g : fields((byte[]) f[1])) {
          if ((int) g[0] == 1)
            type = (int) (long) g[1];
          if ((int) g[0] == 2)
            expr = new String((byte[]) g[1], StandardCharsets.UTF_8);
        }
        aces.add(new Ace(type, expr));
      } else if ((int) f[0] == 2) {
        noinherit = (long) f[1] != 0;
      }
    }
    return new Aces(aces, noinherit);
  }

  static Aces stored(String path) {
    ErrorValue ev = new ErrorValue();
    byte[] r = fs.getace(client, path, ev, null);
    assertNotNull(r, "getace error " + ev.error);
    return decode(value(r));
  }

  static int setace(String path, byte[] aces, boolean isSet) {
    return fs.setace(client, path, aces, isSet, null, new ErrorValue(), null);
  }

  @Test
  void extendedAttributesRoundTripAndAceIsKeptForTheAceNatives() {
    String d = dir("xattr");
    file(d + "/f", new byte[1]);
    byte[] v = {1, 2, 3, 0, 4};
    assertEquals(0, fs.setxattr(client, d + "/f", "user.colour", v, new ErrorValue(), null));
    assertArrayEquals(
        v, value(fs.getxattr(client, d + "/f", "user.colour", new ErrorValue(), null)));
    byte[] names = fs.listxattr(client, d + "/f", new ErrorValue(), null);
    boolean listed = false;
    for (Object[] f : fields(names)) {
      listed |= (int) f[0] == 2 && new String((byte[]) f[1]).equals("user.colour");
    }
    assertTrue(listed);
    assertEquals(0, fs.removexattr(client, d + "/f", "user.colour", new ErrorValue(), null));
    ErrorValue ev = new ErrorValue();
    assertNull(fs.getxattr(client, d + "/f", "user.colour", ev, null));
    assertTrue(ev.error != 0);

    for (int got : new int[] {
             fs.setxattr(client, d + "/f", "ace", v, new ErrorValue(), null),
             fs.removexattr(client, d + "/f", "ace", new ErrorValue(), null),
             fs.setxattr(client, d + "/f", null, v, new ErrorValue(), null),
         }) {
      assertEquals(EINVAL, got);
    }
    ev = new ErrorValue();
    assertEquals(EINVAL, fs.setxattr(client, d + "/f", "user.x", null, ev, null));
    assertEquals(0, ev.error, "a missing value leaves the error object alone");
  }

  @Test
  void setaceStoresOneEntryPerTypeInTheirOrder() {
    String d = dir("setace");
    file(d + "/f", new byte[1]);
    assertEquals(0,
        setace(d + "/f",
            encode(null, new Ace(WRITE, "u:w"), new Ace(READ, "u:r1"), new Ace(READ, "u:r2")),
            true));
    assertEquals(List.of(new Ace(READ, "u:r2"), new Ace(WRITE, "u:w")), stored(d + "/f").aces());

    // Merging keeps the stored entries of the types the request leaves out.
    assertEquals(
        0, setace(d + "/f", encode(true, new Ace(READ, "u:r"), new Ace(EXECUTE, "u:x")), true));
    assertEquals(0, setace(d + "/f", encode(null, new Ace(WRITE, "u:w2")), false));
    Aces merged = stored(d + "/f");
    assertEquals(List.of(new Ace(READ, "u:r"), new Ace(WRITE, "u:w2"), new Ace(EXECUTE, "u:x")),
        merged.aces());
    assertEquals(Boolean.TRUE, merged.noinherit(), "the stored noinherit stays");
    assertEquals(0, setace(d + "/f", encode(false, new Ace(WRITE, "u:w3")), false));
    assertEquals(Boolean.FALSE, stored(d + "/f").noinherit());

    // A file without entries takes a merging request as given.
    file(d + "/g", new byte[1]);
    assertEquals(
        0, setace(d + "/g", encode(null, new Ace(EXECUTE, "x"), new Ace(READ, "r")), false));
    assertEquals(List.of(new Ace(READ, "r"), new Ace(EXECUTE, "x")), stored(d + "/g").aces());

    assertEquals(0, fs.delace(client, d + "/g", new ErrorValue(), null));
    ErrorValue ev = new ErrorValue();
    assertNull(fs.getace(client, d + "/g", ev, null));
    assertTrue(ev.error == ENOENT || ev.error == ENODATA, String.valueOf(ev.error));
  }

  @Test
  void setaceTakesListsLongerThanASignedByteCounts() {
    String d = dir("longace");
    file(d + "/f", new byte[1]);
    Ace[] many = new Ace[200];
    for (int i = 0; i < many.length; i++) many[i] = new Ace(i % 2 == 0 ? WRITE : READ, "e" + i);
    assertEquals(0, setace(d + "/f", encode(null, many), true));
    assertEquals(List.of(new Ace(READ, "e199"), new Ace(WRITE, "e198")), stored(d + "/f").aces());
  }

  @Test
  void setaceRefusesWhatDoesNotParse() {
    String d = dir("badace");
    file(d + "/f", new byte[1]);
    for (byte[] bad : new byte[][] {{(byte) 0xff, 1, 2}, null}) {
      ErrorValue ev = new ErrorValue();
      assertEquals(EINVAL, fs.setace(client, d + "/f", bad, true, null, ev, null));
      assertEquals(EINVAL, ev.error);
    }
    ErrorValue ev = new ErrorValue();
    assertEquals(EINVAL, fs.setace(client, d + "/f", encode(null), true, "", ev, null));
  }

  @Test
  void twoUsersSeeTheAccessEachIsGranted() {
    String d = dir("users");
    TyrnUserInfo alice = alice();
    TyrnUserInfo bob = bob();
    ErrorValue ev = new ErrorValue();
    long h = fs.create(
        client, d + "/mine", MODE_BIT, 0640, true, false, false, (short) 1, 0, false, ev, alice);
    assertTrue(h != 0, "create error " + ev.error);
    assertEquals(0, FilesProbe.close(client, h));
    int readModify = 1 | 4;
    assertEquals(
        readModify, fs.getuserpermission(client, d + "/mine", readModify, new ErrorValue(), alice));
    if (!TyrnLib.secure())
      return;
    assertEquals(0, fs.getuserpermission(client, d + "/mine", readModify, new ErrorValue(), bob));
    // A truncation that bob may not make gives him no handle, and says why.
    ev = new ErrorValue();
    assertEquals(0, fs.create(client, d + "/mine", MODE_BIT, 0644, true, false, true, (short) 1, 0,
                        false, ev, bob));
    assertEquals(13, ev.error);
    ev = new ErrorValue();
    assertEquals(
        0, fs.mkdirs(client, d + "/private", MODE_BIT, 0700, true, 0, ev, false, false, alice));
    int eacces = 13;
    ev = new ErrorValue();
    assertEquals(0,
        fs.create(client, d + "/private/x", MODE_BIT, 0644, true, false, false, (short) 1, 0, false,
            ev, bob));
    assertEquals(eacces, ev.error);
    ev = new ErrorValue();
    long ok = fs.create(client, d + "/private/x", MODE_BIT, 0644, true, false, false, (short) 1, 0,
        false, ev, alice);
    assertTrue(ok != 0, "error " + ev.error);
    assertEquals(0, FilesProbe.close(client, ok));
  }
}
