// How the C interface turns its opaque handles back into objects: a handle
// is the address of the object's VardelMagic base, and its magic tells
// the kinds apart (0 once destroyed).
#pragma once

#include <cstdint>
#include <cstdio>

#include "fs/client/vardel/cc/vardel_magic.h"

namespace tyrn::fs {

inline void* ToHandle(VardelMagic* object) { return object; }

// The object behind `handle` when it carries `magic`, else null.
template <typename T>
T* FromHandle(void* handle, int32_t magic) {
  auto* base = static_cast<VardelMagic*>(handle);
  return base->magic_ == magic ? static_cast<T*>(base) : nullptr;
}

// Writes one refusal line to standard error; returns EINVAL (22).
int RefuseArgument(const char* line);

// Deletes the object behind `handle`, or refuses a null handle or one of
// another kind with its line.
template <typename T>
int DestroyHandle(void* handle, int32_t magic, const char* nullLine, const char* invalidLine) {
  if (handle == nullptr) return RefuseArgument(nullLine);
  T* object = FromHandle<T>(handle, magic);
  if (object == nullptr) return RefuseArgument(invalidLine);
  delete object;
  return 0;
}

}  // namespace tyrn::fs
