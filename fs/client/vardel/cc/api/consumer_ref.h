// A consumer referenced for the length of one front-end call, so that a
// close running meanwhile frees nothing under the call.
#pragma once

#include "fs/client/vardel/cc/listener/listener.h"

namespace tyrn::fs {

class ConsumerRef {
 public:
  explicit ConsumerRef(ListenerImpl* c) : c_(c) {
    if (c_ != nullptr) c_->Ref();
  }
  // Takes over a reference that the caller already took.
  struct Adopt {};
  ConsumerRef(ListenerImpl* c, Adopt) : c_(c) {}
  ~ConsumerRef() {
    if (c_ != nullptr) c_->Unref();
  }
  ConsumerRef(const ConsumerRef&) = delete;
  ConsumerRef& operator=(const ConsumerRef&) = delete;

  explicit operator bool() const { return c_ != nullptr; }
  ListenerImpl* operator->() const { return c_; }
  ListenerImpl* get() const { return c_; }

 private:
  ListenerImpl* c_;
};

}  // namespace tyrn::fs
