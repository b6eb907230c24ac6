package com.tyrn.fs.jni;

/** Where a gateway came from. */
public class GatewaySource {
  public int source;

  public GatewaySource() {}
}
