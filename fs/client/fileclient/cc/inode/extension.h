// The slots through which the table layer hangs its state on the file
// client's objects without the file client knowing its types. An inode and a
// client each have one slot; the file client calls these at the points where
// table state must be flushed or forgotten.
#pragma once

#include <atomic>
#include <memory>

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

// One slot holding an extension: filled once, read by any thread without a
// lock. Its holder serialises the writes (install and take) under a lock of
// its own; a reader must keep the holder alive and unrecycled (a reference)
// for as long as it uses what it read.
template <class E>
class ExtensionSlot {
 public:
  E* get() const { return view_.load(std::memory_order_acquire); }
  // Installs `*ext` unless the slot is filled, and returns the slot's
  // object. A refused `*ext` stays with the caller, to be destroyed outside
  // the holder's lock.
  E* InstallIfAbsent(std::unique_ptr<E>* ext) {
    if (owned_ == nullptr) {
      owned_ = std::move(*ext);
      view_.store(owned_.get(), std::memory_order_release);
    }
    return owned_.get();
  }
  // Empties the slot; the caller destroys what it returns.
  std::unique_ptr<E> Take() {
    view_.store(nullptr, std::memory_order_release);
    return std::move(owned_);
  }

 private:
  std::unique_ptr<E> owned_;
  std::atomic<E*> view_{nullptr};
};

}  // namespace tyrn::fs
