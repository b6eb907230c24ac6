// The natives of TyrnClient that move file data on an open file: reads
// into and writes from arrays of pages, joined into runs of contiguous
// pages, and the flush, close and advice of a handle. Page bytes reach the
// file client as I/O vectors over the pages' native memory, without a copy.
#include <jni.h>
#include <sys/uio.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "com_tyrn_fs_jni_TyrnClient.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/page_fields.h"
#include "fs/common/jni/jni_fields.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNCLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// readRPC's result for a failed read or an unusable handle.
constexpr jint kReadFailed = INT32_MAX;
// Pages joined into one read, and into one write.
constexpr int kMaxReadPages = 64;
constexpr int kMaxWritePages = 16;

constexpr jni::FieldName kSFidFields[] = {
    {"offset", "J"}, {"cid", "I"}, {"cinum", "I"}, {"uniq", "I"}};
jni::FieldCache g_sFidFields{kSFidFields};

constexpr jni::FieldName kInodeAttrFields[] = {
    {"cid", "I"},       {"cinum", "I"},    {"uniq", "I"},   {"filesize", "J"},
    {"chunksize", "J"}, {"compress", "Z"}, {"filePtr", "J"}};
jni::FieldCache g_inodeAttrFields{kInodeAttrFields};

// A handle that the data natives may use: an open, still valid regular
// file.
bool UsableFile(FenClient* c, Inode* inode) {
  if (inode == nullptr || !c->itab().IsValid(inode)) return false;
  FenClntFileAttr attrs;
  inode->CopyAttrs(&attrs);
  return attrs.fileType == FTRegular;
}

std::string NameOf(Inode* inode) { return inode != nullptr ? inode->Name() : "(nil)"; }

void ReadHint(JNIEnv* env, jobject sFid, SecondaryFid* hint) {
  jfieldID scratch[jni::FieldCache::MaxFields];
  const jfieldID* ids = g_sFidFields.Resolve(env, sFid, scratch);
  if (ids == nullptr) return;
  hint->chunkIdx = static_cast<uint64_t>(env->GetLongField(sFid, ids[0]));
  hint->cid = static_cast<uint32_t>(env->GetIntField(sFid, ids[1]));
  hint->cinum = static_cast<uint32_t>(env->GetIntField(sFid, ids[2]));
  hint->uniq = static_cast<uint32_t>(env->GetIntField(sFid, ids[3]));
}

void WriteHint(JNIEnv* env, jobject sFid, const SecondaryFid& hint) {
  jfieldID scratch[jni::FieldCache::MaxFields];
  const jfieldID* ids = g_sFidFields.Resolve(env, sFid, scratch);
  if (ids == nullptr) return;
  env->SetLongField(sFid, ids[0], static_cast<jlong>(hint.chunkIdx));
  env->SetIntField(sFid, ids[1], static_cast<jint>(hint.cid));
  env->SetIntField(sFid, ids[2], static_cast<jint>(hint.cinum));
  env->SetIntField(sFid, ids[3], static_cast<jint>(hint.uniq));
}

// The page at `i`, read and checked; nullopt for a null element, and
// `*bad` set for a page that cannot be used.
std::optional<PageSpan> PageAt(JNIEnv* env, jobjectArray pages, jsize i, bool* bad) {
  jni::ScopedLocalRef<jobject> page(env, env->GetObjectArrayElement(pages, i));
  if (page.get() == nullptr) return std::nullopt;
  jfieldID scratch[jni::FieldCache::MaxFields];
  const jfieldID* ids = GetPageFieldIDs(env, page.get(), scratch);
  PageSpan s;
  if (ids == nullptr || !ReadPageSpan(env, page.get(), ids, &s)) {
    *bad = true;
    return std::nullopt;
  }
  return s;
}

}  // namespace

