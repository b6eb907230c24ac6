// How the C interface turns its opaque handles back into objects. A handle
// is the address of the object's VardelMagic base, and its magic tells the
// kinds apart. Every handle that the interface hands out is kept in a
// registry of live handles, with its kind, and a handle is looked up there
// before anything of it is read: one already destroyed, or of another kind,
// is refused (22) and nothing is touched.
//
// A handle the program owns (made by a create call, a consumer record of a
// poll, a partition of an assignment list) is registered when it is handed
// out and unregistered by its destroy call; an object handed out again
// (a recycled record) is simply registered again. A partition that a record
// or a callback lends is live for as long as some loan of it lasts, and no
// destroy call ends it. All of this is thread-safe.
#pragma once

#include <cstdint>

#include "fs/client/vardel/cc/vardel_magic.h"

namespace tyrn::fs {

inline void* ToHandle(VardelMagic* object) { return object; }

// Registers `object` as a live handle of its kind that the program owns,
// with `attached` kept beside it for its unregistration; returns the handle.
void* RegisterHandle(VardelMagic* object, void* attached = nullptr);
// Ends the program's ownership of a live handle of kind `magic`, giving back
// what was attached to it; false, with nothing changed, when `handle` is no
// such handle (destroyed already, of another kind, or only lent).
bool UnregisterHandle(const void* handle, int32_t magic, void** attached = nullptr);
// The same for a handle that `mayEnd` lets go, with the registry's lock
// held: 0, EINVAL when `handle` is no such handle, EBUSY when mayEnd
// refuses (nothing changes then).
int UnregisterHandleIf(const void* handle, int32_t magic, bool (*mayEnd)(VardelMagic*));
// One more loan of `object`, and the end of one.
void LendHandle(VardelMagic* object);
void EndLoan(const void* handle);
// Whether `handle` is live and of kind `magic`; when it is, `whileLive` (if
// given) runs on the object before anything can end it.
bool IsLiveHandle(const void* handle, int32_t magic, void (*whileLive)(VardelMagic*) = nullptr);

// The object behind `handle` when it is a live handle of kind `magic`,
// else null.
template <typename T>
T* FromHandle(void* handle, int32_t magic) {
  if (!IsLiveHandle(handle, magic)) return nullptr;
  auto* base = static_cast<VardelMagic*>(handle);
  return base->magic_ == magic ? static_cast<T*>(base) : nullptr;
}

// Writes one refusal line to standard error; returns EINVAL (22).
int RefuseArgument(const char* line);

// Deletes the object behind `handle`, or refuses a null handle or one that
// is no live handle of this kind with its line.
template <typename T>
int DestroyHandle(void* handle, int32_t magic, const char* nullLine, const char* invalidLine) {
  if (handle == nullptr) return RefuseArgument(nullLine);
  if (!UnregisterHandle(handle, magic)) return RefuseArgument(invalidLine);
  delete static_cast<T*>(static_cast<VardelMagic*>(handle));
  return 0;
}

}  // namespace tyrn::fs
