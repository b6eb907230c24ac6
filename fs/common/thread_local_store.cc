#include "fs/common/thread_local_store.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "fs/common/check.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

namespace {

using Link = ThreadLocalStore::Link;

// The head of one thread's area; the user's bytes follow it.
struct alignas(std::max_align_t) thrdMemPrefix {
  Link gblMemQueue;  // first, so that a link is its prefix
  ThreadLocalStore* ownerObject;
};

struct Registry {
  Mutex gblThrdLock;
  Link globalQueue GUARDED_BY(gblThrdLock) = {&globalQueue, &globalQueue};
};

// Never destroyed: threads may end, and free their areas, during exit.
Registry& TheRegistry() {
  static auto* registry = new Registry;
  return *registry;
}

void InitList(Link* head) { head->prev = head->next = head; }

void Append(Link* head, Link* link) {
  link->prev = head->prev;
  link->next = head;
  head->prev->next = link;
  head->prev = link;
}

void Unlink(Link* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->prev = link->next = link;
}

thrdMemPrefix* PrefixOf(Link* link) { return reinterpret_cast<thrdMemPrefix*>(link); }
void* UserBytes(thrdMemPrefix* prefix) { return prefix + 1; }

}  // namespace

ThreadLocalStore::ThreadLocalStore(Destructor destr) : thrdDestr(destr) {
  int rc = pthread_key_create(&thrdKey, &ThreadLocalStore::destroyLocalStore);
  TYRN_CHECK(rc == 0);
  InitList(&thrdQueue);
  globalQueueEntry.store = this;
  Registry& r = TheRegistry();
  MutexLock l(&r.gblThrdLock);
  Append(&r.globalQueue, &globalQueueEntry);
}

ThreadLocalStore::~ThreadLocalStore() {
  Link areas;
  InitList(&areas);
  {
    Registry& r = TheRegistry();
    MutexLock l(&r.gblThrdLock);
    Unlink(&globalQueueEntry);
    if (thrdQueue.next != &thrdQueue) {
      // Move the whole list of areas under the local head.
      areas.next = thrdQueue.next;
      areas.prev = thrdQueue.prev;
      areas.next->prev = &areas;
      areas.prev->next = &areas;
      InitList(&thrdQueue);
    }
  }
  pthread_setspecific(thrdKey, nullptr);
  FreeAreas(&areas);
  pthread_key_delete(thrdKey);
}

void* ThreadLocalStore::createLocalStore(int size) {
  if (size < 0) return nullptr;
  deleteLocalStore();
  void* mem = std::calloc(1, sizeof(thrdMemPrefix) + static_cast<size_t>(size));
  if (mem == nullptr) return nullptr;
  auto* prefix = new (mem) thrdMemPrefix{{nullptr, nullptr}, this};
  if (pthread_setspecific(thrdKey, prefix) != 0) {
    std::free(mem);
    return nullptr;
  }
  Registry& r = TheRegistry();
  MutexLock l(&r.gblThrdLock);
  Append(&thrdQueue, &prefix->gblMemQueue);
  return UserBytes(prefix);
}

void* ThreadLocalStore::getLocalStore() const {
  auto* prefix = static_cast<thrdMemPrefix*>(pthread_getspecific(thrdKey));
  return prefix != nullptr ? UserBytes(prefix) : nullptr;
}

void ThreadLocalStore::deleteLocalStore() {
  void* mem = pthread_getspecific(thrdKey);
  if (mem == nullptr) return;
  pthread_setspecific(thrdKey, nullptr);
  destroyLocalStore(mem);
}

void ThreadLocalStore::destroyLocalStore(void* mem) {
  auto* prefix = static_cast<thrdMemPrefix*>(mem);
  ThreadLocalStore* store = prefix->ownerObject;
  {
    Registry& r = TheRegistry();
    MutexLock l(&r.gblThrdLock);
    Unlink(&prefix->gblMemQueue);
  }
  if (store->thrdDestr != nullptr) store->thrdDestr(UserBytes(prefix));
  std::free(prefix);
}

void ThreadLocalStore::FreeAreas(Link* areas) {
  for (Link* link = areas->next; link != areas;) {
    Link* next = link->next;
    thrdMemPrefix* prefix = PrefixOf(link);
    Destructor destr = prefix->ownerObject->thrdDestr;
    if (destr != nullptr) destr(UserBytes(prefix));
    std::free(prefix);
    link = next;
  }
}

int ThreadLocalStore::deleteAllLocalStoreForThread() {
  Link areas;
  InitList(&areas);
  {
    Registry& r = TheRegistry();
    MutexLock l(&r.gblThrdLock);
    for (Link* s = r.globalQueue.next; s != &r.globalQueue; s = s->next) {
      ThreadLocalStore* store = static_cast<StoreLink*>(s)->store;
      auto* prefix = static_cast<thrdMemPrefix*>(pthread_getspecific(store->thrdKey));
      if (prefix == nullptr) continue;
      pthread_setspecific(store->thrdKey, nullptr);
      Unlink(&prefix->gblMemQueue);
      Append(&areas, &prefix->gblMemQueue);
    }
  }
  FreeAreas(&areas);
  return 0;
}

}  // namespace tyrn::fs
