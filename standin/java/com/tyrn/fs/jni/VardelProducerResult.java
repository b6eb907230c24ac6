package com.tyrn.fs.jni;

/** The Java context of one sent record, handed back unchanged with its completion. */
public class VardelProducerResult {
  public final int index;

  public VardelProducerResult(int index) {
    this.index = index;
  }
}
