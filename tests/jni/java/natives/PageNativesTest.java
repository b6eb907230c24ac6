import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tyrn.fs.jni.Page;
import java.nio.ByteBuffer;
import org.junit.jupiter.api.Test;

/**
 * Native memory for pages (the client started the process and its page pool), from the shared pool
 * or the heap pages, and its return.
 */
class PageNativesTest extends WithClient {
  static final int EOPNOTSUPP = 95;

  @Test
  void aHeapPageComesAndGoesBack() {
    long out = NativesProbe.heapPagesOut();
    Page p = new Page();
    assertFalse(p.allocateByteBuf(Page.SIZE, false, false));
    assertNotNull(p.bbuf);
    assertTrue(p.bbuf.isDirect());
    assertEquals(Page.SIZE, p.bbuf.capacity());
    assertEquals(out + 1, NativesProbe.heapPagesOut());

    ByteBuffer held = p.bbuf;
    assertFalse(p.allocateByteBuf(Page.SIZE, false, false), "a page with memory keeps it");
    assertSame(held, p.bbuf);
    assertEquals(out + 1, NativesProbe.heapPagesOut());

    assertEquals(0, p.releaseMemory(p.bbuf, false, false));
    assertEquals(out, NativesProbe.heapPagesOut());
  }

  @Test
  void sizesOutsideThePageAreRefused() {
    long out = NativesProbe.heapPagesOut();
    for (int size : new int[] {0, -1, Page.SIZE + 1, Integer.MAX_VALUE}) {
      Page p = new Page();
      assertFalse(p.allocateByteBuf(size, true, false), "size " + size);
      assertNull(p.bbuf);
    }
    assertEquals(out, NativesProbe.heapPagesOut());
    Page small = new Page();
    small.allocateByteBuf(100, false, false);
    assertEquals(100, small.bbuf.capacity());
    small.releaseMemory(small.bbuf, false, false);
  }

  @Test
  void poolPagesCountAgainstReadAheadOnlyWhenTakenForIt() {
    int avail = tc.getNumAvailRAPages();
    Page plain = new Page();
    assertTrue(plain.allocateByteBuf(Page.SIZE, true, false));
    assertEquals(avail, tc.getNumAvailRAPages());
    Page ra = new Page();
    assertTrue(ra.allocateByteBuf(Page.SIZE, true, true));
    assertEquals(avail - 1, tc.getNumAvailRAPages());
    assertEquals(0, ra.releaseMemory(ra.bbuf, true, true));
    assertEquals(avail, tc.getNumAvailRAPages());
    assertEquals(0, plain.releaseMemory(plain.bbuf, true, false));
    assertEquals(avail, tc.getNumAvailRAPages());
  }

  @Test
  void thePoolPageLastGivenBackIsHandedOutFirst() {
    Page a = new Page();
    assertTrue(a.allocateByteBuf(Page.SIZE, true, false));
    a.bbuf.put(100, (byte) 0x5a);
    a.releaseMemory(a.bbuf, true, false);
    Page b = new Page();
    assertTrue(b.allocateByteBuf(Page.SIZE, true, false));
    assertEquals((byte) 0x5a, b.bbuf.get(100));
    b.releaseMemory(b.bbuf, true, false);
  }

  @Test
  void buffersThatAreNoPagesAreNotTakenBack() {
    int avail = tc.getNumAvailRAPages();
    Page p = new Page();
    assertEquals(0, p.releaseMemory(null, true, true));
    assertEquals(0, p.releaseMemory(ByteBuffer.allocateDirect(Page.SIZE), true, true));
    assertEquals(0, p.releaseMemory(ByteBuffer.allocate(Page.SIZE), false, false));
    assertEquals(avail, tc.getNumAvailRAPages());
    assertEquals(EOPNOTSUPP, p.decompress());
  }
}
