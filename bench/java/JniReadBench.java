import com.tyrn.fs.jni.Page;
import com.tyrn.fs.jni.TyrnClient;

/** What a Java reader of a file does: reads of 1 MiB into 128 pages, one after the other. */
final class JniReadBench {
  private JniReadBench() {}

  static Page[] pages(int n) {
    Page[] pages = new Page[n];
    for (int i = 0; i < n; i++) {
      pages[i] = new Page();
      pages[i].allocateByteBuf(Page.SIZE, false, false);
    }
    return pages;
  }

  /** Reads `calls` times from `next` on, wrapping at `fileBytes`; the next offset, or -1. */
  static long read(long client, long file, Page[] pages, long next, long calls, long fileBytes) {
    final long callBytes = (long) pages.length * Page.SIZE;
    for (long c = 0; c < calls; c++) {
      long first = next / Page.SIZE;
      for (int i = 0; i < pages.length; i++) {
        pages[i].pageId = first + i;
        pages[i].validStart = 0;
        pages[i].validLen = Page.SIZE;
      }
      int got = TyrnClient.readRPC(
          client, file, pages, next + callBytes, null, null, null, null, null, null);
      if (got != callBytes)
        return -1;
      next = (next + callBytes) % fileBytes;
    }
    return next;
  }
}
