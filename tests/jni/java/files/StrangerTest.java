import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.tyrn.fs.jni.ErrorValue;
import org.junit.jupiter.api.Test;

/**
 * The stranger's side of the two-user fixture through the file natives, run by that fixture with
 * the stranger's own ticket and TYRN_STRANGERS_TARGET naming the owner's file in the owner's 0700
 * directory; skipped in the other runs.
 */
class StrangerTest extends FsFixture {
  @Test
  void theOwnersFileIsRefusedToTheStrangerEveryWay() {
    String target = System.getenv("TYRN_STRANGERS_TARGET");
    assumeTrue(target != null);
    ErrorValue read = new ErrorValue();
    assertNull(fs.open(client, target, 0, read, null));
    assertNotEquals(0, read.error);
    ErrorValue status = new ErrorValue();
    assertNull(fs.getattr(client, target, false, null, status, null));
    assertNotEquals(0, status.error);
    ErrorValue write = new ErrorValue();
    long h = fs.create(client, target, MODE_BIT, 0644, true, false, true, (short) 1, 0, false,
        write, null);
    assertEquals(0, h);
    assertNotEquals(0, write.error);
    ErrorValue removed = new ErrorValue();
    assertNotEquals(0, fs.remove(client, target, false, false, removed, null));
  }
}
