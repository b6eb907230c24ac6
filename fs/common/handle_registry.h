// The live handles of one C interface, each with its kind, keyed by the
// address that the program holds. An entry point looks a handle up here
// before it reads anything of it, so that a handle destroyed already, one
// of another kind, or a pointer that was never a handle is refused without
// being followed. A registry is made once and never destroyed: the handles
// a program still holds at exit stay reachable, so that exit is quiet.
// Thread-safe; a lookup takes no lock, and changes to different handles
// rarely share one.
#pragma once

#include <cstdint>

namespace tyrn::fs {

class HandleRegistry {
 public:
  HandleRegistry();
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // Makes `handle` live as a handle of `kind` (not 0).
  void Add(const void* handle, int32_t kind);
  // Whether `handle` is live and of `kind`.
  bool IsLive(const void* handle, int32_t kind);
  // Ends a live handle of `kind`: false, with nothing changed, when
  // `handle` is none. Of two calls that race to end one handle, one wins.
  bool End(const void* handle, int32_t kind);
  // Ends `handle` whatever its kind, when it is live; for an object that
  // goes away.
  void Forget(const void* handle);

 private:
  struct Shard;
  Shard* shards_;  // kAddressShards, never freed
};

}  // namespace tyrn::fs
