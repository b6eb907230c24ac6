import com.tyrn.fs.jni.TyrnGet;
import com.tyrn.fs.jni.TyrnResult;
import com.tyrn.fs.jni.TyrnRowConstraint;
import com.tyrn.fs.jni.TyrnTableTools;

/** What a Java reader of a table does: gets of 100 rows a call, their memory freed after each. */
final class JniGetBench {
  private JniGetBench() {}

  static final int BATCH = 100;
  static TyrnGet[][] batches;

  static void make(byte[][] keys) {
    batches = new TyrnGet[keys.length / BATCH][BATCH];
    for (int i = 0; i < keys.length; i++) {
      TyrnGet g = new TyrnGet();
      g.key = keys[i];
      g.rowConstraint = new TyrnRowConstraint();
      g.result = new TyrnResult();
      batches[i / BATCH][i % BATCH] = g;
    }
  }

  /** Reads `calls` batches: the rows read, or -1. */
  static long get(long client, long table, long calls) {
    long rows = 0;
    for (long c = 0; c < calls; c++) {
      TyrnGet[] batch = batches[(int) (c % batches.length)];
      int err = TyrnTableTools.GetRPC(client, table, batch, false, null);
      if (err != 0)
        return -1000 + err;
      for (TyrnGet g : batch)
        if (g.result.bufSize > 0)
          rows++;
      TyrnTableTools.FreeArena(client, table, batch[0].arenaAddr);
    }
    return rows;
  }
}
