// The natives of extended attributes and access-control entries. The
// entries live in the attribute "ace" as a serialised FileACEs, one entry
// per access type in the order of the types; they change only through
// setace and delace, which keep that form.
#include <jni.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/native_args.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/proto_io.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr char kAceName[] = "ace";
constexpr int kAceNameLen = 3;
// The server has no file entries.
constexpr int kNotSupported = 38;
// Access types run from 0 to 23; these are the ones stored, in their order.
constexpr int kAccessTypeSlots = 24;
constexpr int kStoredOrder[] = {AceRead,     AceWrite,       AceExecute,  AceReadDir,
                                AceAddChild, AceDeleteChild, AceLookupDir};

// The texts of one native.
struct Texts {
  const char* name;        // for the enter and exit traces
  const char* unreadable;  // the path could not be read
  const char* emptyPath;
  const char* walkError;
  const char* failure;  // the request failed: path, error text, error
  int failureLevel;
};

constexpr int kDebug = 0;
constexpr int kError = 1;

const Texts kGetXattr{"getxattr",
                      "getxattr failed, could not get path",
                      "getxattr failed, invalid path, path name length of 0",
                      "GetXAttr: File %s, LookupFid rpc error = %lld",
                      "getxattr: getxattr failed for file %s, %s(%lld)",
                      kDebug};
const Texts kSetXattr{"setxattr",
                      "setxattr failed, could not get path",
                      "setxattr failed, invalid path, path name length of 0",
                      "setxattr: File %s, LookupFid rpc error = %lld",
                      "setxattr: setxattr failed for file %s, %s(%lld)",
                      kDebug};
const Texts kListXattr{"listxattr",
                       "listxattr failed, could not get path",
                       "listxattr failed, invalid path, path name length of 0",
                       "listxattr: File %s, LookupFid rpc error = %lld",
                       "listxattr failed for file %s, %s(%lld)",
                       kDebug};
const Texts kRemoveXattr{"removexattr",
                         "removexattr failed, could not get path",
                         "removexattr failed, invalid path, path name length of 0",
                         "removexattr: File %s, LookupFid rpc error = %lld",
                         "removexattr failed for file %s, %s(%lld)",
                         kDebug};
const Texts kGetAce{"getace",
                    "getace failed, could not get path",
                    "getace failed, invalid path, path name length of 0",
                    "GetXAttr: File %s, LookupFid rpc error = %lld",
                    "getace: getxattr failed for file %s, %s(%lld)",
                    kDebug};
const Texts kSetAce{"setace",
                    "setace failed, could not get path",
                    "setace failed, invalid path, path name length of 0",
                    "setace: File %s, LookupFid rpc error = %lld",
                    "setace: setxattr failed for file %s, %s(%lld)",
                    kDebug};
const Texts kDelAce{"delace",
                    "delace failed, could not get path",
                    "delace failed, invalid path, path name length of 0",
                    "delace: File %s, LookupFid rpc error = %lld",
                    "delace: removexattr failed for file %s, %s(%lld)",
                    kDebug};
const Texts kPermission{"getuserpermission",
                        "getuserpermission failed, could not get path",
                        "getuserpermission failed, invalid path, path name length of 0",
                        "getuserpermission: File %s, LookupFid rpc error = %lld",
                        "getuserpermission failed for file %s, %s(%lld)",
                        kError};

