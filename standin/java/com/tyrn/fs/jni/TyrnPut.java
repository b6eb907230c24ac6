package com.tyrn.fs.jni;

import java.nio.ByteBuffer;

/**
 * One row mutation: its key, its cells family after family (keyvals, counted by cellsPerFamily),
 * or on a JSON table one encoded buffer per family, and its kind. A put of a kind with a
 * completion hears done() once per flush, on the first put of the flush's chain (next links the
 * others), after status is written.
 */
public class TyrnPut {
  public byte[] key;
  public int[] families;
  public int[] cellsPerFamily;
  public int numFamilies;
  public int numCells;
  public long rowTotalBytes;
  public byte type;
  public long rowTimeStamp = Long.MAX_VALUE;
  public int status;
  public TyrnPut next;
  public byte[] tableUuid;
  public boolean isEncoded;
  public ByteBuffer[] encBuffers;
  public int[] encPositions;
  public int[] encLimits;
  public TyrnKeyValue[] keyvals;

  /** Called by the library when the flush that carried this chain of puts is done. */
  public void done() {}
}
