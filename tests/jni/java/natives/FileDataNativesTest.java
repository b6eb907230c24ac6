import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tyrn.fs.jni.ErrorValue;
import com.tyrn.fs.jni.InodeAttributes;
import com.tyrn.fs.jni.Page;
import com.tyrn.fs.jni.SecondaryFid;
import com.tyrn.fs.jni.TyrnClient;
import com.tyrn.fs.jni.TyrnUserInfo;
import java.util.Arrays;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Writes from and reads into arrays of pages, and the flush, close and advice of a file. */
class FileDataNativesTest extends WithClient {
  static final int EACCES = 13;
  static final int PAGES = 70;
  static long file;

  @BeforeAll
  static void writeTheFile() {
    file = NativesProbe.createFile(client, "/data.bin", 0644);
    assertNotEquals(0, file);
    // 70 full pages of the pattern: more than one batch of either kind.
    Page[] pages = TestClient.fullPages(0, PAGES);
    for (Page p : pages) TestClient.fill(p);
    assertEquals(0, TyrnClient.writeRPC(client, file, pages, 0, true, null));
    TestClient.release(pages);
  }

  @AfterAll
  static void closeTheFile() {
    assertEquals(0, TyrnClient.closeFile(client, file));
  }

  static int read(Page... pages) {
    return TyrnClient.readRPC(client, file, pages, 0, null, null, null, null, null, null);
  }

  @Test
  void pageLayoutsReadTheirOwnBytes() {
    Page[][] layouts = {
        TestClient.fullPages(4, 3),
        {TestClient.page(4, 0, Page.SIZE), TestClient.page(6, 0, Page.SIZE)},
        TestClient.fullPages(0, 65),
        {TestClient.page(2, 100, Page.SIZE - 100), TestClient.page(3, 0, Page.SIZE)},
        {TestClient.page(2, 0, 100), TestClient.page(2, 100, 50), TestClient.page(9, 7, 1)},
        {TestClient.page(69, 0, Page.SIZE), TestClient.page(1, 0, Page.SIZE)},
    };
    for (Page[] pages : layouts) {
      int want = Arrays.stream(pages).mapToInt(p -> p.validLen).sum();
      assertEquals(want, read(pages),
          Arrays.toString(Arrays.stream(pages).mapToLong(p -> p.pageId).toArray()));
      for (Page p : pages) assertTrue(TestClient.holdsPattern(p), "page " + p.pageId);
      TestClient.release(pages);
    }
  }

  @Test
  void theEndOfTheFileGivesTheComplementOfTheBytesRead() {
    Page[] pages = TestClient.fullPages(PAGES - 1, 2);
    assertEquals(~Page.SIZE, read(pages));
    assertTrue(TestClient.holdsPattern(pages[0]));
    TestClient.release(pages);
    Page[] past = TestClient.fullPages(PAGES + 5, 1);
    assertEquals(-1, read(past));
    TestClient.release(past);
  }

  @Test
  void nullElementsEndTheRead() {
    Page a = TestClient.page(0, 0, Page.SIZE);
    Page c = TestClient.page(2, 0, Page.SIZE);
    assertEquals(Page.SIZE, read(a, null, c));
    assertEquals(0, read(null, a));
    assertEquals(0, read());
    assertEquals(0, TyrnClient.readRPC(client, file, null, 0, null, null, null, null, null, null));
    TestClient.release(a, c);
  }

  @Test
  void pagesThatReachOutsideTheirMemoryAreRefused() {
    Page[][] bad = {
        {TestClient.page(0, 100, Page.SIZE)},
        {TestClient.page(0, -1, 10)},
        {TestClient.page(0, 0, -5)},
        {TestClient.page(-1, 0, Page.SIZE)},
        {TestClient.page(0, 0, Page.SIZE), TestClient.page(1, 8000, 500)},
        {new Page()},
    };
    for (Page[] pages : bad) {
      assertEquals(TestClient.READ_FAILED, read(pages));
      assertEquals(-TestClient.EINVAL, TyrnClient.writeRPC(client, file, pages, 0, true, null));
      TestClient.release(pages);
    }
    Page small = new Page();
    small.allocateByteBuf(100, false, false);
    small.validLen = 200;
    assertEquals(TestClient.READ_FAILED, read(small));
    TestClient.release(small);
  }

  @Test
  void aRefusedWriteBuffersNothing() {
    long h = NativesProbe.createFile(client, "/refused.bin", 0644);
    Page good = TestClient.page(0, 0, Page.SIZE);
    Page bad = TestClient.page(1, 0, Page.SIZE + 1);
    Page[][] arrays = {{good, bad}, {good, null}, {}, null};
    for (Page[] pages : arrays) {
      assertEquals(-TestClient.EINVAL, TyrnClient.writeRPC(client, h, pages, 0, true, null));
    }
    InodeAttributes iattr = new InodeAttributes();
    Page probe = TestClient.page(0, 0, Page.SIZE);
    assertEquals(-1,
        TyrnClient.readRPC(client, h, new Page[] {probe}, 0, null, null, null, null, null, iattr));
    assertEquals(0, iattr.filesize);
    assertEquals(0, TyrnClient.closeFile(client, h));
    TestClient.release(good, bad, probe);
  }

