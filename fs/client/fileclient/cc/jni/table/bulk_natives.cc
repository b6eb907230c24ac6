// The bulk-loading natives of TyrnTableTools: a loader opened on a table,
// rows appended to it in key order, batch by batch, and the load finished.
// Rows come as Java puts, encoded here family by family behind their key,
// or as rows the Java side encoded per family (one ByteBuffer each). The
// loader copies what it keeps, so every buffer of a row is the call's own
// and is reused for the next row.
//
// The loader is a handle on the Java side: the address GetBulkLoader
// answered. A handle of 0 or below (GetBulkLoader's answer when it made no
// loader, or its identity error) names none.
#include <jni.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "com_tyrn_fs_jni_TyrnTableTools.h"
#include "fs/client/fileclient/cc/bulkload/bulk_loader.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/java_buffers.h"
#include "fs/client/fileclient/cc/jni/table/java_fields.h"
#include "fs/client/fileclient/cc/jni/table/jni_put.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/bulk_load_row.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/row_family_delete.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNTABLETOOLS_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// The loader's row record counts its sizes in an int.
constexpr int64_t kMaxRowBytes = INT32_MAX;
// Encoding room every append call starts with.
constexpr size_t kFirstRowBuffer = 65536;
// What one cell may add to the put's rowTotalBytes when encoded.
constexpr int64_t kCellOverheadBytes = 7;

BulkLoader* LoaderOf(jlong handle) {
  return handle > 0 ? reinterpret_cast<BulkLoader*>(static_cast<uintptr_t>(handle)) : nullptr;
}

void DestroyLoader(BulkLoader* loader) {
  loader->ReleaseMem();
  delete loader;
}

// The put kinds a bulk load takes: puts and deletes of cells. A whole-row
// delete encodes no cells, so it would load nothing.
bool BulkLoadableType(char type) {
  return TyrnJniPut::KnownType(type) && !ApiCommonPut::IsWholeRowDeleteKind(type);
}

// The encoding buffer of one append call; it only grows.
class RowBuffer {
 public:
  // Room for at least n bytes; false when it cannot be had.
  bool Reserve(size_t n) {
    if (n <= size_) return true;
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[n]);
    if (bigger == nullptr) return false;
    buf_ = std::move(bigger);
    size_ = n;
    return true;
  }
  char* data() const { return buf_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0;
};

// What BulkLoaderAppend keeps across the rows of a call.
struct PutCall {
  JNIEnv* env;
  JavaVM* vm;
  // What the call's puts share: their field ids when the array is of the
  // put class.
  std::optional<PutCallClasses> classes;
  FenClient* client;
  Inode* table;
  BulkLoader* loader;
  std::string name;
  RowBuffer buf;
  TempBuf out;
  rowfmt::RowColEncoder encoder;
  BulkLoadRow row;
  // What the row's check read, reused row after row.
  PutArena arena;
};

// Whether an estimate is above what a row may take: traced when it is.
bool TooLarge(const PutCall& call, int64_t est) {
  if (est <= kMaxRowBytes) return false;
  TRACE(JniCommon, Err,
        "BulkLoaderAppend failed for table %s, error: rowSize %lld > max supported %d",
        call.name.c_str(), static_cast<ll>(est), static_cast<int>(kMaxRowBytes));
  return true;
}

// The bytes a checked put's row may take encoded behind its key: a byte
// per family, kCellOverheadBytes per cell and rowTotalBytes, in 64 bits. 0
// with *estimate, or E2BIG above kMaxRowBytes.
int EstimateRow(PutCall& call, TyrnJniPut& put, int64_t* estimate) {
  const int64_t cells = put.getNumCells();
  const int64_t families = put.getNumFamilies();
  const int64_t rowBytes = put.rowTotalBytes();
  TRACE(JniCommon, Debug, "BulkLoaderAppend: table %s, numCells = %lld", call.name.c_str(),
        static_cast<ll>(cells));
  // Each term is below 2^35 once rowBytes is bounded: the sum cannot wrap.
  const int64_t est =
      rowBytes > kMaxRowBytes ? rowBytes : families + kCellOverheadBytes * cells + rowBytes;
  if (TooLarge(call, est)) return E2BIG;
  *estimate = est;
  return 0;
}

