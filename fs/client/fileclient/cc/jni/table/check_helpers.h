// A few threads attached to the Java machine that share the checks of a
// call's many puts with the caller: a put's check is mostly JNI calls, each
// a round trip into the machine, and one thread makes them one after
// another. Work comes as numbered chunks; the caller takes chunks too, so a
// call never waits for a helper to start, and one whose helpers are busy
// with another call runs every chunk itself.
//
// The helpers start at the first call that asks for them and live, parked
// on a condition variable, until the library is unloaded (JNI_OnUnload:
// they end, and leave the machine as their threads end) or the process
// ends. A helper's JNI calls go through its own environment and its own
// local frames: the caller's local references mean nothing on it. Helpers
// make no call into Java code: what only Java code can tell is left to the
// caller.
#pragma once

#include <jni.h>

#include <cstddef>
#include <functional>

namespace tyrn::fs {

// The most threads on one call's chunks: the caller and its helpers.
constexpr int kMaxCheckSlots = 4;

// Runs work(env, slot, chunk) once for each chunk in [0, chunks): slot 0 on
// the caller's thread (env is `env`), other slots on helpers (each with its
// own environment, a slot to one thread at a time). Returns when every
// chunk has run. `work` should not throw: if it does, on any thread, the
// chunks not yet begun are skipped, and the first exception is thrown again
// on the caller's thread once no thread runs `work` any more.
void RunCheckChunks(JNIEnv* env, JavaVM* vm, size_t chunks,
                    const std::function<void(JNIEnv* e, int slot, size_t chunk)>& work);

}  // namespace tyrn::fs
