import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.FenClientInitParams;
import com.tyrn.fs.jni.TyrnClient;
import com.tyrn.fs.jni.TyrnUserInfo;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;

/**
 * A client of the stand-in cluster for each test class, and a directory of the class's own under
 * the root, made by the process's user with mode 0777.
 */
abstract class FsFixture {
  static final int MODE_BIT = 0x10;
  static final int EEXIST = 17;
  static final int ENOENT = 2;
  static final int EINVAL = 22;

  static final TyrnClient fs = new TyrnClient();
  static long client;

  @BeforeAll
  static void open() throws Exception {
    TyrnLib.load();
    if (TyrnLib.secure())
      assertEquals(0, FilesProbe.markSecure(TyrnLib.CLUSTER));
    client = FilesProbe.openClient(TyrnLib.CLUSTER, TyrnLib.locationServerAddresses(),
        new FenClientInitParams());
    assertNotEquals(0, client);
  }

  @AfterAll
  static void close() {
    FilesProbe.closeClient(client);
    client = 0;
  }

  /** A directory of its own for each caller: /<name>, made afresh. */
  static String dir(String name) {
    String d = "/" + name;
    fs.remove(client, d, true, false, new ErrorValue(), null);
    ErrorValue ev = new ErrorValue();
    assertEquals(0, fs.mkdirs(client, d, MODE_BIT, 0777, true, 0, ev, false, true, null));
    return d;
  }

  /** Makes a file with the given bytes and gives its handle back. */
  static void file(String path, byte[] data) {
    ErrorValue ev = new ErrorValue();
    long h =
        fs.create(client, path, MODE_BIT, 0644, true, false, false, (short) 1, 0, true, ev, null);
    assertNotEquals(0, h, "create " + path + " error " + ev.error);
    if (data.length > 0)
      assertEquals(data.length, FilesProbe.write(client, h, 0, data));
    assertEquals(0, FilesProbe.close(client, h));
  }

  /** Two users the client acts as on a secure cluster; null (the process's user) elsewhere. */
  static TyrnUserInfo alice() {
    return TyrnLib.secure() ? new TyrnUserInfo("alice", 5001, new int[] {5001}, true) : null;
  }

  static TyrnUserInfo bob() {
    return TyrnLib.secure() ? new TyrnUserInfo("bob", 5002, new int[] {5002}, true) : null;
  }
}
