// The slots through which the table layer hangs its state on the file
// client's objects without the file client knowing its types. An inode and a
// client each have one slot; the file client calls these at the points where
// table state must be flushed or forgotten.
#pragma once

namespace tyrn::fs {

class FenClient;

// Table state of one inode: schema, tablet map and put buffers. Destroyed
// outside the inode table's lock when the inode leaves the table
// unreferenced: at its last release, its invalidation or its recycling.
class InodeExtension {
 public:
  virtual ~InodeExtension() = default;
  // Starts the flush of every put buffer and waits until none is pending;
  // returns and clears the sticky background-flush error.
  virtual int Flush(FenClient* client) = 0;
  // Forgets what was cached for the table: the inode left the table while
  // still referenced (a forced invalidation). Called under the inode table's
  // lock: must not call back into the table.
  virtual void Reset() = 0;
};

// Table state of one client: its put-buffer list and their flusher thread.
// Destroyed by the client's destructor after its own threads have ended.
class ClientExtension {
 public:
  virtual ~ClientExtension() = default;
  // Flushes every put buffer of the client that is due.
  virtual int Flush(FenClient* client) = 0;
  // Stops the client's table threads; called once the client's
  // closeInProgress is set, before its caches go.
  virtual void Reset() = 0;
};

}  // namespace tyrn::fs
