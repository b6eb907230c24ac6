import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.TyrnClient;
import com.tyrn.kvstore.KvStoreClient;
import org.junit.jupiter.api.Test;

/** Key-value files: made, found, typed, scanned and removed. */
class KvNativesTest extends WithClient {
  static final KvStoreClient kv = new KvStoreClient();
  static final int ENOENT = 2;
  static final int UINT_KEY = 1;
  static final int LONG_KEY = 2;

  /** The three numbers of a serialised fid (fields 1 to 3, varints). */
  static long[] fidNumbers(byte[] b) {
    long[] out = new long[3];
    int i = 0;
    while (i < b.length) {
      int field = (b[i++] & 0xff) >>> 3;
      long v = 0;
      for (int shift = 0;; shift += 7) {
        byte x = b[i++];
        v |= (long) (x & 0x7f) << shift;
        if ((x & 0x80) == 0)
          break;
      }
      if (field >= 1 && field <= 3)
        out[field - 1] = v;
    }
    return out;
  }

  /** A serialised key of the unsigned-int type. */
  static byte[] uintKey(int k) {
    return new byte[] {0x08, UINT_KEY, 0x10, (byte) k};
  }

  @Test
  void aFileUnderMissingDirectoriesIsMadeFoundTypedAndRemoved() {
    assertEquals(0, kv.create(client, "/kvdir/sub/kv1", 0644, LONG_KEY));
    byte[] fid = kv.lookup(client, "/kvdir/sub/kv1");
    assertNotNull(fid);
    assertEquals(LONG_KEY, kv.gettype(client, fid));
    assertNotNull(NativesProbe.dirFid(client, "/kvdir/sub"));
    assertEquals(0, kv.remove(client, "/kvdir/sub/kv1"));
    assertNull(kv.lookup(client, "/kvdir/sub/kv1"));
    assertEquals(ENOENT, kv.remove(client, "/kvdir/sub/kv1"));
  }

  @Test
  void removeTakesNothingButAKeyValueFile() {
    assertEquals(0, kv.create(client, "/kvdir2/kv", 0644, UINT_KEY));
    assertEquals(TestClient.EINVAL, kv.remove(client, "/kvdir2"));
    assertNotNull(NativesProbe.dirFid(client, "/kvdir2"));
    long file = NativesProbe.createFile(client, "/kvdir2/plain", 0644);
    assertNotEquals(0, file);
    TyrnClient.closeFile(client, file);
    assertEquals(TestClient.EINVAL, kv.remove(client, "/kvdir2/plain"));
    assertEquals(0, kv.gettype(client, kv.lookup(client, "/kvdir2/plain")));
  }

  @Test
  void badArguments() {
    assertEquals(TestClient.EINVAL, kv.create(client, "noslash", 0644, UINT_KEY));
    assertEquals(TestClient.EINVAL, kv.create(client, null, 0644, UINT_KEY));
    assertEquals(TestClient.EINVAL, kv.remove(client, "noslash"));
    assertEquals(-1, kv.remove(client, null));
    assertNull(kv.lookup(client, null));
    assertEquals(0, kv.gettype(client, null));
    assertEquals(0, kv.gettype(client, new byte[] {(byte) 0xff, (byte) 0xff}));
    assertEquals(0, kv.OpenClientWithCid(TestClient.CLUSTER, rootCid, "localhost", 5660));
    assertEquals(0, kv.OpenClientWithCid(TestClient.CLUSTER, rootCid, null, 5660));
    kv.setNoDelete(client, rootCid, true);
    kv.setNoDelete(client, rootCid, false);
    kv.setNoDelete(client, 999999, true);
    kv.CloseClient(0);
  }

  @Test
  void aClientBoundToOneServerReachesTheFiles() {
    // Bound to the file server of this node, which asks nothing until it is used.
    long local = kv.OpenClient(null);
    assertNotEquals(0, local);
    kv.CloseClient(local);
    assertEquals(0, kv.create(client, "/kvdir3/kv", 0644, UINT_KEY));
    long server = tc.getFidServers(client, rootCid)[0];
    String host = ((server >>> 56) & 0xff) + "." + ((server >>> 48) & 0xff) + "."
        + ((server >>> 40) & 0xff) + "." + ((server >>> 32) & 0xff);
    long direct = kv.OpenClientWithCid(TestClient.CLUSTER, rootCid, host, (int) (server & 0xffff));
    assertNotEquals(0, direct);
    try {
      byte[] fid = kv.lookup(direct, "/kvdir3/kv");
      assertNotNull(fid);
      assertEquals(UINT_KEY, kv.gettype(direct, fid));
    } finally {
      kv.CloseClient(direct);
    }
  }

  @Test
  void scansByPathByFidTextAndBySerialisedFid() {
    assertEquals(0, kv.create(client, "/kvdir4/kv", 0644, UINT_KEY));
    byte[] fid = kv.lookup(client, "/kvdir4/kv");
    long[] n = fidNumbers(fid);

    ErrorValue ev = new ErrorValue();
    assertNotNull(tc.scanKV(client, "/kvdir4/kv", null, null, 0, ev));
    assertEquals(0, ev.error);
    String fidName = "/.tyrn::fid::" + n[0] + "." + n[1] + "." + n[2];
    assertNotNull(tc.scanKV(client, fidName, uintKey(0), uintKey(100), 10, ev));
    assertEquals(0, ev.error);
    assertNotNull(tc.scanKV(client, "/kvdir4/kv", new byte[0], new byte[0], 0, ev));

    assertNotNull(tc.scankvgivenfid(client, fid, uintKey(0), null, ev));
    assertNotNull(tc.scankvgivenfid(client, fid, uintKey(0), uintKey(9), ev));
    assertEquals(0, ev.error);
  }

  @Test
  void scanFailuresGoToTheErrorObject() {
    byte[] bad = {(byte) 0xff, (byte) 0xff, (byte) 0xff};
    Object[][] cases = {
        {"/kvdir5/none", null, ENOENT},
        {"", null, TestClient.EINVAL},
        {null, null, TestClient.EINVAL},
        {"/", bad, TestClient.EINVAL},
    };
    for (Object[] c : cases) {
      ErrorValue ev = new ErrorValue();
      assertNull(tc.scanKV(client, (String) c[0], (byte[]) c[1], null, 0, ev));
      assertEquals(c[2], ev.error, "scan of " + c[0]);
    }
    assertEquals(0, kv.create(client, "/kvdir5/kv", 0644, UINT_KEY));
    byte[] fid = kv.lookup(client, "/kvdir5/kv");
    byte[][][] byFid = {{null, uintKey(0)}, {fid, null}, {bad, uintKey(0)}, {fid, bad}};
    for (byte[][] c : byFid) {
      ErrorValue ev = new ErrorValue();
      assertNull(tc.scankvgivenfid(client, c[0], c[1], null, ev));
      assertEquals(TestClient.EINVAL, ev.error);
    }
    ErrorValue ev = new ErrorValue();
    assertNull(tc.scankvgivenfid(client, fid, uintKey(0), bad, ev));
    assertEquals(TestClient.EINVAL, ev.error);
  }
}
