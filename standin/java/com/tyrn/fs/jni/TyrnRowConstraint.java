package com.tyrn.fs.jni;

/** What a read returns: families (each with its columns, none for all), versions, time range. */
public class TyrnRowConstraint {
  public int[] families;
  public int[] columnsPerFamily;
  public byte[][] columns;
  public int numFamilies;
  public int numColumns;
  public int maxVersions = 1;
  public long minStamp = Long.MIN_VALUE + 1;
  public long maxStamp = Long.MAX_VALUE;
  public boolean getDeletes;
  public boolean idOnlyProjection;
  public boolean readAllCfs;
}