// One call of a native of this file: the path argument, the outcome and
// the trail path of its walk, reported when it ends.
class Call {
 public:
  Call(JNIEnv* env, jlong client, jstring path, jobject errorValue, const Texts& t)
      : env_(env), client_(ClientOf(client)), path_(env, path), errorValue_(errorValue), t_(t) {}
  ~Call() { std::free(trail_); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // The path could not be read: the native gives its failure value at once,
  // with the error object untouched.
  bool Unreadable() const {
    if (!path_.unreadable()) return false;
    TRACE(JniCommon, Err, "%s", t_.unreadable);
    return true;
  }
  // The checks of an empty path (or handle) and the caller's installation:
  // true when the native may go on.
  bool Start(jobject userInfo) {
    TRACE(JniCommon, Debug, " -- Enter JNI %s -- %s", t_.name, path_.c_str());
    if (path_.empty() || client_ == nullptr) {
      TRACE(JniCommon, Err, "%s", t_.emptyPath);
      err_ = EINVAL;
      return false;
    }
    err_ = SetThreadUser(env_, client_, userInfo);
    return err_ == 0;
  }
  // Walks `path` (not following a final link) and runs request(fid), once
  // more after the path leaves the path cache when the request finds the
  // file gone. Sets and gives the outcome.
  template <typename Request>
  int Run(Request&& request) {
    for (bool retried = false;;) {
      FidMsg fid;
      std::free(trail_);
      trail_ = nullptr;
      err_ = Positive(client_->LookupFid(path(), nullptr, &trail_, &fid, false, nullptr, nullptr));
      if (err_ != 0) {
        TRACE(JniCommon, Debug, t_.walkError, path(), static_cast<ll>(err_));
        return err_;
      }
      err_ = Positive(request(fid));
      if (Stale(err_) && !retried) {
        retried = true;
        client_->DeletePathFromCache(path());
        continue;
      }
      if (err_ != 0) TraceFailure();
      return err_;
    }
  }
  void TraceFailure() const {
    if (t_.failureLevel == kError) {
      TRACE(JniCommon, Err, t_.failure, path(), STRERROR(err_), static_cast<ll>(err_));
    } else {
      TRACE(JniCommon, Debug, t_.failure, path(), STRERROR(err_), static_cast<ll>(err_));
    }
  }
  // Reports the outcome to Java and gives it.
  int Finish() {
    TRACE(JniCommon, Debug, " -- Exit JNI %s -- %s", t_.name, path());
    FillErrorAndTrailPath(env_, err_, errorValue_, trail_, nullptr);
    trail_ = nullptr;
    return err_;
  }

  FenClient* client() const { return client_; }
  const char* path() const { return path_.c_str(); }
  int err() const { return err_; }
  void set_err(int err) { err_ = err; }

 private:
  JNIEnv* env_;
  FenClient* client_;
  StringArg path_;
  jobject errorValue_;
  const Texts& t_;
  int err_ = 0;
  char* trail_ = nullptr;
};

// An attribute name argument: its characters and their length in bytes.
struct Name {
  Name(JNIEnv* env, jstring s)
      : arg(env, s), len(s != nullptr && !arg.unreadable() ? env->GetStringUTFLength(s) : 0) {}
  bool IsAce() const { return len == kAceNameLen && std::strcmp(arg.c_str(), kAceName) == 0; }
  StringArg arg;
  int len;
};

jbyteArray Serialized(JNIEnv* env, const google::protobuf::MessageLite& msg) {
  std::string bytes;
  if (!SerializeMessage(msg, &bytes)) return nullptr;
  return jni::NewByteArray(env, bytes.data(), bytes.size());
}

int GetXAttrJNI(Call* call, const char* name, int nameLen, GetXAttrResponse* resp) {
  return call->Run(
      [&](const FidMsg& fid) { return call->client()->GetXAttr(fid, name, nameLen, resp); });
}

jbyteArray GetXattr(JNIEnv* env, jlong client, jstring path, jstring jxname, jobject errorValue,
                    jobject userInfo) {
  Call call(env, client, path, errorValue, kGetXattr);
  if (call.Unreadable()) return nullptr;
  Name name(env, jxname);
  if (name.arg.unreadable()) return nullptr;
  GetXAttrResponse resp;
  if (call.Start(userInfo)) {
    if (name.arg.empty()) {
      call.set_err(EINVAL);
    } else {
      GetXAttrJNI(&call, name.arg.c_str(), name.len, &resp);
    }
  }
  jbyteArray out = call.err() == 0 ? Serialized(env, resp) : nullptr;
  call.Finish();
  return out;
}

jint SetXattr(JNIEnv* env, jlong client, jstring path, jstring jxname, jbyteArray jvalue,
              jobject errorValue, jobject userInfo) {
  if (jvalue == nullptr) {
    TRACE(JniCommon, Debug, "setxattr failed, value not provided");
    return EINVAL;
  }
  jni::ScopedByteElements value(env, jvalue, jni::ScopedByteElements::Abort);
  if (value.failed()) {
    env->ExceptionClear();
    return -1;
  }
  Call call(env, client, path, errorValue, kSetXattr);
  if (call.Unreadable()) return -1;
  Name name(env, jxname);
  if (name.arg.unreadable()) return -1;
  if (call.Start(userInfo)) {
    TRACE(JniCommon, Debug, "setxattr %s xvalLen %d", call.path(), static_cast<int>(value.size()));
    if (name.arg.empty()) {
      call.set_err(EINVAL);
    } else if (name.IsAce()) {
      TRACE(JniCommon, Err, "Invalid xattr: ace, use setace command to set fileace");
      call.set_err(EINVAL);
    } else {
      call.Run([&](const FidMsg& fid) {
        return call.client()->SetXAttr(fid, name.arg.c_str(), name.len,
                                       reinterpret_cast<const char*>(value.data()),
                                       static_cast<int>(value.size()), nullptr);
      });
    }
  }
  return call.Finish();
}

jbyteArray ListXattr(JNIEnv* env, jlong client, jstring path, jobject errorValue,
                     jobject userInfo) {
  Call call(env, client, path, errorValue, kListXattr);
  if (call.Unreadable()) return nullptr;
  ListXAttrResponse resp;
  if (call.Start(userInfo)) {
    call.Run([&](const FidMsg& fid) { return call.client()->ListXAttr(fid, &resp); });
  }
  jbyteArray out = call.err() == 0 ? Serialized(env, resp) : nullptr;
  call.Finish();
  return out;
}

jint RemoveXattr(JNIEnv* env, jlong client, jstring path, jstring jxname, jobject errorValue,
                 jobject userInfo) {
  Call call(env, client, path, errorValue, kRemoveXattr);
  if (call.Unreadable()) return -1;
  Name name(env, jxname);
  if (name.arg.unreadable()) return -1;
  if (call.Start(userInfo)) {
    if (name.arg.empty()) {
      call.set_err(EINVAL);
    } else if (name.IsAce()) {
      TRACE(JniCommon, Err, "Invalid xattr: ace, use delace command to remove fileace");
      call.set_err(EINVAL);
    } else {
      call.Run([&](const FidMsg& fid) {
        return call.client()->RemoveXAttr(fid, name.arg.c_str(), name.len);
      });
    }
  }
  return call.Finish();
}

jbyteArray GetAce(JNIEnv* env, jlong client, jstring path, jobject errorValue, jobject userInfo) {
  Call call(env, client, path, errorValue, kGetAce);
  if (call.Unreadable()) return nullptr;
  GetXAttrResponse resp;
  if (call.Start(userInfo)) GetXAttrJNI(&call, kAceName, kAceNameLen, &resp);
  jbyteArray out = call.err() == 0 ? Serialized(env, resp) : nullptr;
  call.Finish();
  return out;
}

jint DelAce(JNIEnv* env, jlong client, jstring path, jobject errorValue, jobject userInfo) {
  Call call(env, client, path, errorValue, kDelAce);
  if (call.Unreadable()) return -1;
  if (call.Start(userInfo)) {
    call.Run(
        [&](const FidMsg& fid) { return call.client()->RemoveXAttr(fid, kAceName, kAceNameLen); });
  }
  return call.Finish();
}

jint GetUserPermission(JNIEnv* env, jlong client, jstring path, jint accessBitsIn,
                       jobject errorValue, jobject userInfo) {
  Call call(env, client, path, errorValue, kPermission);
  if (call.Unreadable()) return 0;
  int granted = 0;
  if (call.Start(userInfo)) {
    call.Run([&](const FidMsg& fid) {
      return call.client()->GetUserPermission(fid, accessBitsIn, &granted);
    });
  }
  return call.Finish() == 0 ? granted : 0;
}

// The entries of a setace request, one slot per access type.
class AceTable {
 public:
  AceTable() { slot_.fill(-1); }
  // Records every entry of `aces` in order; a later entry of a type
  // replaces an earlier one. False for an access type out of range.
  bool Take(const FileACEs& aces) {
    for (int i = 0; i < aces.aces_size(); i++) {
      const int type = aces.aces(i).accesstype();
      TRACE(JniCommon, Debug, "setace %d: accessType %d ace %s", i, type,
            aces.aces(i).boolexp().c_str());
      if (type < 0 || type >= kAccessTypeSlots) return false;
      slot_[static_cast<size_t>(type)] = i;
    }
    return true;
  }
  // Adds to `request` the stored entries of the types it does not name.
  void MergeStored(const FileACEs& stored, FileACEs* request) {
    for (const FileACE& ace : stored.aces()) {
      const int type = ace.accesstype();
      if (type < 0 || type >= kAccessTypeSlots || slot_[static_cast<size_t>(type)] != -1) continue;
      slot_[static_cast<size_t>(type)] = request->aces_size();
      *request->add_aces() = ace;
    }
    if (!request->has_noinherit() && stored.has_noinherit()) {
      request->set_noinherit(stored.noinherit());
    }
  }
  // The value to store: one entry per type, in the types' order.
  FileACEs Ordered(const FileACEs& list) const {
    FileACEs out;
    for (int type : kStoredOrder) {
      const int i = slot_[static_cast<size_t>(type)];
      if (i >= 0) *out.add_aces() = list.aces(i);
    }
    if (list.has_noinherit()) out.set_noinherit(list.noinherit());
    if (list.has_preservemodebits()) out.set_preservemodebits(list.preservemodebits());
    return out;
  }

