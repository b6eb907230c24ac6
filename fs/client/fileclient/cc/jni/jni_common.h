// What every Java native of the file-system client has in common: the
// calling user's installation, the error-value object, the cached Java
// classes and members, the InodeAttributes object, type names and the
// user and group lookups. For files of natives only.
//
// A native takes, in order: the environment, the Java object or class, the
// client handle, its own arguments, then (as a rule) the error-value object
// and the user-info object. It pins its strings and arrays with the scoped
// holders (fs/common/jni/jni_scoped.h), installs the caller with
// SetThreadUser, makes its client call, reports with FillErrorAndTrailPath
// and returns. No C++ exception leaves a native (jni::Guarded).
//
// One-time lookups happen under clientInitMutex and are published once
// complete; a member that cannot be found is never used: the operation that
// needs it fails.
#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>

#include "fs/client/fileclient/cc/identity/acting_user.h"

namespace tyrn::fs {

class FenClient;
class FidMsg;
class Inode;

// Handles: a client or an open file travels to Java as its address.
inline FenClient* ClientOf(jlong handle) {
  return reinterpret_cast<FenClient*>(static_cast<uintptr_t>(handle));
}
inline Inode* InodeOf(jlong handle) {
  return reinterpret_cast<Inode*>(static_cast<uintptr_t>(handle));
}
template <typename T>
jlong HandleOf(T* p) {
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(p));
}

// Installs the caller of a native as the calling thread's acting user: the
// process's own user for a null userInfo. 0; -1 when the user-info class
// lacks a member, or one of its methods threw (the exception is traced and
// cleared, and the thread's former user stays installed); -13 when the
// client may not act as that user.
int SetThreadUser(JNIEnv* env, FenClient* client, jobject userInfo);

// SetThreadUser for the length of a native: the thread's former acting user
// is put back, whole, when the scope ends, so that a pooled Java thread does
// not go on as the last caller. error() is SetThreadUser's result; the
// former user is restored whatever it was.
class ScopedThreadUser {
 public:
  ScopedThreadUser(JNIEnv* env, FenClient* client, jobject userInfo);
  ~ScopedThreadUser();
  ScopedThreadUser(const ScopedThreadUser&) = delete;
  ScopedThreadUser& operator=(const ScopedThreadUser&) = delete;

  int error() const { return error_; }

 private:
  std::optional<ActingUser> saved_;
  int error_;
};

// Fills a Java user-info object with the uid and groups that requests for
// it would carry: 0, -1 when the object cannot be decoded (or one of its
// methods threw), else the error of apiCommonGetUserInfo.
int GetJavaUserInfo(JNIEnv* env, FenClient* client, jobject userInfo);

// Writes a native's outcome into the error-value object: a non-zero error
// as its absolute value into `error`, a trail path (a malloc'd text that
// this call frees, whatever it writes) into `trailpath` for error 136, and
// a fid's text into `fid` whatever the error. A field the object's class
// lacks is left alone. Nothing happens for a null errorValue.
void FillErrorAndTrailPath(JNIEnv* env, int error, jobject errorValue, char* trailpath,
                           const FidMsg* fid);
// Writes a native file handle into the object's `fileptr`.
void FillErrorFilePtr(JNIEnv* env, jobject errorValue, jlong fileptr);

// Holds the classes the file-system natives build objects of, once per
// process (each client open calls it): 0, or 1 when a required class or
// ByteBuffer method is missing, whose lookup error is left pending. A
// missing JNIFsStatus class is cleared and tolerated.
int CacheAndRefClass(JNIEnv* env);
// Drops the classes again (after a failed CacheAndRefClass).
void UnRefClass(JNIEnv* env);

// The held classes; null until CacheAndRefClass held them (JNIFsStatus may
// stay null).
jclass JniFileStatusClass();
jclass JniBlockLocationClass();
jclass InodeAttributesClass();
jclass StringClass();
jclass JniFsStatusClass();

// The ByteBuffer methods the table natives call; null until held.
struct ByteBufferMethods {
  jmethodID array;
  jmethodID isDirect;
  jmethodID arrayOffset;
  jmethodID position;
  jmethodID limit;
};
const ByteBufferMethods* GetByteBufferMethods();

// A new InodeAttributes object of `cls` for an open file, whose filePtr is
// the inode's handle. Null for a null inode, or when the class lacks the
// constructor (traced, and the error cleared).
jobject createInodeAttr(JNIEnv* env, jclass cls, Inode* inode);

// Copies an open file's fid, size, chunk size, compression flag and handle
// into the fields of a Java InodeAttributes object; gives the file size.
jlong GetInodeAttrFieldIDs(JNIEnv* env, jobject iattr, Inode* inode);

// New Java strings of the type names; null with OutOfMemoryError pending.
jstring GetTypeName(JNIEnv* env, int fileType);
jstring GetSubTypeName(JNIEnv* env, int fileType, int subType);

// The uid of a user name (gid of a group name): 0 with the id set, the
// database's errno, or -1 when the string cannot be read.
int GetUid(JNIEnv* env, jstring user, uint32_t* uid);
int GetGid(JNIEnv* env, jstring group, uint32_t* gid);
// The name of an id as a new Java string; null when it has none.
jstring GetUserName(JNIEnv* env, int uid);
jstring GetGroupName(JNIEnv* env, int gid);

// The target of the symbolic link `fid` as a new Java string; null when it
// cannot be read.
jstring addSympath(JNIEnv* env, FenClient* client, const FidMsg& fid);

// The ids of the classes that natives build or read by name. Null when a
// member is missing (traced once, the error cleared).
struct IPPortFieldsInfo {
  jclass ipPortClass;  // a global reference
  jmethodID JMID_Ctor;
  jfieldID JFID_ips;
  jfieldID JFID_port;
  static const IPPortFieldsInfo* GetInfo(JNIEnv* env);
};
struct GatewaySourceFieldsInfo {
  jclass gwsourceClass;  // a global reference
  jmethodID JMID_Ctor;
  jfieldID JFID_source;
  static const GatewaySourceFieldsInfo* GetInfo(JNIEnv* env);
};

}  // namespace tyrn::fs
