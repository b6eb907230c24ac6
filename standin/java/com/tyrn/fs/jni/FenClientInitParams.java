package com.tyrn.fs.jni;

/** The start-up parameters of the process, read by the first client opened. */
public class FenClientInitParams {
  public String allTrace;
  public boolean aggregateWrites = true;
  public int dbPutBufSize;
  public int dbPutThresholdMB;
  public int dbPutThresholdSec;
  public boolean disableLocalIO;
  public int memPoolSize = 2560;
  public int numWriters = 8;
  public int tabletLruLimitKB;
  public boolean readBuffering = true;
  public boolean hardMount = true;
  public boolean setSeperateAuditPath;
  public int rpcTimeout;
  public int connectTimeout;
  public int slowOpsThreshold;
  public int spoofedGid;
  public String spoofedGroup = "root";
  public int spoofedUid;
  public String spoofedUser = "root";
  public int blQueueSizeMB;
  public int blFlags;
  public int numThreadPoolThreads = 10;
  public int maxThreadPoolQueueSize = 10000;
  public int maxThreadPoolBatchSize = 128;
  public int highPriThreadPoolThreads = 2;
  public boolean idleFlusherEnabled = true;
  public int idleFlusherTimeout = 3;
  public boolean resolveUserAtServer;
  public boolean flushUnaligned;
  public boolean bindRetries;
}
