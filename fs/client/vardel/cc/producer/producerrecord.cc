#include "fs/client/vardel/cc/producer/producerrecord.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/held_memory.h"
#include "fs/common/mutex.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

BatchOutcome OutcomeOfBatch(const PutResponse* reply, int i, int err) {
  if (err != 0) return {err, -1};
  if (reply == nullptr) return {0, -1};
  if (i >= reply->row_status_size() || i >= reply->vardelseqnum_size()) return {EIO, -1};
  if (reply->row_status(i) != 0) return {reply->row_status(i), -1};
  return {0, reply->vardelseqnum(i)};
}

namespace {

constexpr size_t kCacheLine = 64;

}  // namespace

void PrefetchRecordsForCallbacks(ProducerRecordBatch* first, int numBatches) {
  // Cursors walked side by side, so that the misses of several chains
  // overlap; a put has a few dozen batches at most as a rule.
  constexpr int kChains = 32;
  const RecordCallbackCtx* at[kChains];
  ProducerRecordBatch* b = first;
  for (int done = 0; done < numBatches && b != nullptr;) {
    int n = 0;
    for (; n < kChains && done < numBatches && b != nullptr; n++, done++, b = b->next_) {
      at[n] = b->records_;
    }
    for (bool more = true; more;) {
      more = false;
      for (int i = 0; i < n; i++) {
        const RecordCallbackCtx* c = at[i];
        if (c == nullptr) continue;
        // The callbacks write each record's claim and state.
        const auto* rec = reinterpret_cast<const char*>(c->record_);
        __builtin_prefetch(rec, 1);
        __builtin_prefetch(rec + kCacheLine, 1);
        at[i] = c->next_;
        more = true;
      }
    }
  }
}

ProducerRecordCommon::~ProducerRecordCommon() {
  if (claim_.myPool_ != nullptr) claim_.myPool_->ReleaseClaim(&claim_);
}

namespace {

// At most this many destroyed records wait for reuse; more go back to the
// heap.
constexpr size_t kMaxFreeRecords = 32768;
// A record is reused only once this many destroyed after it wait too, so
// that a handle kept past its destroy call names no new record until that
// many more have come and gone.
constexpr size_t kHeldBackRecords = 1024;

struct FreeRecord {
  FreeRecord* next;
};
static_assert(sizeof(FreeRecord) <= sizeof(ProducerRecordC));

// While a record waits, only its link may be touched: a sanitizer build
// reports any other use of a destroyed record.
void MarkWaiting(void* memory) {
  MarkUnusable(static_cast<char*>(memory) + sizeof(FreeRecord),
               sizeof(ProducerRecordC) - sizeof(FreeRecord));
}

// Callbacks give records back on write-queue threads while a sender takes
// them: giving back is a lock-free push onto `returned_`, and takers, under
// their own mutex, take the whole returned stack at once when their list is
// empty, oldest first. Nothing pops the shared stack one by one, so a
// record cannot come back under a taker's feet. Every record on either list
// was given back after the ones before it on `taken_`, so the head of
// `taken_` is the oldest that waits.
class FreeRecords {
 public:
  void* Take() EXCLUDES(takeMu_) {
    if (count_.load(std::memory_order_relaxed) <= kHeldBackRecords) return nullptr;
    MutexLock l(&takeMu_);
    if (taken_ == nullptr)
      taken_ = Reversed(returned_.exchange(nullptr, std::memory_order_acquire));
    FreeRecord* r = taken_;
    if (r == nullptr) return nullptr;
    taken_ = r->next;
    count_.fetch_sub(1, std::memory_order_relaxed);
    MarkUsable(r, sizeof(ProducerRecordC));
    return r;
  }
  // False when the list is full.
  bool Keep(void* memory) {
    if (count_.fetch_add(1, std::memory_order_relaxed) >= kMaxFreeRecords) {
      count_.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    MarkWaiting(memory);
    auto* r = static_cast<FreeRecord*>(memory);
    r->next = returned_.load(std::memory_order_relaxed);
    while (!returned_.compare_exchange_weak(r->next, r, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
    return true;
  }

 private:
  static FreeRecord* Reversed(FreeRecord* r) {
    FreeRecord* out = nullptr;
    while (r != nullptr) {
      FreeRecord* next = r->next;
      r->next = out;
      out = r;
      r = next;
    }
    return out;
  }

  Mutex takeMu_;
  FreeRecord* taken_ GUARDED_BY(takeMu_) = nullptr;
  std::atomic<FreeRecord*> returned_{nullptr};
  // Records on both lists; may pass the limit by the racing Keeps for a
  // moment.
  std::atomic<size_t> count_{0};
};

FreeRecords& Free() {
  static FreeRecords* f = new FreeRecords;  // threads use it until the process ends
  return *f;
}

}  // namespace

ProducerRecordC* MakeProducerRecordC(VardelTopicFeed* feed, const uint8_t* key, uint32_t keySz,
                                     const uint8_t* value, uint32_t valueSz) {
  void* memory = Free().Take();
  if (memory == nullptr) memory = ::operator new(sizeof(ProducerRecordC));
  return new (memory) ProducerRecordC(feed, key, keySz, value, valueSz);
}

void DestroyProducerRecordC(ProducerRecordC* record) {
  record->~ProducerRecordC();
  // A handle used after its destroy finds no magic, whatever the
  // destructor's stores became.
  std::memset(static_cast<void*>(record), 0, sizeof(ProducerRecordC));
  if (!Free().Keep(record)) ::operator delete(record);
}

StringRef ProducerRecordC::topicFullName() { return feed_->normalizedTopicFullName_; }

int ProducerRecordC::topicFeedID() { return feed_->topicFeedID_; }

void ProducerRecordC::DoCallbacks(PutResponse* reply, ProducerRecordBatch* first, int numBatches,
                                  int partition, int err, JNIEnv* /*env*/) {
  PrefetchRecordsForCallbacks(first, numBatches);
  ProducerRecordBatch* b = first;
  for (int i = 0; i < numBatches && b != nullptr; i++, b = b->next_) {
    BatchOutcome o = OutcomeOfBatch(reply, i, err);
    for (RecordCallbackCtx* c = b->records_; c != nullptr;) {
      // Read everything first: the callback may destroy or resend the
      // record, whose context this is.
      RecordCallbackCtx* next = c->next_;
      void* ctx = c->ctx_;
      ProducerCallback cb = c->cb_;
      auto* rec = static_cast<ProducerRecordC*>(c->record_);
      rec->claim_ = BufferPoolClaim();
      rec->inUse_ = false;
      if (cb != nullptr) cb(o.err, rec, partition, o.offset, ctx);
      if (o.err == 0) o.offset++;
      c = next;
    }
  }
}

}  // namespace tyrn::fs
