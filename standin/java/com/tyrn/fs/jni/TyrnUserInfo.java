package com.tyrn.fs.jni;

/** The user a native acts as. */
public class TyrnUserInfo {
  public String userName;
  private int uid;
  private int[] gids;
  private boolean impersonated;

  public TyrnUserInfo(String userName, int uid, int[] gids, boolean impersonated) {
    this.userName = userName;
    this.uid = uid;
    this.gids = gids;
    this.impersonated = impersonated;
  }

  public void SetUserID(int uid) {
    this.uid = uid;
  }

  public int GetUserID() {
    return uid;
  }

  public void SetGroupIDList(int[] gids) {
    this.gids = gids;
  }

  public int[] GetGroupIDList() {
    return gids;
  }

  public boolean IsImpersonatedUser() {
    return impersonated;
  }
}
