#include "fs/client/fileclient/cc/jni/table/put_arena.h"

#include <mutex>
#include <new>

namespace tyrn::fs {

namespace {

// Arenas given back, for the next calls: a few, as calls of one writer come
// one after another and their puts are flushed behind them, and a call of
// many puts fills one for each thread that checks them.
class ArenaPool {
 public:
  PutArena* Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return n_ > 0 ? kept_[--n_] : nullptr;
  }
  bool Keep(PutArena* arena) {
    std::lock_guard<std::mutex> lock(mu_);
    if (n_ == kKept) return false;
    kept_[n_++] = arena;
    return true;
  }

 private:
  static constexpr int kKept = 8;
  std::mutex mu_;
  PutArena* kept_[kKept] = {};
  int n_ = 0;
};

// Never destroyed: flushers may give an arena back while the process exits.
ArenaPool& Pool() {
  static auto* pool = new ArenaPool;
  return *pool;
}

}  // namespace

PutArena* PutArena::Take() {
  PutArena* arena = Pool().Take();
  if (arena != nullptr) {
    arena->refs_.store(1, std::memory_order_relaxed);
    return arena;
  }
  return new (std::nothrow) PutArena;
}

void PutArena::Release(PutArena* arena) {
  if (arena->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  arena->Reset();
  if (!Pool().Keep(arena)) delete arena;
}

void PutArena::Reset() {
  large_.clear();
  if (blocks_.size() > kKeptBlocks) blocks_.resize(kKeptBlocks);
  nextBlock_ = 0;
  cur_ = nullptr;
  left_ = 0;
}

void* PutArena::Grow(size_t n) {
  if (n > kBlock / 4) {
    std::unique_ptr<char[]> own(new (std::nothrow) char[n]);
    if (own == nullptr) return nullptr;
    large_.push_back(std::move(own));
    return large_.back().get();
  }
  if (nextBlock_ == blocks_.size()) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
    if (block == nullptr) return nullptr;
    blocks_.push_back(std::move(block));
  }
  // A block starts aligned for any scalar.
  char* at = blocks_[nextBlock_++].get();
  cur_ = at + n;
  left_ = kBlock - n;
  return at;
}

}  // namespace tyrn::fs
