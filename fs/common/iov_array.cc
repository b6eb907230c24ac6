#include "fs/common/iov_array.h"

#include <algorithm>

namespace tyrn::fs {

IovArray::~IovArray() {
  Clear();
  if (iovs_ != inlineIovs_) delete[] iovs_;
}

void IovArray::AddIov(int len) {
  if (niovs_ == nallocIovs_) {
    auto* grown = new iovec[nallocIovs_ + kGrowth];
    std::copy(iovs_, iovs_ + niovs_, grown);
    if (iovs_ != inlineIovs_) delete[] iovs_;
    iovs_ = grown;
    nallocIovs_ += kGrowth;
  }
  iovs_[niovs_] = iovec{new char[len], static_cast<size_t>(len)};
  niovs_++;
}

void IovArray::Clear() {
  for (int i = 0; i < niovs_; i++) {
    delete[] static_cast<char*>(iovs_[i].iov_base);
    iovs_[i] = iovec{};
  }
  niovs_ = 0;
}

std::unique_ptr<char[]> IovArray::TakeBuffer(int i) {
  std::unique_ptr<char[]> buffer(static_cast<char*>(iovs_[i].iov_base));
  iovs_[i] = iovec{};
  return buffer;
}

}  // namespace tyrn::fs