 private:
  // Indexes into the working list; int, so that lists of any length work.
  std::array<int, kAccessTypeSlots> slot_;
};

// With isSet false, the stored entries that the request leaves alone are
// merged in: 0, or the error that ends the call.
int MergeCurrentFileAces(Call* call, AceTable* table, FileACEs* request) {
  GetXAttrResponse resp;
  int err = GetXAttrJNI(call, kAceName, kAceNameLen, &resp);
  // Servers answer a missing attribute with either.
  if (err == ENOENT || err == ENODATA) return 0;
  if (err != 0) return err;
  FileACEs stored;
  if (!ParseMessage(&stored, resp.value())) {
    TRACE(JniCommon, Err, "MergeCurrentFileAces failed, Current FileACEs could not be parsed");
    return EIO;
  }
  table->MergeStored(stored, request);
  return 0;
}

jint SetAce(JNIEnv* env, jlong client, jstring path, jbyteArray jaces, jboolean isSet,
            jstring jhint, jobject errorValue, jobject userInfo) {
  jni::ScopedByteElements aces(env, jaces, jni::ScopedByteElements::Abort);
  if (jaces != nullptr && aces.failed()) {
    env->ExceptionClear();
    return -1;
  }
  Call call(env, client, path, errorValue, kSetAce);
  if (call.Unreadable()) return -1;
  StringArg hint(env, jhint);
  if (jhint != nullptr && hint.unreadable()) {
    TRACE(JniCommon, Err, "setace failed, could not get hintace path");
    return -1;
  }
  if (!call.Start(userInfo)) return call.Finish();
  if (jhint != nullptr && hint.empty()) {
    TRACE(JniCommon, Err, "setace failed, invalid hintace path, hintace path name length of 0");
    call.set_err(EINVAL);
    return call.Finish();
  }
  AceTable table;
  FileACEs request;
  if (jaces == nullptr || !ParseMessage(&request, aces.data(), aces.size()) ||
      !table.Take(request)) {
    TRACE(JniCommon, Err, "setace failed, FileACEs could not be parsed.");
    call.set_err(EINVAL);
    return call.Finish();
  }
  if (!isSet) {
    if (int err = MergeCurrentFileAces(&call, &table, &request); err != 0) {
      call.set_err(err);
      return call.Finish();
    }
  }
  const FileACEs ordered = table.Ordered(request);
  std::string value;
  if (!SerializeMessage(ordered, &value)) {
    call.set_err(EINVAL);
    return call.Finish();
  }
  TRACE(JniCommon, Debug, "setace %s xvalLen %d numAces %d %d", call.path(),
        static_cast<int>(value.size()), request.aces_size(), ordered.aces_size());
  FidMsg hintFid;
  const bool hasHint = jhint != nullptr;
  if (hasHint) {
    int err = Positive(call.client()->LookupFid(hint.c_str(), nullptr, nullptr, &hintFid, false,
                                                nullptr, nullptr));
    if (err != 0) {
      TRACE(JniCommon, Debug, kSetAce.walkError, hint.c_str(), static_cast<ll>(err));
      call.set_err(err);
      return call.Finish();
    }
  }
  call.Run([&](const FidMsg& fid) {
    return call.client()->SetXAttr(fid, kAceName, kAceNameLen, value.data(),
                                   static_cast<int>(value.size()), hasHint ? &hintFid : nullptr);
  });
  if (call.err() == kNotSupported) {
    TRACE(JniCommon, Err,
          "FileAce feature is not supported. Please enable QARN feature - "
          "\"tfs.feature.fileace.support\"");
  }
  return call.Finish();
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_getxattr(JNIEnv* env, jobject,
                                                                      jlong client, jstring path,
                                                                      jstring jxname,
                                                                      jobject errorValue,
                                                                      jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr},
                      [&] { return GetXattr(env, client, path, jxname, errorValue, userInfo); });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_setxattr(JNIEnv* env, jobject, jlong client,
                                                                jstring path, jstring jxname,
                                                                jbyteArray jvalue,
                                                                jobject errorValue,
                                                                jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL}, [&] {
    return SetXattr(env, client, path, jxname, jvalue, errorValue, userInfo);
  });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_listxattr(JNIEnv* env, jobject,
                                                                       jlong client, jstring path,
                                                                       jobject errorValue,
                                                                       jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr},
                      [&] { return ListXattr(env, client, path, errorValue, userInfo); });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_removexattr(JNIEnv* env, jobject,
                                                                   jlong client, jstring path,
                                                                   jstring jxname,
                                                                   jobject errorValue,
                                                                   jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL},
                      [&] { return RemoveXattr(env, client, path, jxname, errorValue, userInfo); });
}

