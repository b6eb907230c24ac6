#include "fs/client/vardel/cc/producer/producerjava.h"

#include <atomic>

namespace tyrn::fs {

namespace {

std::atomic<ProducerJava*> gProducerJava{nullptr};

}  // namespace

void SetProducerJava(ProducerJava* java) { gProducerJava.store(java, std::memory_order_release); }

ProducerJava* GetProducerJava() { return gProducerJava.load(std::memory_order_acquire); }

}  // namespace tyrn::fs
