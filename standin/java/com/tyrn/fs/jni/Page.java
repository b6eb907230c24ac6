package com.tyrn.fs.jni;

import java.nio.ByteBuffer;

/**
 * 8192 bytes of a file in native memory, reached through bbuf. The page covers the file bytes
 * from pageId * 8192 on and holds validLen of them from validStart.
 */
public class Page {
  public static final int SIZE = 8192;

  public ByteBuffer bbuf;
  public long pageId;
  public int validStart;
  public int validLen;
  public boolean isCompressed;

  /** Gives the page native memory; true when it came from the shared pool. */
  public native boolean allocateByteBuf(int size, boolean inShm, boolean allocateForRA);

  /** Takes the memory back; inShm and allocatedForRA as allocateByteBuf was asked and said. */
  public native int releaseMemory(ByteBuffer bbuf, boolean inShm, boolean allocatedForRA);

  /** Not provided: an error code. */
  public native int decompress();
}
