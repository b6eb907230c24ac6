// Reading the bytes of Java ByteBuffers, checked against the buffer: a
// direct buffer is read in place, a heap buffer is copied out of its
// backing array from arrayOffset() on. Each buffer is judged by its own
// isDirect(), so a call may mix both kinds. For files of natives only; what
// a reader copied lives as long as the reader.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tyrn::fs {

class BufferBytes {
 public:
  BufferBytes() = default;
  BufferBytes(const BufferBytes&) = delete;
  BufferBytes& operator=(const BufferBytes&) = delete;
  BufferBytes(BufferBytes&&) = default;
  BufferBytes& operator=(BufferBytes&&) = default;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  // Read in place: the memory belongs to Java.
  bool direct() const { return direct_; }

 private:
  friend int ReadBuffer(JNIEnv*, jobject, bool, BufferBytes*);
  friend int ReadBufferWindow(JNIEnv*, jobject, int64_t, int64_t, BufferBytes*);
  friend int CopyHeapBytes(JNIEnv*, jbyteArray, int64_t, int64_t, bool, BufferBytes*);

  const char* data_ = nullptr;
  size_t size_ = 0;
  bool direct_ = false;
  std::unique_ptr<char[]> copy_;
};

// The bytes of a whole buffer: a direct buffer's capacity in place, a heap
// buffer's bytes from position() to limit() (counted from arrayOffset()).
// With `terminate` a copy gets a zero byte after its bytes. 0; EINVAL for
// a buffer whose range lies outside its memory or that cannot be read (its
// error cleared); ENOMEM. A direct buffer refused for its address or
// capacity still shows them (direct(), data(), size()).
int ReadBuffer(JNIEnv* env, jobject buffer, bool terminate, BufferBytes* out);

// The bytes [begin, end) of a buffer, counted from its start (from
// arrayOffset() for a heap buffer): 0, EINVAL when the window is empty,
// reversed or outside the buffer, ENOMEM.
int ReadBufferWindow(JNIEnv* env, jobject buffer, int64_t begin, int64_t end, BufferBytes* out);

}  // namespace tyrn::fs