// Points each family's data at its bytes: one after another behind the key.
void PointFamilies(BulkLoadRow* row, const char* cells) {
  for (int f = 0; f < row->nFam; f++) {
    BulkLoadRow::FamilyInfo& info = row->famInfos[f];
    info.data = StringRef(cells, static_cast<size_t>(info.len));
    cells += info.len;
  }
}

// Encodes one Java put behind its key in the call's buffer and hands the
// row to the loader: 0, or the answer that ends the call.
int AppendPut(PutCall& call, jobject obj) {
  // The last row's copy goes: no put points into it any more.
  call.arena.Reset();
  TyrnJniPut put(call.env, obj, call.vm, call.classes->putIds());
  if (!put.bound()) {
    TRACE(JniCommon, Err, "BulkLoaderAppend failed for table %s, error: put lacks its fields",
          call.name.c_str());
    return EINVAL;
  }
  if (!BulkLoadableType(put.getType())) {
    TRACE(JniCommon, Err, "BulkLoaderAppend failed for table %s, error: put type %lld not loadable",
          call.name.c_str(), static_cast<ll>(put.getType()));
    return EINVAL;
  }
  // A row whose sizes promise too much is refused for that before any of
  // it is read or copied, whatever else is wrong with it.
  if (TooLarge(call, put.statedSize())) return E2BIG;
  // The check the put natives make, which reads the row once: its key,
  // counts and cells (a negative count or size, no key, a bad cell: EINVAL).
  if (int err = put.check(false, &call.arena, &*call.classes); err != 0) {
    TRACE(JniCommon, Err, "BulkLoaderAppend failed for table %s, error: put refused (%lld)",
          call.name.c_str(), static_cast<ll>(err));
    return err == ENOMEM ? ENOMEM : EINVAL;
  }
  int64_t estimate = 0;
  if (int err = EstimateRow(call, put, &estimate); err != 0) return err;
  const StringRef key = *put.getKey();
  if (!call.buf.Reserve(key.size() + static_cast<size_t>(estimate))) return ENOMEM;
  const size_t keySize = key.size();
  if (keySize > 0) std::memcpy(call.buf.data(), key.data(), keySize);
  TRACE(JniCommon, Debug, "BulkLoaderAppend: keySize = %d rowTotalBytes %lld estEncodedSize %lld",
        static_cast<int>(keySize), static_cast<ll>(put.rowTotalBytes()), static_cast<ll>(estimate));

  call.out.buffer = call.buf.data();
  call.out.len = call.buf.size();
  call.out.off = keySize;
  call.out.overflowed = false;
  call.encoder.Reset();
  call.row.key = StringRef(call.buf.data(), keySize);
  call.row.nFam = 0;
  int err = ParseRow(&put, nullptr, &call.row, &call.encoder, keySize, &call.out.off, false);
  if (err == 0 && call.out.status() != 0) {
    // The put's cells need more room than its sizes promised.
    TRACE(JniCommon, Err,
          "BulkLoaderAppend failed for table %s, error: row encodes past its estimate %lld",
          call.name.c_str(), static_cast<ll>(estimate));
    err = EINVAL;
  }
  if (err != 0) return err;
  PointFamilies(&call.row, call.buf.data() + keySize);
  err = static_cast<int>(call.loader->AppendRow(&call.row));
  DropPathOnStale(call.client, call.table, err);
  return err;
}

// What BulkLoaderAppendEncoded keeps across the rows of a call.
struct EncodedCall {
  JNIEnv* env;
  BulkLoader* loader;
  std::string name;
  std::string key;
  std::array<BufferBytes, BulkLoadRow::kMaxFamilies> records;
  BulkLoadRow row;
};

// The bytes of record j of an encoded row: the whole-family delete for a
// null record. 0; -EINVAL for a record that cannot be read or an empty heap
// buffer.
int ReadRecord(EncodedCall& call, jobjectArray records, jint j, const char** data, size_t* len) {
  jni::ScopedLocalRef<jobject> rec(call.env, call.env->GetObjectArrayElement(records, j));
  if (rec.get() == nullptr) {
    rowfmt::initJsonCFDeleteBuf();
    *data = rowfmt::jsondeleteCFBuf;
    *len = static_cast<size_t>(rowfmt::jsondeleteCFBufSize);
    return 0;
  }
  BufferBytes& bytes = call.records[static_cast<size_t>(j)];
  const int err = ReadBuffer(call.env, rec.get(), false, &bytes);
  if (err == ENOMEM) return ENOMEM;
  if (err != 0 || (!bytes.direct() && bytes.size() == 0)) {
    TRACE(JniCommon, Err, "Invalid record for bulk append operation for fam index=%lld",
          static_cast<ll>(j));
    return -EINVAL;
  }
  *data = bytes.data();
  *len = bytes.size();
  return 0;
}

