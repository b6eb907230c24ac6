package com.tyrn.fs.jni;

import java.nio.ByteBuffer;

/**
 * One row for a bulk load, already encoded per column family: the first nFamilies entries of
 * familyIdList and recordList name each family and hold its encoded bytes. A heap buffer gives
 * its bytes from position to limit, a direct buffer its whole capacity; a null record deletes its
 * family whole.
 */
public class TyrnEncodedPut {
  public byte[] key;
  public int[] familyIdList;
  public ByteBuffer[] recordList;
  public int nFamilies;
}