// Copies an open file's fid, size, chunk size, compression and handle into
// a Java InodeAttributes object; gives the file size.
jlong GetInodeAttrFieldIDs(JNIEnv* env, jobject iattr, Inode* inode) {
  jfieldID scratch[jni::FieldCache::MaxFields];
  const jfieldID* ids = g_inodeAttrFields.Resolve(env, iattr, scratch);
  FenClntFileAttr attrs;
  inode->CopyAttrs(&attrs);
  const uint64_t size = inode->FileSize();
  const FidMsg& fid = inode->primaryFid();
  TRACE(JniCommon, Debug,
        "GetInodeAttrFieldIDs: File %s, Fid: %llu.%llu.%llu, fileSize: %llu, chunkSize: %llu",
        inode->Name().c_str(), static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
        static_cast<ull>(fid.uniq()), static_cast<ull>(size), static_cast<ull>(attrs.chunkSize));
  if (ids == nullptr) return static_cast<jlong>(size);
  env->SetIntField(iattr, ids[0], static_cast<jint>(fid.cid()));
  env->SetIntField(iattr, ids[1], static_cast<jint>(fid.cinum()));
  env->SetIntField(iattr, ids[2], static_cast<jint>(fid.uniq()));
  env->SetLongField(iattr, ids[3], static_cast<jlong>(size));
  env->SetLongField(iattr, ids[4], static_cast<jlong>(attrs.chunkSize));
  env->SetBooleanField(iattr, ids[5], attrs.canCompress ? JNI_TRUE : JNI_FALSE);
  env->SetLongField(iattr, ids[6], HandleOf(inode));
  return static_cast<jlong>(size);
}

namespace {

// One call of readRPC: reads the pages batch by batch.
class PageReader {
 public:
  PageReader(JNIEnv* env, FenClient* c, Inode* inode, jobjectArray pages, jlong intendTill)
      : env_(env), c_(c), inode_(inode), pages_(pages), intendTill_(intendTill) {}

  // The bytes read, their complement at the end of the file, or
  // kReadFailed. `dirFid` and `file` open the file when there is no handle.
  jint Run(PageSpan first, FidMsg* dirFid, const char* file, SecondaryFid* hint) {
    const jsize numPages = env_->GetArrayLength(pages_);
    std::optional<PageSpan> next = first;
    jsize index = 0;
    int64_t total = 0;
    bool eof = false;
    while (next.has_value()) {
      iovec iov[kMaxReadPages + 1];
      int n = 0;
      const uint64_t start = next->offset;
      uint64_t len = 0;
      PageSpan last = *next;
      for (;;) {
        iov[n++] = iovec{next->base, next->len};
        len += next->len;
        last = *next;
        next.reset();
        if (++index >= numPages) break;
        bool bad = false;
        next = PageAt(env_, pages_, index, &bad);
        if (bad) return kReadFailed;
        // Each vector holds one block's part: a page joins when it goes on
        // where the last one ended at the end of its own block.
        if (!next.has_value() || n >= kMaxReadPages || next->offset != last.offset + last.len ||
            last.validStart + last.len != static_cast<uint32_t>(kJavaPageSize)) {
          break;
        }
      }
      if (len > INT32_MAX - static_cast<uint64_t>(total)) return kReadFailed;
      int got =
          SendBatch(start, static_cast<uint32_t>(len), n, iov, last, dirFid, file, hint, &eof);
      if (got < 0) {
        TRACE(JniCommon, Debug, " -- Exit JNI readRPC -- %s err = %lld", NameOf(inode_).c_str(),
              static_cast<ll>(got));
        return kReadFailed;
      }
      total += got;
      if (eof || static_cast<uint64_t>(got) < len) {
        eof = true;
        break;
      }
      // A null element ends the read after the pages before it.
      if (!next.has_value()) break;
    }
    return eof ? ~static_cast<jint>(total) : static_cast<jint>(total);
  }

  // The handle: the one given, or the one the first batch opened.
  Inode* inode() const { return inode_; }

 private:
  int SendBatch(uint64_t start, uint32_t len, int n, iovec* iov, const PageSpan& last,
                FidMsg* dirFid, const char* file, SecondaryFid* hint, bool* eof) {
    // The read sees the process's own writes of the range.
    if (inode_ != nullptr) inode_->FlushBuffers(c_, last.offset + last.len - 1, true);
    uint64_t localBytes = 0;
    const bool opening = inode_ == nullptr;
    int got = c_->ReadRPC(inode_, start, len, static_cast<uint64_t>(intendTill_), n, iov, eof, hint,
                          &localBytes, opening ? dirFid : nullptr, opening ? file : nullptr, 0,
                          &inode_, nullptr, nullptr);
    TRACE(JniCommon, Debug, "1:RPC: off %lld, pages %lld, err %lld, eof %lld",
          static_cast<ll>(start), static_cast<ll>(n), static_cast<ll>(got), static_cast<ll>(*eof));
    return got;
  }