// Reads one encoded row and hands it to the loader, whose answer goes to
// *appended: 0, or the answer that ends the call.
int AppendEncoded(EncodedCall& call, jobject obj, uint32_t* appended) {
  JNIEnv* env = call.env;
  EncodedPutFields fields;
  if (!fields.Bind(env, obj)) {
    TRACE(JniCommon, Err,
          "BulkLoaderAppendEncoded failed for table %s, error: row lacks its fields",
          call.name.c_str());
    return EINVAL;
  }
  jni::ScopedLocalRef<jbyteArray> key(
      env, static_cast<jbyteArray>(env->GetObjectField(obj, fields[EncodedPutField::key])));
  jni::ScopedLocalRef<jintArray> ids(
      env, static_cast<jintArray>(env->GetObjectField(obj, fields[EncodedPutField::familyIdList])));
  jni::ScopedLocalRef<jobjectArray> records(env, static_cast<jobjectArray>(env->GetObjectField(
                                                     obj, fields[EncodedPutField::recordList])));
  const jint n = env->GetIntField(obj, fields[EncodedPutField::nFamilies]);
  const jsize haveIds = ids.get() != nullptr ? env->GetArrayLength(ids.get()) : 0;
  const jsize haveRecords = records.get() != nullptr ? env->GetArrayLength(records.get()) : 0;
  if (key.get() == nullptr) {
    TRACE(JniCommon, Err, "BulkLoaderAppendEncoded failed for table %s, error: row without a key",
          call.name.c_str());
    return EINVAL;
  }
  if (n < 0 || n > BulkLoadRow::kMaxFamilies || n > haveIds || n > haveRecords) {
    TRACE(JniCommon, Err,
          "BulkLoaderAppendEncoded failed for table %s, error: %lld families with %lld ids and "
          "%lld records",
          call.name.c_str(), static_cast<ll>(n), static_cast<ll>(haveIds),
          static_cast<ll>(haveRecords));
    return EINVAL;
  }
  const jsize keyLen = env->GetArrayLength(key.get());
  call.key.resize(static_cast<size_t>(keyLen));
  env->GetByteArrayRegion(key.get(), 0, keyLen, reinterpret_cast<jbyte*>(call.key.data()));
  jint familyIds[BulkLoadRow::kMaxFamilies];
  if (n > 0) env->GetIntArrayRegion(ids.get(), 0, n, familyIds);

  call.row.key = StringRef(call.key.data(), call.key.size());
  call.row.nFam = 0;
  const int64_t now = Clock::Get()->WallMicros() / 1000;
  // Below 2^31 before each record, so adding one cannot wrap.
  uint64_t total = static_cast<uint64_t>(keyLen);
  for (jint j = 0; j < n; j++) {
    const char* data = nullptr;
    size_t len = 0;
    if (int err = ReadRecord(call, records.get(), j, &data, &len); err != 0) return err;
    total += len;
    if (total > static_cast<uint64_t>(kMaxRowBytes)) {
      TRACE(JniCommon, Err,
            "BulkLoaderAppend failed for table %s, error: rowSize %lld > max supported %d",
            call.name.c_str(), static_cast<ll>(total), static_cast<int>(kMaxRowBytes));
      return E2BIG;
    }
    BulkLoadRow::FamilyInfo* info = call.row.AddFamily();
    info->id = familyIds[j];
    info->len = static_cast<int>(len);
    info->data = StringRef(data, len);
    info->timeRange = {now, now};
  }
  *appended = call.loader->AppendRow(&call.row);
  return 0;
}

// The table and loader of an append native.
struct AppendTarget {
  Inode* table = nullptr;
  BulkLoader* loader = nullptr;
  std::string name;
};

