// The row data of one request sealed for a wire-secure table: once per
// call, on the first try that has a binding, under that binding's session
// key (else a fresh random key), into 8192-byte pages of the registered
// page pool, which every later try resends. The request records the sealed
// length and the key through `stamp`.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tyrn::fs {

class RpcBinding;
struct RpcExchange;

struct SealedPages {
  SealedPages() = default;
  SealedPages(const SealedPages&) = delete;
  SealedPages& operator=(const SealedPages&) = delete;
  // Returns the pages to the pool.
  ~SealedPages();

  // The data in the clear.
  std::span<iovec> plain;
  // Names the request in the DEBUG trace of the seal ("DBPutRPC").
  const char* traceName = "";
  // Records the sealed length and the key's bytes in the request.
  void (*stamp)(void* request, uint32_t sealedLen, const std::string& key) = nullptr;
  void* request = nullptr;

  std::vector<iovec> pages;
  bool done = false;
};

// A BindingStep (arg: a SealedPages): seals on the first call and points the
// exchange's request data at the pages. 0, or EIO (nothing sent) when the
// data cannot be sealed.
int SealOnFirstBinding(RpcExchange* x, RpcBinding* binding, void* arg);

}  // namespace tyrn::fs
