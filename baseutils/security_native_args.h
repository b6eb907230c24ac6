// How the security natives take their Java arguments and give results: byte
// arrays copied in (and wiped when done, as they may hold keys), results
// copied out, failures into the error holder. For the files of JNISecurity
// natives only.
#pragma once

#include <jni.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fs/common/security/security.h"

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs {

inline constexpr const char* kIllegalArgumentClass = "java/lang/IllegalArgumentException";

inline Security* Sec() { return Security::GetSecurityInstance(); }

// A copy of a Java byte array. A null array is null(); one that cannot be
// copied leaves the machine's error pending and reads as null() too.
class JavaBytes {
 public:
  JavaBytes(JNIEnv* env, jbyteArray a);
  ~JavaBytes();
  JavaBytes(const JavaBytes&) = delete;
  JavaBytes& operator=(const JavaBytes&) = delete;

  bool null() const { return null_; }
  std::span<const uint8_t> span() const { return bytes_; }
  int size() const { return static_cast<int>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  bool null_ = true;
};

// Puts err into the holder and gives null.
jbyteArray FailInto(JNIEnv* env, jobject holder, int err);

// The serialised message as a new array of exactly its size; 14 into the
// holder (and null) when it does not serialise.
jbyteArray SerializedOrFail(JNIEnv* env, const google::protobuf::MessageLite& msg, jobject holder);

// A new array of the bytes, or null with OutOfMemoryError pending.
jbyteArray NewBytes(JNIEnv* env, std::span<const uint8_t> bytes);

// Whether keyType names one of the server key types.
bool ValidKeyType(jint keyType);

}  // namespace tyrn::fs
