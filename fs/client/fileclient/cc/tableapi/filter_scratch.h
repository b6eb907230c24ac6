// Scratch space for building a kind's body: the body, its submessages and
// its strings come from a block on the stack, freed at once when the
// scratch goes. Only the serialised bytes outlive it.
#pragma once

#include <google/protobuf/arena.h>

#include <cstddef>

namespace tyrn::fs {

class BodyScratch {
 public:
  BodyScratch() : arena_(block_, sizeof block_) {}
  BodyScratch(const BodyScratch&) = delete;
  BodyScratch& operator=(const BodyScratch&) = delete;

  template <class Message>
  Message& make() {
    return *google::protobuf::Arena::CreateMessage<Message>(&arena_);
  }

 private:
  // Enough for the bodies of ordinary calls; larger ones go on to the heap.
  static constexpr size_t kBlockBytes = 1024;
  alignas(16) char block_[kBlockBytes];
  google::protobuf::Arena arena_;
};

}  // namespace tyrn::fs
