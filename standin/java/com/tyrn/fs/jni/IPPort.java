package com.tyrn.fs.jni;

/** A server's IPv4 addresses (host order) and port. */
public class IPPort {
  public int[] ips;
  public int port;

  public IPPort() {}
}
