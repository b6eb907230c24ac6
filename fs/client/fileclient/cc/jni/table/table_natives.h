// What the table natives share: the check of a table handle, the steps
// every native takes around its core call (the background-flush error, the
// path-cache drop after ESTALE, the slow-call trace), and the reading of
// keys and filters from Java objects. For files of natives only.
#pragma once

#include <jni.h>

#include <cstdint>
#include <string>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class FenClient;
class FilterMsg;
class Inode;
class ScopedThreadUser;

// Traces print a table's fid as its three numbers.
struct TableFid {
  explicit TableFid(const Inode* table);
  unsigned long long cid = 0;
  unsigned long long cinum = 0;
  unsigned long long uniq = 0;
};

// The inode a table handle names, unchecked, for traces; null for 0 and
// below, which no open table's address is.
Inode* HandleInode(jlong table);

// The table a handle names: a valid inode of a table (a key-value file of
// the table subtype). Null for a client or table handle of 0 or below and
// for anything else.
Inode* CheckedTable(jlong client, jlong table);

// The identity step of a native: 0, or the error of installing the caller,
// traced.
int UserInstallError(const ScopedThreadUser& user);

// The table's pending background-flush error, cleared; 0 when none.
int TakeBackgroundError(Inode* table);
// The same, left in place.
int PeekBackgroundError(Inode* table);

// After a core call: drops the table's path from the client's path cache
// when the call answered ESTALE, so that the next open looks it up again.
void DropPathOnStale(FenClient* client, Inode* table, int err);

// Times a core call for its slow-call trace while the threshold is on.
class SlowCall {
 public:
  SlowCall();
  // Elapsed milliseconds when they reach the threshold, else -1.
  long long SlowMs() const;

 private:
  int32_t threshold_;
  int64_t start_;
};

// The table's name for traces.
std::string TableName(Inode* table);

// A byte-array field as a new zero-terminated copy: key->data_ (delete[])
// and key->size_ without the zero. False, nothing set, when the field is
// null or the copy cannot be made.
bool jniGetKey(JNIEnv* env, jobject obj, jfieldID field, StringRef* key);
// The same into a new StringRef (freed by jniReleaseKey); null on failure.
StringRef* jniGetKey(JNIEnv* env, jobject obj, jfieldID field);
// Frees a key of the second form.
void jniReleaseKey(StringRef* key);
// Frees the bytes of a key of the first form.
void jniFreeKeyBytes(StringRef* key);

// A byte-array field holding a serialised filter: a new empty message for
// a null or empty array, null when the bytes do not parse. The caller owns
// the message.
FilterMsg* jniGetFilterMsg(JNIEnv* env, jobject obj, jfieldID field);
// Whether a filter field's bytes parse (a null or empty array does).
bool jniFilterParses(JNIEnv* env, jobject obj, jfieldID field);

}  // namespace tyrn::fs