  JNIEnv* env_;
  FenClient* c_;
  Inode* inode_;
  jobjectArray pages_;
  jlong intendTill_;
};

// Checks every page of a write before any is buffered: false for an empty
// array, a null element or a page that cannot be used.
bool CheckWritePages(JNIEnv* env, jobjectArray pages, jsize numPages) {
  if (numPages <= 0) return false;
  for (jsize i = 0; i < numPages; i++) {
    bool bad = false;
    if (!PageAt(env, pages, i, &bad).has_value()) return false;
  }
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_readRPC(JNIEnv* env, jclass, jlong client,
                                                               jlong filePtr, jobjectArray pages,
                                                               jlong intendReadTillOffset,
                                                               jobject sFid, jstring pFidStr,
                                                               jlongArray ipsArr, jstring file,
                                                               jobject errorValue, jobject iattr) {
  return jni::Guarded(env, kReadFailed, [&]() -> jint {
    Inode* given = InodeOf(filePtr);
    TRACE(JniCommon, Debug, " -- Enter JNI readRPC -- %s ",
          given != nullptr ? given->Name().c_str() : "for openFid2");
    if (client == 0) return kReadFailed;
    FenClient* c = ClientOf(client);
    if (given != nullptr && !UsableFile(c, given)) {
      TRACE(JniCommon, Debug, " -- Exit JNI readRPC -- %s, Invalid inode", NameOf(given).c_str());
      return kReadFailed;
    }
    const jsize numPages = pages != nullptr ? env->GetArrayLength(pages) : 0;
    if (numPages <= 0) {
      TRACE(JniCommon, Debug, " -- Exit JNI readRPC -- %s numPages <= 0", NameOf(given).c_str());
      return 0;
    }
    bool bad = false;
    std::optional<PageSpan> first = PageAt(env, pages, 0, &bad);
    if (bad) return kReadFailed;
    if (!first.has_value()) {
      TRACE(JniCommon, Debug, " -- Exit JNI readRPC -- %s NULL page", NameOf(given).c_str());
      return 0;
    }
    FidMsg dirFid;
    dirFid.set_cid(0);
    dirFid.set_cinum(0);
    dirFid.set_uniq(0);
    if (pFidStr != nullptr) {
      jni::ScopedUtfChars text(env, pFidStr);
      if (text.c_str() == nullptr || createFidFromStr(text.c_str(), &dirFid) != 0) {
        TRACE(JniCommon, Debug, " -- Exit JNI readRPC -- Invalid pfid %s",
              text.c_str() != nullptr ? text.c_str() : "(null)");
        return kReadFailed;
      }
    }
    if (ipsArr != nullptr && dirFid.cid() != 0) {
      const jsize n = env->GetArrayLength(ipsArr);
      jlong* ips = env->GetLongArrayElements(ipsArr, nullptr);
      if (ips != nullptr) {
        c->AddIpsToCache(static_cast<int>(dirFid.cid()), reinterpret_cast<uint64_t*>(ips), n);
        env->ReleaseLongArrayElements(ipsArr, ips, JNI_ABORT);
      }
    }
    jni::ScopedUtfChars name(env, file);
    if (name.failed()) return kReadFailed;
    SecondaryFid hint;
    if (sFid != nullptr) ReadHint(env, sFid, &hint);

    PageReader reader(env, c, given, pages, intendReadTillOffset);
    const jint result =
        reader.Run(*first, given == nullptr ? &dirFid : nullptr, name.c_str(), &hint);
    Inode* opened = given == nullptr ? reader.inode() : nullptr;
    if (result == kReadFailed) {
      // A handle that this call opened is nobody else's to close.
      if (opened != nullptr) c->Close(opened, false);
      return kReadFailed;
    }
    if (sFid != nullptr) WriteHint(env, sFid, hint);
    if (errorValue != nullptr) FillErrorFilePtr(env, errorValue, HandleOf(reader.inode()));
    if (iattr != nullptr && reader.inode() != nullptr) {
      GetInodeAttrFieldIDs(env, iattr, reader.inode());
    }
    TRACE(JniCommon, Debug, " -- Exit JNI readRPC -- %s ", NameOf(reader.inode()).c_str());
    return result;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_writeRPC(JNIEnv* env, jclass, jlong client,
                                                                jlong filePtr, jobjectArray pages,
                                                                jlong flushToPos,
                                                                jboolean flushToServer,
                                                                jobject userInfo) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    Inode* inode = InodeOf(filePtr);
    if (client == 0 || inode == nullptr) return -EINVAL;
    FenClient* c = ClientOf(client);
    if (!UsableFile(c, inode)) {
      const FidMsg& f = inode->primaryFid();
      TRACE(JniCommon, Debug, "JNI writeRPC, Invalid inode: %llu.%llu.%llu",
            static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()));
      return -EINVAL;
    }
    TRACE(JniCommon, Debug, " -- Enter JNI writeRPC -- %s", inode->Name().c_str());
    const jsize numPages = pages != nullptr ? env->GetArrayLength(pages) : 0;
    if (!CheckWritePages(env, pages, numPages)) {
      TRACE(JniCommon, Err, "JNI writeRPC, bad page array for %s", inode->Name().c_str());
      return -EINVAL;
    }
    if (int err = SetThreadUser(env, c, userInfo)) return err;
    jsize index = 0;
    bool bad = false;
    PageSpan page = *PageAt(env, pages, 0, &bad);
    while (index < numPages) {
      iovec iov[kMaxWritePages + 1];
      int n = 0;
      const uint64_t start = page.offset;
      int len = 0;
      for (;;) {
        iov[n++] = iovec{page.base, page.len};
        len += static_cast<int>(page.len);
        const PageSpan cur = page;
        if (++index >= numPages) break;
        page = *PageAt(env, pages, index, &bad);
        // Only whole pages that follow each other join, up to 16.
        if (page.pageId != cur.pageId + 1 || page.validStart != 0 ||
            cur.validStart + cur.len != static_cast<uint32_t>(kJavaPageSize) ||
            n >= kMaxWritePages) {
          break;
        }
      }
      int rc = c->WriteBuffered(inode, start, len, n, iov, false, false, 0, false, false);
      if (rc < 0) {
        TRACE(JniCommon, Debug, " -- Exit JNI writeRPC -- %s", inode->Name().c_str());
        return rc;
      }
    }
    TRACE(JniCommon, Debug, " -- Exit JNI writeRPC -- %s", inode->Name().c_str());
    if (flushToServer == JNI_TRUE) {
      inode->FlushBuffers(c, static_cast<uint64_t>(flushToPos), true);
    }
    return inode->wbufErr();
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_flushJniBuffers(JNIEnv* env, jclass,
                                                                       jlong client, jlong filePtr,
                                                                       jlong flushToPos) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    Inode* inode = InodeOf(filePtr);
    TRACE(JniCommon, Debug, " -- Enter JNI flushJniBuffers -- %s", NameOf(inode).c_str());
    if (client == 0 || inode == nullptr) return EINVAL;
    inode->FlushBuffers(ClientOf(client), static_cast<uint64_t>(flushToPos), true);
    TRACE(JniCommon, Debug, " -- Exit JNI flushJniBuffers -- ");
    return inode->wbufErr();
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_closeFile(JNIEnv* env, jclass, jlong client,
                                                                 jlong filePtr) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    Inode* inode = InodeOf(filePtr);
    if (client == 0 || inode == nullptr) return EINVAL;
    const std::string name = inode->Name();
    TRACE(JniCommon, Debug, " -- Enter JNI closeFile -- %s", name.c_str());
    int err = ClientOf(client)->Close(inode, true);
    TRACE(JniCommon, Debug, " -- Exit JNI closeFile -- %s", name.c_str());
    if (GT != nullptr) GT->DumpAll();
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnClient_adviseFile(JNIEnv* env, jclass, jlong client,
                                                                  jlong filePtr, jint type,
                                                                  jlong offset, jlong count) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    if (type != 0) return 0;
    Inode* inode = InodeOf(filePtr);
    if (client == 0 || inode == nullptr || offset < 0 || count < 0) return EINVAL;
    TRACE(JniCommon, Debug, " -- Enter JNI advise DONTNEED-- %s", inode->Name().c_str());
    int err = ClientOf(client)->AdviseFile(
        inode, ADVISE_FILE_DONTNEED, static_cast<uint64_t>(offset), static_cast<uint64_t>(count));
    TRACE(JniCommon, Debug, " -- Exit JNI advise DONTNEED-- ");
    return err;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
