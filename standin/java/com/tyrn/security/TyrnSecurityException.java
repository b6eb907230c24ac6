package com.tyrn.security;

import java.io.IOException;

/** A call failed for want of a usable ticket. */
public class TyrnSecurityException extends IOException {
  private static final long serialVersionUID = 1L;

  public TyrnSecurityException(String message) {
    super(message);
  }
}
