package com.tyrn.fs.jni;

/**
 * One cell of a put: either a serialised key-value array with the qualifier and value at their
 * offsets, or separate qualifier and value arrays. A column's versions come as consecutive cells,
 * the first with firstCell and the last with lastCell.
 */
public class TyrnKeyValue {
  public byte[] serializedKeyValue;
  public int columnOff;
  public int columnLen;
  public int valueOff;
  public int valueLen;
  public byte[] qualifier;
  public byte[] value;
  public long timestamp = Long.MAX_VALUE;
  public boolean firstCell;
  public boolean lastCell;
  public boolean deleteColumn;
}
