package com.tyrn.fs.jni;

import com.tyrn.security.TyrnSecurityException;

/**
 * The RPC engine of libTyrnClient.so. Bindings and call contexts are handles that the engine
 * hands out and takes back unchanged. Addresses are IPv4 in host order; ports, program and
 * procedure numbers use their low 16 bits. The library must be loaded first.
 */
public final class RpcNative {
  private RpcNative() {}

  /** Starts the engine on port (0: any); the listen port, or a negative error. */
  public static native int init(int port, String clusterName);

  /** As init, also serving programIds to waitForRequest. */
  public static native int initAndExport(int port, String clusterName, int[] programIds);

  /** Serves programId to waitForRequest; 0 or a negative error. */
  public static native int registerProgramId(int programId);

  public static native long createBindingFor(int ipaddr, int port, String clusterName, int keyType);

  /** 0 when ipaddrs is empty. */
  public static native long createBindingForIps(
      int[] ipaddrs, int port, String clusterName, int keyType);

  /** As createBindingForIps, advertising srcPort as this side's port. */
  public static native long createBindingForIpsWithSrcPort(
      int[] ipaddrs, int port, int srcPort, String clusterName, int keyType);

  /** The lowest peer address in bits 32-63 and the port in bits 0-15. */
  public static native long getIpPortFromBinding(long binding);

  /** The reply, or null when the call failed or the reply is empty. */
  public static native byte[] sendRequest(
      long binding, int programId, int procedureId, byte[] request)
      throws TyrnSecurityException;

  /**
   * Blocks until a call of a served program arrives and describes it in callContext; the
   * request, or null when callContext lacks a field (no call is then taken).
   */
  public static native byte[] waitForRequest(Object callContext);

  public static native void sendReply(long binding, long context, byte[] reply);

  public static native int rejectCall(long binding, long context);

  public static native int closeBinding(long binding);

  public static native void doNotTimeout(long binding);

  public static native void setAllowImpersonation(long binding);
}
