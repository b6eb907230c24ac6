// A small chained hash table with a fixed number of buckets, caller-supplied
// hash and equality functions, and an optional arena for its memory.
//
// It never grows, never copies what a key points to and does not look for
// duplicates: an insert of a key already present shadows the older entry
// until the newer one is removed. Its users size it for their load, own their
// keys and values, and do their own locking. A stored value equal to V{}
// (a null pointer) reads the same as absence.
//
// With an arena, the bucket array and the entries come from it and are never
// freed by the table (nor are their keys and values destroyed); the arena
// must outlive the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "fs/common/arena.h"

namespace tyrn::fs {

template <class K, class V, class HashFn = size_t (*)(K), class EqFn = bool (*)(K, K)>
class HashTable {
  struct Entry {
    K key_;
    Entry* next_;
    V value_;
  };

 public:
  // A table of no buckets would divide by zero; it gets one.
  HashTable(uint32_t numBuckets, HashFn hash, EqFn equal, Arena* arena = nullptr)
      : numBuckets_(numBuckets == 0 ? 1 : numBuckets), Fptr_(hash), Cptr_(equal), arena_(arena) {
    if (arena_ != nullptr) {
      void* mem = arena_->AllocateAligned(sizeof(Entry*) * numBuckets_);
      table_ = static_cast<Entry**>(mem);
      for (uint32_t i = 0; i < numBuckets_; i++) table_[i] = nullptr;
    } else {
      table_ = new Entry*[numBuckets_]();
    }
  }

  ~HashTable() {
    if (arena_ != nullptr) return;
    for (uint32_t i = 0; i < numBuckets_; i++) {
      for (Entry* e = table_[i]; e != nullptr;) {
        Entry* next = e->next_;
        delete e;
        e = next;
      }
    }
    delete[] table_;
  }

  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  uint32_t numBuckets() const { return numBuckets_; }
  uint32_t size() const { return numElements_; }

  // The bucket of `key`.
  uint32_t Hash(const K& key) const {
    return static_cast<uint32_t>(static_cast<uint64_t>(Fptr_(key)) % numBuckets_);
  }

  // Adds an entry at the head of its bucket's chain.
  void Insert(const K& key, const V& value) {
    Entry** head = &table_[Hash(key)];
    Entry* e;
    if (arena_ != nullptr) {
      static_assert(alignof(Entry) <= 8, "arena memory is aligned to 8");
      e = new (arena_->AllocateAligned(sizeof(Entry))) Entry{key, *head, value};
    } else {
      e = new Entry{key, *head, value};
    }
    *head = e;
    numElements_++;
  }

  // The value of the newest entry with an equal key, or V{}.
  V Lookup(const K& key) const { return LookupWithHash(key, Hash(key)); }

  // Lookup for a caller that has the bucket from Hash(key) already.
  V LookupWithHash(const K& key, uint32_t bucket) const {
    for (Entry* e = table_[bucket]; e != nullptr; e = e->next_) {
      if (Cptr_(e->key_, key)) return e->value_;
    }
    return V{};
  }

  // Removes the newest entry with an equal key; an absent key changes
  // nothing.
  void Remove(const K& key) {
    for (Entry** link = &table_[Hash(key)]; *link != nullptr; link = &(*link)->next_) {
      Entry* e = *link;
      if (!Cptr_(e->key_, key)) continue;
      *link = e->next_;
      numElements_--;
      if (arena_ == nullptr) delete e;
      return;
    }
  }

  // Walks every entry, bucket by bucket and each chain from its head. The
  // caller may remove the current entry before Next(), but no other.
  class Iterator {
   public:
    Iterator() = default;
    explicit Iterator(const HashTable* table) { Init(table); }

    void Init(const HashTable* table) {
      table_ = table;
      bucket_ = -1;
      current_ = nullptr;
      next_ = nullptr;
      Next();
    }
    bool IsValid() const { return current_ != nullptr; }
    const K& Key() const { return current_->key_; }
    const V& Value() const { return current_->value_; }

    void Next() {
      current_ = next_;
      while (current_ == nullptr && bucket_ + 1 < static_cast<int64_t>(table_->numBuckets_)) {
        bucket_++;
        current_ = table_->table_[bucket_];
      }
      // Taken now, so that removing the current entry leaves the walk intact.
      next_ = current_ != nullptr ? current_->next_ : nullptr;
    }

   private:
    const HashTable* table_ = nullptr;
    int64_t bucket_ = -1;
    Entry* current_ = nullptr;
    Entry* next_ = nullptr;
  };

 private:
  const uint32_t numBuckets_;
  uint32_t numElements_ = 0;
  Entry** table_;
  HashFn Fptr_;
  EqFn Cptr_;
  Arena* arena_;
};

}  // namespace tyrn::fs