  @Test
  void zeroHandlesAreRefused() {
    Page p = TestClient.page(0, 0, Page.SIZE);
    assertEquals(
        -TestClient.EINVAL, TyrnClient.writeRPC(client, 0, new Page[] {p}, 0, false, null));
    assertEquals(TestClient.EINVAL, TyrnClient.flushJniBuffers(client, 0, 0));
    assertEquals(TestClient.EINVAL, TyrnClient.closeFile(client, 0));
    assertEquals(TestClient.EINVAL, TyrnClient.adviseFile(client, 0, 0, 0, 10));
    TestClient.release(p);
  }

  @Test
  void aReadByNameOpensTheFileForTheCaller() {
    Page[] pages = TestClient.fullPages(3, 2);
    ErrorValue ev = new ErrorValue();
    InodeAttributes iattr = new InodeAttributes();
    SecondaryFid sfid = new SecondaryFid();
    long[] ips = tc.getFidServers(client, rootCid);
    int n = TyrnClient.readRPC(client, 0, pages, 0, sfid, rootFid, ips, "data.bin", ev, iattr);
    assertEquals(2 * Page.SIZE, n);
    for (Page p : pages) assertTrue(TestClient.holdsPattern(p));
    assertNotEquals(0, ev.fileptr);
    assertEquals(ev.fileptr, iattr.filePtr);
    assertEquals((long) PAGES * Page.SIZE, iattr.filesize);
    assertEquals(TestClient.cidOf(rootFid), iattr.cid);
    assertEquals(0, TyrnClient.closeFile(client, ev.fileptr));

    ErrorValue given = new ErrorValue();
    assertEquals(2 * Page.SIZE,
        TyrnClient.readRPC(client, file, pages, 0, null, null, null, null, given, null));
    assertEquals(file, given.fileptr);
    TestClient.release(pages);
  }

  @Test
  void aReadByNameThatFailsLeavesNoHandle() {
    // The class's own handle of the file.
    final int fileRefs = 1;
    Page[] pages = TestClient.fullPages(0, 1);
    for (String pfid : new String[] {"1.2", "x.y.z", ""}) {
      ErrorValue ev = new ErrorValue();
      assertEquals(TestClient.READ_FAILED,
          TyrnClient.readRPC(client, 0, pages, 0, null, pfid, null, "data.bin", ev, null), pfid);
      assertEquals(0, ev.fileptr);
    }
    ErrorValue ev = new ErrorValue();
    assertEquals(TestClient.READ_FAILED,
        TyrnClient.readRPC(client, 0, pages, 0, null, rootFid, null, "missing.bin", ev, null));
    assertEquals(0, ev.fileptr);
    TestClient.release(pages);

    // The first batch opens the file; the second fails on a page without memory.
    Page[] failing = {
        TestClient.page(0, 0, Page.SIZE), TestClient.page(5, 0, Page.SIZE), new Page()};
    assertEquals(0, NativesProbe.openRefs(client, "/data.bin") - fileRefs);
    ErrorValue later = new ErrorValue();
    assertEquals(TestClient.READ_FAILED,
        TyrnClient.readRPC(client, 0, failing, 0, null, rootFid, null, "data.bin", later, null));
    assertEquals(0, later.fileptr);
    assertEquals(
        0, NativesProbe.openRefs(client, "/data.bin") - fileRefs, "the handle it opened is closed");
    TestClient.release(failing);
  }

  @Test
  void aReadSeesTheProcessesOwnBufferedWrites() {
    long h = NativesProbe.createFile(client, "/buffered.bin", 0644);
    Page[] pages = TestClient.fullPages(0, 3);
    for (Page p : pages) TestClient.fill(p);
    assertEquals(0, TyrnClient.writeRPC(client, h, pages, 0, false, null));
    Page[] back = TestClient.fullPages(0, 3);
    assertEquals(
        3 * Page.SIZE, TyrnClient.readRPC(client, h, back, 0, null, null, null, null, null, null));
    for (Page p : back) assertTrue(TestClient.holdsPattern(p));
    assertEquals(0, TyrnClient.flushJniBuffers(client, h, 0));
    assertEquals(0, TyrnClient.adviseFile(client, h, 1, 0, 100));
    assertEquals(0, TyrnClient.adviseFile(client, h, 0, 0, 0));
    assertEquals(0, TyrnClient.closeFile(client, h));
    TestClient.release(pages);
    TestClient.release(back);
  }

  @Test
  void aWriteAsAnotherUserIsRefusedByTheServer() {
    assumeTrue(TyrnLib.secure(), "only a secure cluster lets the client act for other users");
    long h = NativesProbe.createFile(client, "/owned.bin", 0644);
    Page[] pages = TestClient.fullPages(0, 1);
    TyrnUserInfo other = new TyrnUserInfo("other", 4321, new int[] {4321}, true);
    // Refused when the bytes are taken, or by the flush that writeRPC waits for.
    assertEquals(EACCES, Math.abs(TyrnClient.writeRPC(client, h, pages, 0, true, other)));
    // The owner, installed again, writes what data.bin holds.
    TestClient.fill(pages[0]);
    assertEquals(0, TyrnClient.writeRPC(client, file, pages, 0, true, null));
    int closed = TyrnClient.closeFile(client, h);
    assertTrue(closed == 0 || closed == EACCES, "close gave " + closed);
    TestClient.release(pages);
  }
}
