import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.tyrn.fs.jni.FenClientInitParams;
import com.tyrn.fs.jni.Page;
import com.tyrn.fs.jni.TyrnClient;
import com.tyrn.security.JNISecurity;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/** Opens clients of the stand-in cluster the way a Java host does. */
final class TestClient {
  private TestClient() {}

  static final TyrnClient NATIVES = new TyrnClient();
  static final String CLUSTER = TyrnLib.CLUSTER;
  static final int EINVAL = 22;
  static final int READ_FAILED = Integer.MAX_VALUE;

  /** Hands the cluster's security options over, as the host does before its first open. */
  static synchronized void loadOptions() {
    TyrnLib.load();
    if (JNISecurity.IsParsingDone())
      return;
    if (TyrnLib.secure()) {
      JNISecurity.SetClusterOption(CLUSTER, "secure", "true");
    } else {
      JNISecurity.SetParsingDone();
    }
  }

  /** The location servers as the natives take them: address << 32 | port. */
  static long[] servers() throws Exception {
    List<int[]> s = TyrnLib.locationServers();
    long[] ips = new long[s.size()];
    for (int i = 0; i < ips.length; i++) {
      ips[i] = ((s.get(i)[0] & 0xffffffffL) << 32) | s.get(i)[1];
    }
    return ips;
  }

  static long open() throws Exception {
    loadOptions();
    long c = NATIVES.OpenClient2(CLUSTER, servers(), null, false, new FenClientInitParams(),
        NativesProbe.buildVersion(), NativesProbe.patchVersion(), true);
    assertNotEquals(0, c);
    return c;
  }

  static int processUid() throws Exception {
    return (int) Files.getAttribute(Path.of("/proc/self"), "unix:uid");
  }

  /** The container id of a fid text "cid.cinum.uniq". */
  static int cidOf(String fidText) {
    return Integer.parseInt(fidText.substring(0, fidText.indexOf('.')));
  }

  /** A page of heap memory covering page `pageId`, valid over [start, start + len). */
  static Page page(long pageId, int start, int len) {
    Page p = new Page();
    p.allocateByteBuf(Page.SIZE, false, false);
    p.pageId = pageId;
    p.validStart = start;
    p.validLen = len;
    return p;
  }

  static Page[] fullPages(long firstId, int n) {
    Page[] pages = new Page[n];
    for (int i = 0; i < n; i++) pages[i] = page(firstId + i, 0, Page.SIZE);
    return pages;
  }

  static void release(Page... pages) {
    for (Page p : pages) {
      if (p != null && p.bbuf != null) {
        p.releaseMemory(p.bbuf, false, false);
        p.bbuf = null;
      }
    }
  }

  /** The byte that the test files hold at `offset`. */
  static byte patternAt(long offset) {
    return (byte) (offset * 31 + (offset >>> 13));
  }

  static void fill(Page p) {
    long off = p.pageId * Page.SIZE + p.validStart;
    for (int i = 0; i < p.validLen; i++) p.bbuf.put(p.validStart + i, patternAt(off + i));
  }

  /** Whether the page holds the pattern over its valid range. */
  static boolean holdsPattern(Page p) {
    long off = p.pageId * Page.SIZE + p.validStart;
    for (int i = 0; i < p.validLen; i++) {
      if (p.bbuf.get(p.validStart + i) != patternAt(off + i))
        return false;
    }
    return true;
  }
}
