// The steps that the table administration natives of TyrnClient share: a
// table named by path opened as the caller for one core call and closed
// again, with the call's error (and trail path) reported to the Java
// error-value object; Java byte arrays parsed into records and records
// serialised into new arrays. For files of natives only.
#pragma once

#include <jni.h>

#include <functional>

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs {

class FenClient;
class Inode;

// Traces `why` at ERROR and reports EINVAL into errorValue: the answer to
// a missing or unparsable input. EINVAL.
int Refuse(JNIEnv* env, jobject errorValue, const char* why);

// A table path argument: ok() false, with Refuse(whyMissing) done, for a
// null path, one whose characters cannot be had, or a client handle of 0
// or below.
class TablePathArg {
 public:
  TablePathArg(JNIEnv* env, jlong client, jstring path, jobject errorValue, const char* whyMissing);
  ~TablePathArg();
  TablePathArg(const TablePathArg&) = delete;
  TablePathArg& operator=(const TablePathArg&) = delete;

  bool ok() const { return chars_ != nullptr; }
  const char* c_str() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring path_;
  const char* chars_ = nullptr;
};

// A byte-array argument parsed into `msg`: false for a null array or bytes
// that do not parse.
bool ParseJavaBytes(JNIEnv* env, jbyteArray bytes, google::protobuf::MessageLite* msg);

// A new Java byte array of the serialised message; null when it cannot be
// made (the machine's error left pending).
jbyteArray SerialisedArray(JNIEnv* env, const google::protobuf::MessageLite& msg);

// Installs the caller, opens the table `path`, runs `body` on it, closes it
// so that a pending background-flush error stays for the table's writers,
// and reports a failure (open or body) into errorValue, with the trail path
// of a 136. The result of body, or its error.
int OnTable(JNIEnv* env, jlong client, const char* path, jobject errorValue, jobject userInfo,
            const std::function<int(FenClient*, Inode*)>& body);

}  // namespace tyrn::fs
