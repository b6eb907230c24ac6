package com.tyrn.fs.jni;

/** A call received through RpcNative.waitForRequest; every field is set by it. */
public class RpcCallContext {
  public long binding;
  public long context;
  public long peerIpPort;
  public int programId;
  public int procedureId;
  public int bindingEpoch;
  public boolean allowsImpersonation;
  public boolean isCrossClusterCall;
  /** The caller's serialized credentials, or null when the call carried none. */
  public byte[] credsArray;
  public boolean isLocal;
}