JNIEXPORT jbyteArray JNICALL Java_com_tyrn_fs_jni_TyrnClient_getace(JNIEnv* env, jobject,
                                                                    jlong client, jstring path,
                                                                    jobject errorValue,
                                                                    jobject userInfo) {
  return jni::Guarded(env, jbyteArray{nullptr},
                      [&] { return GetAce(env, client, path, errorValue, userInfo); });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_setace(JNIEnv* env, jobject, jlong client,
                                                              jstring path, jbyteArray jaces,
                                                              jboolean isSet, jstring hintAcePath,
                                                              jobject errorValue,
                                                              jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL}, [&] {
    return SetAce(env, client, path, jaces, isSet, hintAcePath, errorValue, userInfo);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_delace(JNIEnv* env, jobject, jlong client,
                                                              jstring path, jobject errorValue,
                                                              jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL},
                      [&] { return DelAce(env, client, path, errorValue, userInfo); });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_getuserpermission(JNIEnv* env, jobject,
                                                                         jlong client, jstring path,
                                                                         jint accessBitsIn,
                                                                         jobject errorValue,
                                                                         jobject userInfo) {
  return jni::Guarded(env, jint{0}, [&] {
    return GetUserPermission(env, client, path, accessBitsIn, errorValue, userInfo);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