// False, after the native's trace, when the handles name no open table or
// no loader (the call answers EINVAL).
bool FindAppendTarget(bool encoded, jlong client, jlong table, jlong bulkLoaderPtr,
                      AppendTarget* out) {
  out->table = CheckedTable(client, table);
  if (out->table == nullptr) {
    const TableFid f(HandleInode(table));
    TRACE(JniCommon, Debug,
          encoded ? "JNI BulkLoaderAppendEncoded, Invalid inode%llu.%llu.%llu"
                  : "JNI BulkLoaderAppend, Invalid inode%llu.%llu.%llu",
          f.cid, f.cinum, f.uniq);
    return false;
  }
  out->name = TableName(out->table);
  out->loader = LoaderOf(bulkLoaderPtr);
  if (out->loader == nullptr) {
    TRACE(JniCommon, Debug,
          encoded ? "JNI BulkLoaderAppendEncoded, Invalid bulkLoaderId for table %s"
                  : "JNI BulkLoaderAppend, Invalid bulkLoaderId for table %s",
          out->name.c_str());
    return false;
  }
  return true;
}

// Runs append(row) on the n elements of `rows` in order: 0, or the first
// answer that is not 0. A null element ends the call with EINVAL.
template <typename Append>
int ForEachRow(JNIEnv* env, jobjectArray rows, jsize n, const AppendTarget& t, bool encoded,
               Append&& append) {
  for (jsize i = 0; i < n; i++) {
    jni::ScopedLocalRef<jobject> obj(env, env->GetObjectArrayElement(rows, i));
    if (obj.get() == nullptr) {
      const TableFid f(t.table);
      TRACE(JniCommon, Err,
            encoded ? "BulkLoaderAppendEncodedEncoded failed for table %s,error: Mismatch in "
                      "number of rows in a put request received fid %llu.%llu.%llu"
                    : "BulkLoaderAppend failed for table %s, error: Mismatch in number of rows "
                      "in a put request received fid %llu.%llu.%llu",
            t.name.c_str(), f.cid, f.cinum, f.uniq);
      return EINVAL;
    }
    if (int err = append(obj.get()); err != 0) return err;
  }
  return 0;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_GetBulkLoader(
    JNIEnv* env, jclass, jlong client, jlong table, jbyteArray tableUuidForPuts, jobject userInfo) {
  return jni::Guarded(env, jlong{0}, [&]() -> jlong {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      const TableFid f(HandleInode(table));
      TRACE(JniCommon, Err, "Invalid operation GetBulkLoader on %llu.%llu.%llu", f.cid, f.cinum,
            f.uniq);
      return 0;
    }
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    // The identity error itself is the answer; the other natives take it
    // for no loader.
    if (int err = UserInstallError(user); err != 0) return err;
    const std::string name = TableName(inode);
    const TableFid f(inode);
    TRACE(JniCommon, Debug, "-- Enter JNI GetBulkLoader -- table %s fid = %llu.%llu.%llu",
          name.c_str(), f.cid, f.cinum, f.uniq);
    std::string uuid;
    if (tableUuidForPuts != nullptr) {
      TRACE(JniCommon, Debug, "TableUuid present for bulkload on table %s, fid = %llu.%llu.%llu",
            name.c_str(), f.cid, f.cinum, f.uniq);
      uuid.resize(static_cast<size_t>(env->GetArrayLength(tableUuidForPuts)));
      env->GetByteArrayRegion(tableUuidForPuts, 0, static_cast<jsize>(uuid.size()),
                              reinterpret_cast<jbyte*>(uuid.data()));
    }
    std::unique_ptr<BulkLoader> loader(new (std::nothrow) BulkLoader());
    if (loader == nullptr) {
      TRACE(JniCommon, Err, "Failed to allocate a bulkLoader for table %s", name.c_str());
      return 0;
    }
    const int err = static_cast<int>(loader->Init(c, inode, StringRef(uuid.data(), uuid.size())));
    if (err != 0) {
      TRACE(JniCommon, Err,
            "Failed to init bulkloader for table %s, error = %s(%lld) fid %llu.%llu.%llu",
            name.c_str(), STRERROR(err), static_cast<ll>(err), f.cid, f.cinum, f.uniq);
      DropPathOnStale(c, inode, err);
      DestroyLoader(loader.release());
      return 0;
    }
    TRACE(JniCommon, Debug, "-- Exit JNI GetBulkLoader -- table %s, bulkLoader=%p", name.c_str(),
          static_cast<const void*>(loader.get()));
    return HandleOf(loader.release());
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_BulkLoaderAppend(
    JNIEnv* env, jclass, jlong client, jlong table, jlong bulkLoaderPtr, jobjectArray putArray,
    jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    AppendTarget t;
    if (!FindAppendTarget(false, client, table, bulkLoaderPtr, &t)) return EINVAL;
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    if (int err = UserInstallError(user); err != 0) return err;
    const jsize n = putArray != nullptr ? env->GetArrayLength(putArray) : 0;
    TRACE(JniCommon, Debug, " -- Enter BulkLoaderAppend -- table %s bulkLoader=%p", t.name.c_str(),
          static_cast<const void*>(t.loader));
    if (n == 0) {
      TRACE(JniCommon, Debug, " -- Exit JNI BulkLoaderAppend -- table %s, error = %lld",
            t.name.c_str(), static_cast<ll>(EINVAL));
      return EINVAL;
    }
    // A JSON row travels only as a whole compressed row, which a bulk load
    // has not got; whole-row deletes are refused by kind.
    if (t.table->json(c)) {
      TRACE(JniCommon, Err,
            "BulkLoaderAppend failed for table %s, error: puts of a JSON table are not loadable",
            t.name.c_str());
      return EINVAL;
    }
    auto call = std::make_unique<PutCall>();
    call->env = env;
    if (env->GetJavaVM(&call->vm) != JNI_OK) call->vm = nullptr;
    call->classes.emplace(env, putArray);
    call->client = c;
    call->table = t.table;
    call->loader = t.loader;
    call->name = t.name;
    if (!call->buf.Reserve(kFirstRowBuffer)) return ENOMEM;
    call->encoder.Init(CopyTempBytes, &call->out, 0, false, false, false, nullptr);
    const int err =
        ForEachRow(env, putArray, n, t, false, [&](jobject put) { return AppendPut(*call, put); });
    if (err != 0) return err;
    TRACE(JniCommon, Debug, " -- Exit BulkLoaderAppend -- table %s bulkLoader %p", t.name.c_str(),
          static_cast<const void*>(t.loader));
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_BulkLoaderAppendEncoded(
    JNIEnv* env, jclass, jlong client, jlong table, jlong bulkLoaderPtr, jobjectArray putArray) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    AppendTarget t;
    if (!FindAppendTarget(true, client, table, bulkLoaderPtr, &t)) {
      return EINVAL;
    }
    const jsize n = putArray != nullptr ? env->GetArrayLength(putArray) : 0;
    if (n == 0) return 0;
    auto call = std::make_unique<EncodedCall>();
    call->env = env;
    call->loader = t.loader;
    call->name = t.name;
    // Earlier rows' answers stay saved in the loader: BulkLoaderClose
    // reports them.
    uint32_t last = 0;
    const int err = ForEachRow(env, putArray, n, t, true,
                               [&](jobject row) { return AppendEncoded(*call, row, &last); });
    return err != 0 ? err : static_cast<jint>(last);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_BulkLoaderClose(JNIEnv* env, jclass,
                                                                           jlong client,
                                                                           jlong table,
                                                                           jlong bulkLoaderPtr) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    BulkLoader* loader = LoaderOf(bulkLoaderPtr);
    if (loader == nullptr) return -EINVAL;
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      // The table went stale under the load: its spills and workers still
      // have to end, whatever the answer.
      loader->FinishBulkLoad();
      DestroyLoader(loader);
      return -EINVAL;
    }
    const std::string name = TableName(inode);
    const TableFid f(inode);
    TRACE(JniCommon, Debug,
          "-- Enter JNI BulkLoaderClose -- table %s fid = %llu.%llu.%llu bulkLoader=%p",
          name.c_str(), f.cid, f.cinum, f.uniq, static_cast<const void*>(loader));
    const uint32_t err = loader->FinishBulkLoad();
    loader->ReleaseMem();
    TRACE(JniCommon, Debug,
          "-- Exit JNI BulkLoaderClose -- table %s fid = %llu.%llu.%llu bulkLoader=%p",
          name.c_str(), f.cid, f.cinum, f.uniq, static_cast<const void*>(loader));
    delete loader;
    return static_cast<jint>(err);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
