// Per-thread memory areas: a store gives each thread at most one area of its
// own, created on demand and freed when the thread ends, when the thread
// asks, or when the store is destroyed. The process keeps one of these for
// the acting user of each thread.
//
// A thread reads its own area without locking, through the store's thread
// key. Every store's list of areas, and the list of all stores, are guarded
// by one process-wide mutex. The area destructor given to a store runs
// outside that mutex, on the thread that frees the area, and must not call
// into a ThreadLocalStore. A store may be destroyed only when no other thread
// with an area in it can still use it or end meanwhile.
#pragma once

#include <pthread.h>

namespace tyrn::fs {

class ThreadLocalStore {
 public:
  // Called with a thread's area just before the area is freed.
  using Destructor = void (*)(void* area);

  // `destr` may be null.
  explicit ThreadLocalStore(Destructor destr);
  ~ThreadLocalStore();
  ThreadLocalStore(const ThreadLocalStore&) = delete;
  ThreadLocalStore& operator=(const ThreadLocalStore&) = delete;

  // Gives the calling thread a new area of `size` zeroed bytes and returns
  // it, or null (and no area) when memory or the thread key fails. An area
  // the thread had in this store before is deleted first.
  void* createLocalStore(int size);
  // The calling thread's area, or null when it has none.
  void* getLocalStore() const;
  // Deletes the calling thread's area, if any.
  void deleteLocalStore();
  // Deletes the calling thread's areas in every store. Returns 0.
  static int deleteAllLocalStoreForThread();

  // Links of the intrusive lists behind the stores; circular, with the list
  // head as sentinel.
  struct Link {
    Link* prev;
    Link* next;
  };

 private:
  struct StoreLink : Link {
    ThreadLocalStore* store;
  };

  // The thread key's exit destructor.
  static void destroyLocalStore(void* mem);
  // Runs each area's store destructor and frees the area. The areas are off
  // every list, linked under `areas`; the caller holds no lock.
  static void FreeAreas(Link* areas);

  pthread_key_t thrdKey;
  Destructor thrdDestr;
  Link thrdQueue;  // every thread's area of this store
  StoreLink globalQueueEntry;
};

}  // namespace tyrn::fs
