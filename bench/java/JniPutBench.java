import com.tyrn.fs.jni.TyrnKeyValue;
import com.tyrn.fs.jni.TyrnPut;
import com.tyrn.fs.jni.TyrnTableTools;

/**
 * What a Java writer of a table does: puts of one family with four cells of 64 bytes, in the
 * serialised cell layout, handed over 1000 at a time and flushed at the end.
 */
final class JniPutBench {
  private JniPutBench() {}

  static final int BATCH = 1000;
  static final int BATCHES = 16;
  static TyrnPut[][] batches;

  static TyrnKeyValue cell(int q) {
    TyrnKeyValue kv = new TyrnKeyValue();
    kv.serializedKeyValue = new byte[2 + 64];
    kv.serializedKeyValue[0] = 'q';
    kv.serializedKeyValue[1] = (byte) ('0' + q);
    java.util.Arrays.fill(kv.serializedKeyValue, 2, 66, (byte) 'v');
    kv.columnOff = 0;
    kv.columnLen = 2;
    kv.valueOff = 2;
    kv.valueLen = 64;
    kv.timestamp = 1;
    kv.firstCell = true;
    kv.lastCell = true;
    return kv;
  }

  /** Makes the rows once; they are put again after each flush. */
  static void make(int family) {
    batches = new TyrnPut[BATCHES][BATCH];
    for (int b = 0; b < BATCHES; b++) {
      for (int i = 0; i < BATCH; i++) {
        TyrnPut p = new TyrnPut();
        p.key = String.format("%016x", (long) (b * BATCH + i) * 0x9E3779B97F4A7C15L).getBytes();
        p.type = 0;
        p.numFamilies = 1;
        p.families = new int[] {family};
        p.cellsPerFamily = new int[] {4};
        p.numCells = 4;
        p.keyvals = new TyrnKeyValue[] {cell(0), cell(1), cell(2), cell(3)};
        p.rowTotalBytes = 16 + 4 * (2 + 64 + 8);
        batches[b][i] = p;
      }
    }
  }

  /** Puts `rows` rows (a multiple of the batch) and flushes: 0 or the first error. */
  static int put(long client, long table, long rows) {
    int b = 0;
    for (long done = 0; done < rows; done += BATCH) {
      int err = TyrnTableTools.PutOrDeleteRPC(client, table, batches[b], false, false, false, null);
      if (err != 0)
        return err;
      if (++b == BATCHES) {
        if ((err = TyrnTableTools.FlushPuts(client, table)) != 0)
          return err;
        b = 0;
      }
    }
    return TyrnTableTools.FlushPuts(client, table);
  }
}
