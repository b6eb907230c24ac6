package com.tyrn.security;

/** The system's user and group database; every failure throws SecurityException. */
public final class UnixUserGroupHelper {
  private UnixUserGroupHelper() {}

  public static native String getUsername(int uid);

  /** The name of the process's user, or its uid in decimal. */
  public static native String getLoggedinUsername();

  public static native int getUserId(String user);

  public static native String getGroupname(int gid);

  public static native int getGroupId(String group);

  /** The user's groups, the primary group first. */
  public static native int[] getGroups(String user);

  public static native void setUID(String user);
}
