package com.tyrn.fs.jni;

import java.nio.ByteBuffer;

/**
 * One row read: its bytes (in bufBytes, or on a JSON table in bbuf over the library's memory),
 * the key's length at their start, and each family's id and offset.
 */
public class TyrnResult {
  public byte[] bufBytes;
  public ByteBuffer bbuf;
  public int bufSize;
  public int keyLength;
  public int[] familyOffsets;
  public int[] cfIds;
  public boolean isDelete;
}
