#include "fs/client/fileclient/cc/jni/table/jni_put.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/jni/table/java_buffers.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/common/clock.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/jni/jvm_attach.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/row_family_delete.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_PUT_H);

namespace tyrn::fs {

namespace {

using ll = long long;

// The encoder refuses with -1; a row it refuses is a bad row.
int EncoderStatus(int rc) { return rc == 0 ? 0 : EINVAL; }

// [off, off + len) lies within an array of `length` bytes.
bool InArray(jint off, jint len, jsize length) {
  return off >= 0 && len >= 0 && int64_t{off} + len <= length;
}

// Pinned-free reads of small int arrays: the counts of a put.
bool ReadInts(JNIEnv* env, jintArray a, int n, PutInts* out) {
  if (n == 0) return true;
  if (a == nullptr || env->GetArrayLength(a) < n) return false;
  env->GetIntArrayRegion(a, 0, n, out->Resize(static_cast<size_t>(n)));
  return true;
}

// A local frame for one encoding: a flusher thread never returns to Java,
// so nothing else would free what the encoding makes. The checks use one
// too: its end drops their references at once, cheaper than one by one.
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env, jint capacity = 16)
      : env_(env), ok_(env->PushLocalFrame(capacity) == 0) {
    if (!ok_) env->ExceptionClear();
  }
  ~LocalFrame() {
    if (ok_) env_->PopLocalFrame(nullptr);
  }
  bool ok() const { return ok_; }

 private:
  JNIEnv* env_;
  bool ok_;
};

// References a put's check holds besides its cells' (its arrays, and a
// class looked up for an object of another class).
constexpr jint kPutRefs = 8;
// Cells checked in one frame, and the references each holds meanwhile (the
// cell and its arrays).
constexpr int64_t kCellsPerFrame = 5;
constexpr jint kCellRefs = 3;

// The array class of `cache`'s class, made once per process into `slot` (a
// global reference never dropped): Java's own store checks keep every
// element of such an array an instance of that class. Null when it cannot
// be had.
jclass ArrayClassOf(JNIEnv* e, jni::FieldCache& cache, std::atomic<jclass>* slot) {
  jclass ac = slot->load(std::memory_order_acquire);
  if (ac != nullptr) return ac;
  const jclass cls = cache.CachedClass();
  if (cls == nullptr) return nullptr;
  jni::ScopedLocalRef<jobjectArray> empty(e, e->NewObjectArray(0, cls, nullptr));
  if (empty.get() == nullptr) {
    e->ExceptionClear();
    return nullptr;
  }
  jni::ScopedLocalRef<jclass> local(e, e->GetObjectClass(empty.get()));
  auto made = static_cast<jclass>(e->NewGlobalRef(local.get()));
  if (made == nullptr) return nullptr;
  if (slot->compare_exchange_strong(ac, made, std::memory_order_acq_rel)) return made;
  e->DeleteGlobalRef(made);  // another thread's is kept
  return ac;
}

std::atomic<jclass> gPutArrayClass{nullptr};
std::atomic<jclass> gCellArrayClass{nullptr};

// The cached ids of `cache` when `array` is an array of its class, else null.
const jfieldID* IdsForArray(JNIEnv* e, jobjectArray array, jni::FieldCache& cache,
                            std::atomic<jclass>* slot) {
  if (array == nullptr) return nullptr;
  const jclass ac = ArrayClassOf(e, cache, slot);
  return ac != nullptr && e->IsInstanceOf(array, ac) ? cache.CachedIds() : nullptr;
}

}  // namespace

// ---- PutCallClasses ----

PutCallClasses::PutCallClasses(JNIEnv* env, jobjectArray puts)
    : putIds_(IdsForArray(env, puts, FieldsInfo(PutField{}), &gPutArrayClass)) {}

const jfieldID* PutCallClasses::cellIds(JNIEnv* env, jobjectArray cells) {
  if (cells == nullptr) return nullptr;
  // Every put is of the cached class, whose cell field declares the class
  // of every cell array: one array tells for all.
  if (putIds_ != nullptr && cellsChecked_) return cellIds_;
  const jfieldID* ids = IdsForArray(env, cells, FieldsInfo(KVField{}), &gCellArrayClass);
  if (putIds_ != nullptr) {
    cellIds_ = ids;
    cellsChecked_ = true;
  }
  return ids;
}

// ---- TyrnJniKeyValue ----

TyrnJniKeyValue::TyrnJniKeyValue(JNIEnv* env, jobject kv, const jfieldID* ids)
    : jniEnv(env), kvObj(kv) {
  if (ids != nullptr && kv != nullptr) {
    kvFieldsInfo.Adopt(ids);
  } else {
    kvFieldsInfo.Bind(env, kv);
  }
}

TyrnJniKeyValue::~TyrnJniKeyValue() {
  if (kvObj != nullptr) jniEnv->DeleteLocalRef(kvObj);
}

int64_t TyrnJniKeyValue::timestamp() const {
  return jniEnv->GetLongField(kvObj, kvFieldsInfo[KVField::timestamp]);
}
bool TyrnJniKeyValue::firstCell() const {
  return jniEnv->GetBooleanField(kvObj, kvFieldsInfo[KVField::firstCell]) == JNI_TRUE;
}
bool TyrnJniKeyValue::lastCell() const {
  return jniEnv->GetBooleanField(kvObj, kvFieldsInfo[KVField::lastCell]) == JNI_TRUE;
}

void TyrnJniKeyValue::updateValue(const std::string& value) {
  jni::ScopedLocalRef<jbyteArray> a(jniEnv, jni::NewByteArray(jniEnv, value.data(), value.size()));
  if (a.get() == nullptr) {
    jniEnv->ExceptionClear();
    TRACE(ApiCommon, Err, "Could not make a value array of %lld bytes",
          static_cast<ll>(value.size()));
    return;
  }
  jniEnv->SetObjectField(kvObj, kvFieldsInfo[KVField::value], a.get());
}

bool TyrnJniKeyValue::ReadRange(jbyteArray a, jsize length, jint off, jint len,
                                std::vector<char>* scratch, size_t at) {
  if (a == nullptr || !InArray(off, len, length)) return false;
  if (scratch->size() < at + static_cast<size_t>(len)) scratch->resize(at + len);
  jniEnv->GetByteArrayRegion(a, off, len, reinterpret_cast<jbyte*>(scratch->data() + at));
  return true;
}

bool TyrnJniKeyValue::ReadCell(jbyteArray a, jsize length, jint coff, jint clen, jint voff,
                               jint vlen, std::vector<char>* scratch, const char** qual,
                               const char** val) {
  if (a == nullptr || !InArray(coff, clen, length) || !InArray(voff, vlen, length)) return false;
  // A qualifier and a value that lie close together, as in a serialised
  // cell, come over in one read: each JNI call costs more than the bytes.
  const int64_t lo = std::min(coff, voff);
  const int64_t hi = std::max(int64_t{coff} + clen, int64_t{voff} + vlen);
  if (hi - lo <= int64_t{clen} + vlen + kMaxCellGap) {
    if (!ReadRange(a, length, static_cast<jint>(lo), static_cast<jint>(hi - lo), scratch, 0))
      return false;
    *qual = scratch->data() + (coff - lo);
    *val = scratch->data() + (voff - lo);
    return true;
  }
  if (!ReadRange(a, length, coff, clen, scratch, 0) ||
      !ReadRange(a, length, voff, vlen, scratch, static_cast<size_t>(clen))) {
    return false;
  }
  *qual = scratch->data();
  *val = scratch->data() + clen;
  return true;
}

int TyrnJniKeyValue::check(char type) {
  if (!bound()) return EINVAL;
  // The caller's frame drops the references.
  if (TyrnJniPut::AsyncLayout(type)) {
    if (jniEnv->GetObjectField(kvObj, kvFieldsInfo[KVField::qualifier]) == nullptr) return EINVAL;
    if (type != 1) return 0;
    return jniEnv->GetObjectField(kvObj, kvFieldsInfo[KVField::value]) != nullptr ? 0 : EINVAL;
  }
  auto a = static_cast<jbyteArray>(
      jniEnv->GetObjectField(kvObj, kvFieldsInfo[KVField::serializedKeyValue]));
  if (a == nullptr) return EINVAL;
  const jsize length = jniEnv->GetArrayLength(a);
  if (!InArray(jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::columnOff]),
               jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::columnLen]), length)) {
    return EINVAL;
  }
  if (type != 0 && type != 2) return 0;
  return InArray(jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::valueOff]),
                 jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::valueLen]), length)
             ? 0
             : EINVAL;
}

int TyrnJniKeyValue::encodeSyncHBaseFormat(rowfmt::RowColEncoder* encoder, char type, int64_t ts,
                                           bool first, bool last, std::vector<char>* scratch) {
  jni::ScopedLocalRef<jbyteArray> a(jniEnv, static_cast<jbyteArray>(jniEnv->GetObjectField(
                                                kvObj, kvFieldsInfo[KVField::serializedKeyValue])));
  if (a.get() == nullptr) return EINVAL;
  const jsize length = jniEnv->GetArrayLength(a.get());
  const jint coff = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::columnOff]);
  const jint clen = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::columnLen]);
  const size_t qlen = static_cast<size_t>(clen);
  if (type == 0 || type == 2) {
    const jint voff = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::valueOff]);
    const jint vlen = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::valueLen]);
    const char* qual = nullptr;
    const char* val = nullptr;
    if (!ReadCell(a.get(), length, coff, clen, voff, vlen, scratch, &qual, &val)) return EINVAL;
    TRACE(ApiCommon, Debug, "Putting qual='%s' val='%s'%lld", std::string_view(qual, qlen),
          std::string_view(val, static_cast<size_t>(vlen)), static_cast<ll>(vlen));
    // The delete flag means nothing to a put; it is read for the trace alone.
    TRACE(ApiCommon, Debug, " len=%lld vlen=%lld fCell=%lld lcell=%lld delC=%lld",
          static_cast<ll>(qlen), static_cast<ll>(vlen), static_cast<ll>(first),
          static_cast<ll>(last),
          static_cast<ll>(jniEnv->GetBooleanField(kvObj, kvFieldsInfo[KVField::deleteColumn])));
    int rc = first ? encoder->PutColumn(qual, qlen) : 0;
    if (rc == 0) rc = encoder->PutValue(ts, last);
    if (rc == 0) rc = encoder->PutBinary(val, static_cast<uint64_t>(vlen));
    if (rc != 0) TRACE(ApiCommon, Err, "PutRow Enc failed %lld", static_cast<ll>(rc));
    return EncoderStatus(rc);
  }
  if (!ReadRange(a.get(), length, coff, clen, scratch, 0)) return EINVAL;
  const bool deleteColumn =
      jniEnv->GetBooleanField(kvObj, kvFieldsInfo[KVField::deleteColumn]) == JNI_TRUE;
  if (type != 20 && type != 25) return EINVAL;
  int rc;
  if (deleteColumn || qlen > 0) {
    rc = encoder->PutColumn(scratch->data(), qlen);
    if (rc == 0) rc = encoder->PutValue(ts, true);
    if (rc == 0) rc = deleteColumn ? encoder->PutDeleteExact() : encoder->PutDelete();
  } else {
    rc = encoder->BuildRowDelete(ts);
  }
  if (rc != 0) TRACE(ApiCommon, Err, "Delete Encoder failed%lld", static_cast<ll>(rc));
  return EncoderStatus(rc);
}

int TyrnJniKeyValue::encodeAsyncHBaseFormat(rowfmt::RowColEncoder* encoder, char type, int64_t ts,
                                            bool first, bool last, std::vector<char>* scratch) {
  jni::ScopedLocalRef<jbyteArray> q(jniEnv, static_cast<jbyteArray>(jniEnv->GetObjectField(
                                                kvObj, kvFieldsInfo[KVField::qualifier])));
  if (q.get() == nullptr) return EINVAL;
  const jsize qn = jniEnv->GetArrayLength(q.get());
  if (!ReadRange(q.get(), qn, 0, qn, scratch, 0)) return EINVAL;
  const size_t qlen = static_cast<size_t>(qn);
  int rc = 0;
  switch (type) {
    case 24:
      if (qlen > 0) {
        rc = encoder->PutColumn(scratch->data(), qlen);
        if (rc == 0) rc = encoder->PutValue(ts, true);
        if (rc == 0) rc = encoder->PutDelete();
      } else {
        rc = encoder->BuildRowDelete(ts);
      }
      if (rc != 0) TRACE(ApiCommon, Err, "Del async failed %lld", static_cast<ll>(rc));
      return EncoderStatus(rc);
    case 28:
      // An exact delete of no column deletes nothing.
      if (qlen == 0) return 0;
      rc = encoder->PutColumn(scratch->data(), qlen);
      if (rc == 0) rc = encoder->PutValue(ts, true);
      if (rc == 0) rc = encoder->PutDeleteExact();
      if (rc != 0) TRACE(ApiCommon, Err, "Del exact async failed %lld", static_cast<ll>(rc));
      return EncoderStatus(rc);
    case 1: {
      jni::ScopedLocalRef<jbyteArray> v(jniEnv, static_cast<jbyteArray>(jniEnv->GetObjectField(
                                                    kvObj, kvFieldsInfo[KVField::value])));
      if (v.get() == nullptr) return EINVAL;
      const jsize vn = jniEnv->GetArrayLength(v.get());
      if (!ReadRange(v.get(), vn, 0, vn, scratch, qlen)) return EINVAL;
      TRACE(ApiCommon, Debug, "Async Put qual='%s' qual='%s' ",
            std::string_view(scratch->data(), qlen), std::string_view(scratch->data(), qlen));
      rc = first ? encoder->PutColumn(scratch->data(), qlen) : 0;
      if (rc == 0) rc = encoder->PutValue(ts, last);
      if (rc == 0) rc = encoder->PutBinary(scratch->data() + qlen, static_cast<uint64_t>(vn));
      if (rc != 0) TRACE(ApiCommon, Err, "Put KV failed %lld", static_cast<ll>(rc));
      return EncoderStatus(rc);
    }
    default:
      return EINVAL;
  }
}

int TyrnJniKeyValue::appendTo(Qualifier* q, AppendRequest* req) {
  std::vector<char> bytes;
  jni::ScopedLocalRef<jbyteArray> a(jniEnv, static_cast<jbyteArray>(jniEnv->GetObjectField(
                                                kvObj, kvFieldsInfo[KVField::serializedKeyValue])));
  if (a.get() != nullptr) {
    const jint coff = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::columnOff]);
    const jint clen = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::columnLen]);
    const jint voff = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::valueOff]);
    const jint vlen = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::valueLen]);
    const jsize length = jniEnv->GetArrayLength(a.get());
    if (!ReadRange(a.get(), length, coff, clen, &bytes, 0) ||
        !ReadRange(a.get(), length, voff, vlen, &bytes, static_cast<size_t>(clen))) {
      return EINVAL;
    }
    q->add_qualifiers(bytes.data(), static_cast<size_t>(clen));
    req->add_values(bytes.data() + clen, static_cast<size_t>(vlen));
    return 0;
  }
  jni::ScopedLocalRef<jbyteArray> qa(jniEnv, static_cast<jbyteArray>(jniEnv->GetObjectField(
                                                 kvObj, kvFieldsInfo[KVField::qualifier])));
  jni::ScopedLocalRef<jbyteArray> va(
      jniEnv, static_cast<jbyteArray>(jniEnv->GetObjectField(kvObj, kvFieldsInfo[KVField::value])));
  if (qa.get() == nullptr || va.get() == nullptr) return EINVAL;
  const jsize qn = jniEnv->GetArrayLength(qa.get());
  const jsize vn = jniEnv->GetArrayLength(va.get());
  if (!ReadRange(qa.get(), qn, 0, qn, &bytes, 0) ||
      !ReadRange(va.get(), vn, 0, vn, &bytes, static_cast<size_t>(qn))) {
    return EINVAL;
  }
  q->add_qualifiers(bytes.data(), static_cast<size_t>(qn));
  req->add_values(bytes.data() + qn, static_cast<size_t>(vn));
  return 0;
}

// ---- TyrnJniPut ----

bool TyrnJniPut::KnownType(char t) {
  switch (t) {
    case 0:
    case 1:
    case 2:
    case 17:
    case 18:
    case 19:
    case 20:
    case 24:
    case 25:
    case 28:
      return true;
    default:
      return false;
  }
}

TyrnJniPut::TyrnJniPut(JNIEnv* env, jobject put) : TyrnJniPut(env, put, nullptr, nullptr) {}

TyrnJniPut::TyrnJniPut(JNIEnv* env, jobject put, JavaVM* vm, const jfieldID* ids)
    : vm_(vm), jniEnv(env), putObj(put) {
  if (vm_ == nullptr && env->GetJavaVM(&vm_) != JNI_OK) vm_ = nullptr;
  if (ids != nullptr && put != nullptr) {
    putFieldsInfo.Adopt(ids);
  } else if (!putFieldsInfo.Bind(env, put)) {
    return;
  }
  type = static_cast<char>(env->GetByteField(put, putFieldsInfo[PutField::type]));
  // Resolved here, on the caller's thread, for the flusher that completes
  // the put.
  PutDoneMethod(env);
}

TyrnJniPut::~TyrnJniPut() {
  releaseKey();
  if (tableUuid != nullptr) jniReleaseKey(tableUuid);
  JNIEnv* e = (!tyrnKeyValues.empty() || keyvalArray != nullptr || globalRef) ? env() : nullptr;
  tyrnKeyValues.clear();
  if (keyvalArray != nullptr && e != nullptr) e->DeleteLocalRef(keyvalArray);
  if (globalRef && putObj != nullptr && e != nullptr) e->DeleteGlobalRef(putObj);
}

JNIEnv* TyrnJniPut::env() {
  jint err = 0;
  JNIEnv* e = vm_ != nullptr ? jni::AttachedEnv(vm_, &err) : nullptr;
  return e != nullptr ? e : jniEnv;
}

bool TyrnJniPut::ints(JNIEnv* e, PutField field, int n, PutInts* out) {
  jni::ScopedLocalRef<jintArray> a(
      e, static_cast<jintArray>(e->GetObjectField(putObj, putFieldsInfo[field])));
  return ReadInts(e, a.get(), n, out);
}

int TyrnJniPut::check(bool isJson, PutCallClasses* classes) {
  if (!bound() || putObj == nullptr) return EINVAL;
  // On the native's own thread, in a frame that drops what the check reads.
  JNIEnv* e = jniEnv;
  if (!KnownType(type)) {
    TRACE(JniCommon, Err, "Put of unknown type %lld refused", static_cast<ll>(type));
    return EINVAL;
  }
  LocalFrame frame(e, kPutRefs + kCellsPerFrame * kCellRefs);
  if (!frame.ok()) return ENOMEM;
  auto k = static_cast<jbyteArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::key]));
  if (k == nullptr) {
    TRACE(JniCommon, Err, "Put without a row key refused");
    return EINVAL;
  }
  const jlong rowBytes = e->GetLongField(putObj, putFieldsInfo[PutField::rowTotalBytes]);
  const jint numCells = e->GetIntField(putObj, putFieldsInfo[PutField::numCells]);
  const jint numFamilies = e->GetIntField(putObj, putFieldsInfo[PutField::numFamilies]);
  if (rowBytes < 0 || numCells < 0 || numFamilies < 0) {
    TRACE(JniCommon, Err, "Put with a negative size or count refused: %lld %lld %lld",
          static_cast<ll>(rowBytes), static_cast<ll>(numCells), static_cast<ll>(numFamilies));
    return EINVAL;
  }
  int err = 0;
  if (!IsWholeRowDeleteKind(type)) {
    PutInts cpf;
    PutInts fams;
    if (!ReadInts(
            e, static_cast<jintArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::families])),
            numFamilies, &fams) ||
        (!isJson && !ReadInts(e,
                              static_cast<jintArray>(e->GetObjectField(
                                  putObj, putFieldsInfo[PutField::cellsPerFamily])),
                              numFamilies, &cpf))) {
      TRACE(JniCommon, Err, "Put of %lld families with shorter family arrays refused",
            static_cast<ll>(numFamilies));
      return EINVAL;
    }
    err = isJson ? checkJson(e, fams.data(), numFamilies)
                 : checkCells(e, cpf.data(), fams.data(), numFamilies, classes);
  }
  if (err != 0) return err;
  // What the engine asks on this thread, read once: the counts as checked,
  // and the key it sorts and sends the row by.
  if (key == nullptr && !copyKeyHere(e, k)) return ENOMEM;
  numCells_ = numCells;
  numFamilies_ = numFamilies;
  rowBytes_ = rowBytes;
  checked_ = true;
  return 0;
}

int TyrnJniPut::checkCells(JNIEnv* e, const jint* cpf, const jint* fams, int numFamilies,
                           PutCallClasses* classes) {
  int64_t cells = 0;
  for (int i = 0; i < numFamilies; i++) {
    if (cpf[i] < 0 || (cpf[i] > 0 && fams[i] <= 0)) {
      TRACE(JniCommon, Err, "Put with family %lld of id %lld and %lld cells refused",
            static_cast<ll>(i), static_cast<ll>(fams[i]), static_cast<ll>(cpf[i]));
      return EINVAL;
    }
    cells += cpf[i];
  }
  auto kvs = static_cast<jobjectArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::keyvals]));
  const int64_t have = kvs != nullptr ? e->GetArrayLength(kvs) : 0;
  if (cells > have) {
    TRACE(JniCommon, Err, "Put of %lld cells with %lld cell objects refused",
          static_cast<ll>(cells), static_cast<ll>(have));
    return EINVAL;
  }
  if (cells == 0) return 0;
  const jfieldID* ids = classes != nullptr
                            ? classes->cellIds(e, kvs)
                            : IdsForArray(e, kvs, FieldsInfo(KVField{}), &gCellArrayClass);
  for (int64_t from = 0; from < cells; from += kCellsPerFrame) {
    // The put's own frame holds the first few cells; a frame costs more
    // than the references it saves deleting.
    std::optional<LocalFrame> frame;
    if (cells > kCellsPerFrame) {
      frame.emplace(e, kCellsPerFrame * kCellRefs);
      if (!frame->ok()) return ENOMEM;
    }
    const int64_t to = std::min(cells, from + kCellsPerFrame);
    for (int64_t i = from; i < to; i++) {
      jobject elem = e->GetObjectArrayElement(kvs, static_cast<jsize>(i));
      if (elem == nullptr) {
        TRACE(ApiCommon, Err, "Mismatch in number of key values received index = %lld",
              static_cast<ll>(i));
        return EINVAL;
      }
      TyrnJniKeyValue kv(e, elem, ids);
      const int err = kv.check(type);
      kv.forget();  // the frame drops it
      if (err != 0) {
        TRACE(JniCommon, Err, "Put with a bad cell %lld refused", static_cast<ll>(i));
        return EINVAL;
      }
    }
  }
  return 0;
}

int TyrnJniPut::checkJson(JNIEnv* e, const jint* fams, int numFamilies) {
  if (numFamilies == 0) return 0;
  // Every family index of a document goes out as a family of the row.
  for (int i = 0; i < numFamilies; i++) {
    if (fams[i] <= 0) {
      TRACE(JniCommon, Err, "JSON put with family %lld of id %lld refused", static_cast<ll>(i),
            static_cast<ll>(fams[i]));
      return EINVAL;
    }
  }
  jni::ScopedLocalRef<jobjectArray> bufs(
      e, static_cast<jobjectArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::encBuffers])));
  PutInts pos;
  PutInts lim;
  if (bufs.get() == nullptr || e->GetArrayLength(bufs.get()) < numFamilies ||
      !ints(e, PutField::encPositions, numFamilies, &pos) ||
      !ints(e, PutField::encLimits, numFamilies, &lim)) {
    TRACE(JniCommon, Err, "JSON put of %lld families with shorter buffer arrays refused",
          static_cast<ll>(numFamilies));
    return EINVAL;
  }
  for (int i = 0; i < numFamilies; i++) {
    jni::ScopedLocalRef<jobject> b(e, e->GetObjectArrayElement(bufs.get(), i));
    if (b.get() == nullptr) continue;
    BufferBytes bytes;
    if (ReadBufferWindow(e, b.get(), pos[i], lim[i], &bytes) != 0) {
      TRACE(ApiCommon, Err, "Buf @ %lld, limit=%lld should be > than position=%lld",
            static_cast<ll>(i), static_cast<ll>(lim[i]), static_cast<ll>(pos[i]));
      return EINVAL;
    }
  }
  return 0;
}

int TyrnJniPut::copyKey(JNIEnv* e, char* buf, size_t bufLen, size_t* len) {
  if (e == nullptr || buf == nullptr || putObj == nullptr || !bound()) return EINVAL;
  jni::ScopedLocalRef<jbyteArray> k(
      e, static_cast<jbyteArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::key])));
  if (k.get() == nullptr) return EINVAL;
  const jsize n = e->GetArrayLength(k.get());
  if (static_cast<size_t>(n) > bufLen) return EINVAL;
  e->GetByteArrayRegion(k.get(), 0, n, reinterpret_cast<jbyte*>(buf));
  *len = static_cast<size_t>(n);
  return 0;
}

int64_t TyrnJniPut::keySize(JNIEnv* e) {
  if (e == nullptr || putObj == nullptr || !bound()) return -1;
  jni::ScopedLocalRef<jbyteArray> k(
      e, static_cast<jbyteArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::key])));
  return k.get() != nullptr ? e->GetArrayLength(k.get()) : -1;
}

int64_t TyrnJniPut::rowTotalBytes() {
  return env()->GetLongField(putObj, putFieldsInfo[PutField::rowTotalBytes]);
}

StringRef* TyrnJniPut::getTableUuid() {
  if (tableUuid == nullptr) {
    tableUuid = new StringRef();
    getTableUuid(tableUuid);
  }
  return tableUuid;
}

void TyrnJniPut::getTableUuid(StringRef* out) {
  JNIEnv* e = env();
  jniGetKey(e, putObj, putFieldsInfo[PutField::tableUuid], out);
}

void TyrnJniPut::setTimeStamp(int64_t ts) {
  env()->SetLongField(putObj, putFieldsInfo[PutField::rowTimeStamp], ts);
}
int64_t TyrnJniPut::getTimeStamp() {
  return env()->GetLongField(putObj, putFieldsInfo[PutField::rowTimeStamp]);
}
int TyrnJniPut::getNumCells() {
  if (checked_) return numCells_;
  return env()->GetIntField(putObj, putFieldsInfo[PutField::numCells]);
}
int TyrnJniPut::getNumFamilies() {
  if (checked_) return numFamilies_;
  return env()->GetIntField(putObj, putFieldsInfo[PutField::numFamilies]);
}
int TyrnJniPut::getRowSize() {
  const jlong n =
      checked_ ? rowBytes_ : env()->GetLongField(putObj, putFieldsInfo[PutField::rowTotalBytes]);
  if (n < 0) return -1;
  return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

void TyrnJniPut::getKey(StringRef* out) {
  if (!jniGetKey(env(), putObj, putFieldsInfo[PutField::key], out)) *out = StringRef();
}

const StringRef* TyrnJniPut::getKey() {
  if (key == nullptr) {
    key = jniGetKey(env(), putObj, putFieldsInfo[PutField::key]);
    // A key that cannot be had is an empty one; the natives refuse a
    // null key before the engine sees the put.
    if (key == nullptr) key = new StringRef();
  }
  return key;
}

void TyrnJniPut::releaseKey() {
  if (key == &keyHere_) {
    keyHeap_.reset();
  } else {
    jniReleaseKey(key);
  }
  key = nullptr;
}

bool TyrnJniPut::copyKeyHere(JNIEnv* e, jbyteArray k) {
  const jsize n = e->GetArrayLength(k);
  char* bytes = keyInline_;
  if (static_cast<size_t>(n) >= sizeof keyInline_) {
    keyHeap_.reset(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
    if (keyHeap_ == nullptr) return false;
    bytes = keyHeap_.get();
  }
  e->GetByteArrayRegion(k, 0, n, reinterpret_cast<jbyte*>(bytes));
  bytes[n] = '\0';
  keyHere_ = StringRef(bytes, static_cast<size_t>(n));
  key = &keyHere_;
  return true;
}

int TyrnJniPut::encodeRow(CompressedRow* crow, BulkLoadRow* brow, rowfmt::RowColEncoder* encoder,
                          size_t start, size_t* counter, bool isJson) {
  if (putObj == nullptr) return EINVAL;
  JNIEnv* e = env();
  int err;
  {
    LocalFrame frame(e);
    if (!frame.ok()) return ENOMEM;
    if (isJson) {
      err = crow != nullptr ? encodeJson(e, crow, encoder, start, counter) : EINVAL;
    } else {
      err = encodeCells(e, crow, brow, nullptr, nullptr, encoder, start, counter);
    }
  }
  releaseAllKeyValues();
  return err;
}

int TyrnJniPut::encodeRow(rowfmt::RowColEncoder* encoder, TempBuf* buf, CheckAndPutRequest* req,
                          bool isJson) {
  if (putObj == nullptr || isJson) return EINVAL;
  JNIEnv* e = env();
  int err;
  {
    LocalFrame frame(e);
    if (!frame.ok()) return ENOMEM;
    err = encodeCells(e, nullptr, nullptr, buf, req, encoder, 0, nullptr);
  }
  releaseAllKeyValues();
  return err;
}

int TyrnJniPut::encodeJson(JNIEnv* e, CompressedRow* crow, rowfmt::RowColEncoder* encoder,
                           size_t start, size_t* counter) {
  const jint numFamilies = e->GetIntField(putObj, putFieldsInfo[PutField::numFamilies]);
  if (numFamilies <= 0) return numFamilies == 0 ? 0 : EINVAL;
  auto bufs =
      static_cast<jobjectArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::encBuffers]));
  PutInts fams;
  PutInts pos;
  PutInts lim;
  if (bufs == nullptr || e->GetArrayLength(bufs) < numFamilies ||
      !ints(e, PutField::families, numFamilies, &fams) ||
      !ints(e, PutField::encPositions, numFamilies, &pos) ||
      !ints(e, PutField::encLimits, numFamilies, &lim)) {
    TRACE(ApiCommon, Err, "Invalid index - %lld, limit=%lld", static_cast<ll>(numFamilies),
          static_cast<ll>(bufs != nullptr ? e->GetArrayLength(bufs) : 0));
    return EINVAL;
  }
  for (int i = 0; i < numFamilies; i++) {
    // Read again: the Java side may have changed the put since its check.
    if (fams[i] <= 0) return EINVAL;
    jni::ScopedLocalRef<jobject> b(e, e->GetObjectArrayElement(bufs, i));
    BufferBytes bytes;
    const char* data = nullptr;
    size_t size = 0;
    if (b.get() == nullptr) {
      // The whole family is deleted.
      TRACE(ApiCommon, Debug, "del @ fam idx %d\n", i);
      data = rowfmt::jsondeleteCFBuf;
      size = static_cast<size_t>(rowfmt::jsondeleteCFBufSize);
    } else {
      if (ReadBufferWindow(e, b.get(), pos[i], lim[i], &bytes) != 0) {
        TRACE(ApiCommon, Err, "Buf @ %lld, limit=%lld should be > than position=%lld",
              static_cast<ll>(i), static_cast<ll>(lim[i]), static_cast<ll>(pos[i]));
        return EINVAL;
      }
      // Read in place all the same.
      if (bytes.direct()) TRACE(ApiCommon, Err, "JNI expects buffer to be nonDirectBuffer");
      data = bytes.data();
      size = bytes.size();
    }
    TRACE(ApiCommon, Debug, "encoded buffer capacity=%d @ fam idx %d\n", static_cast<int>(size), i);
    FamilyValueIndex* entry = crow->add_families();
    entry->set_id(fams[i]);
    const int err = encoder->CopyEncodedBuffer(data, size);
    if (err != 0) return err;
    entry->set_length(static_cast<uint32_t>(*counter - start));
    encoder->Reset();
    start = *counter;
  }
  return 0;
}

int TyrnJniPut::encodeCells(JNIEnv* e, CompressedRow* crow, BulkLoadRow* brow, TempBuf* tbuf,
                            CheckAndPutRequest* cpReq, rowfmt::RowColEncoder* encoder, size_t start,
                            size_t* counter) {
  const jint numFamilies = e->GetIntField(putObj, putFieldsInfo[PutField::numFamilies]);
  if (numFamilies < 0) return EINVAL;
  PutInts cpf;
  PutInts fams;
  if (!ints(e, PutField::cellsPerFamily, numFamilies, &cpf) ||
      !ints(e, PutField::families, numFamilies, &fams)) {
    TRACE(ApiCommon, Err, "Put of %lld families with shorter family arrays",
          static_cast<ll>(numFamilies));
    return EINVAL;
  }
  auto kvs = static_cast<jobjectArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::keyvals]));
  const int64_t have = kvs != nullptr ? e->GetArrayLength(kvs) : 0;
  const jfieldID* ids =
      have > 0 ? IdsForArray(e, kvs, FieldsInfo(KVField{}), &gCellArrayClass) : nullptr;
  const int64_t threshold = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  size_t before = tbuf != nullptr ? tbuf->off : 0;
  int64_t cellPos = 0;
  for (int i = 0; i < numFamilies; i++) {
    const jint cells = cpf[i];
    if (cells < 0 || (cells > 0 && fams[i] <= 0) || cellPos + cells > have) {
      TRACE(ApiCommon, Err, "Mismatch in number of key values received index = %lld",
            static_cast<ll>(cellPos + cells));
      return EINVAL;
    }
    if (cells == 0) continue;
    TRACE(ApiCommon, Debug, "encodeRow cf_id=%lld cells=%lld typ=%lld", static_cast<ll>(fams[i]),
          static_cast<ll>(cells), static_cast<ll>(type));
    FamilyValueIndex* entry = nullptr;
    BulkLoadRow::FamilyInfo* info = nullptr;
    if (crow != nullptr) {
      entry = crow->add_families();
      entry->set_id(fams[i]);
    } else if (brow != nullptr) {
      info = brow->AddFamily();
      if (info == nullptr) {
        TRACE(ApiCommon, Err, "Bulk-load row of more than %d families refused",
              BulkLoadRow::kMaxFamilies);
        return EINVAL;
      }
      info->id = fams[i];
    }
    encoder->Reset();
    for (jint j = 0; j < cells; j++, cellPos++) {
      jobject elem = e->GetObjectArrayElement(kvs, static_cast<jsize>(cellPos));
      if (elem == nullptr) {
        TRACE(ApiCommon, Err, "Mismatch in number of key values received index = %lld",
              static_cast<ll>(cellPos));
        return EINVAL;
      }
      TyrnJniKeyValue kv(e, elem, ids);
      if (!kv.bound()) return EINVAL;
      const int64_t ts = kv.timestamp();
      const bool first = kv.firstCell();
      const bool last = kv.lastCell();
      TRACE(ApiCommon, Debug,
            "index = %lld, firstCell = %lld, lastCell = %lld, timestamp = %lld type=%lld",
            static_cast<ll>(cellPos), static_cast<ll>(first), static_cast<ll>(last),
            static_cast<ll>(ts), static_cast<ll>(type));
      if (info != nullptr && ts != rowfmt::kRowColDefaultVersion) {
        if (ts < info->timeRange.mints_) info->timeRange.mints_ = ts;
        if (ts > info->timeRange.maxts_) info->timeRange.maxts_ = ts;
      }
      const int64_t t0 = threshold > 0 ? Clock::Get()->NowMicros() : 0;
      const int err = AsyncLayout(type)
                          ? kv.encodeAsyncHBaseFormat(encoder, type, ts, first, last, &scratch_)
                          : kv.encodeSyncHBaseFormat(encoder, type, ts, first, last, &scratch_);
      if (threshold > 0) {
        const int64_t ms = (Clock::Get()->NowMicros() - t0) / 1000;
        if (ms >= threshold) TRACE(ApiCommon, Err, "Encoding took %lld ms", static_cast<ll>(ms));
      }
      if (err != 0) {
        TRACE(ApiCommon, Err,
              tbuf != nullptr ? "read key values failed @ %lld : %lld cellpos %lld err=%lld"
                              : "read key values failed @ %lld : %lld cellpos %lld err %lld",
              static_cast<ll>(i), static_cast<ll>(j), static_cast<ll>(cellPos),
              static_cast<ll>(err));
        return err;
      }
    }
    if (tbuf != nullptr) {
      if (tbuf->status() != 0) return tbuf->status();
      FamilyValueIndex* put = cpReq->add_putfamilies();
      put->set_id(fams[i]);
      put->set_length(static_cast<uint32_t>(tbuf->off - before));
      before = tbuf->off;
      continue;
    }
    if (entry != nullptr) {
      entry->set_length(static_cast<uint32_t>(*counter - start));
    } else if (info != nullptr) {
      info->len = static_cast<int>(*counter - start);
    }
    start = *counter;
  }
  return 0;
}

int TyrnJniPut::readKeyValues(RowConstraint* rc, AppendRequest* req, bool isJson) {
  if (isJson || putObj == nullptr) return EINVAL;
  JNIEnv* e = env();
  const jint numFamilies = e->GetIntField(putObj, putFieldsInfo[PutField::numFamilies]);
  PutInts cpf;
  PutInts fams;
  if (numFamilies < 0 || !ints(e, PutField::cellsPerFamily, numFamilies, &cpf) ||
      !ints(e, PutField::families, numFamilies, &fams)) {
    return EINVAL;
  }
  int cellPos = 0;
  for (int i = 0; i < numFamilies; i++) {
    if (cpf[i] <= 0) continue;
    Qualifier* q = rc->add_qualifiers();
    q->set_family(fams[i]);
    for (jint j = 0; j < cpf[i]; j++, cellPos++) {
      auto* kv = static_cast<TyrnJniKeyValue*>(getKeyValue(cellPos));
      if (kv == nullptr) return EINVAL;
      const int err = kv->appendTo(q, req);
      releaseKeyValue(kv);
      if (err != 0) return err;
    }
  }
  return 0;
}

void TyrnJniPut::releaseInternalReference() {
  if (globalRef && putObj != nullptr) env()->DeleteGlobalRef(putObj);
  putObj = nullptr;
  globalRef = false;
}

void TyrnJniPut::acquireGlobalReference() {
  if (putObj == nullptr || globalRef) return;
  jobject g = env()->NewGlobalRef(putObj);
  if (g == nullptr) return;
  putObj = g;
  globalRef = true;
}

void TyrnJniPut::complete(JNIEnv* e, jobject obj, int status) {
  if (obj == nullptr || !bound()) return;
  jmethodID done = PutDoneMethod(e);
  e->SetIntField(obj, putFieldsInfo[PutField::status], status);
  if (done == nullptr) return;
  TRACE(ApiCommon, Debug, "JniCallBack start %lld", static_cast<ll>(status));
  e->CallVoidMethod(obj, done);
  // An exception left pending would make every later JNI call of this
  // thread undefined.
  if (e->ExceptionCheck()) {
    e->ExceptionClear();
    TRACE(ApiCommon, Err, "done() of a put threw; status %lld", static_cast<ll>(status));
  }
  TRACE(ApiCommon, Debug, "JniCallBack end %lld done", static_cast<ll>(status));
}

void TyrnJniPut::completeUntaken(JNIEnv* e, jobject obj, int err) {
  if ((!IsAsyncKind(type) && !IsBufferedKind(type)) || obj == nullptr || !bound()) return;
  const bool skipped =
      e->GetIntField(obj, putFieldsInfo[PutField::numCells]) == 0 && !IsDeleteKind(type);
  complete(e, obj, skipped ? 0 : err);
}

void TyrnJniPut::callBack(int status) { complete(env(), putObj, status); }

void TyrnJniPut::setNext(ApiCommonPut* next) {
  if (putObj == nullptr) return;
  auto* n = dynamic_cast<TyrnJniPut*>(next);
  env()->SetObjectField(putObj, putFieldsInfo[PutField::next], n != nullptr ? n->putObj : nullptr);
}

void TyrnJniPut::setStatus(int status) {
  if (putObj != nullptr) env()->SetIntField(putObj, putFieldsInfo[PutField::status], status);
}

ApiCommonKeyValue* TyrnJniPut::getKeyValue(int index) {
  JNIEnv* e = env();
  if (keyvalArray == nullptr) {
    keyvalArray =
        static_cast<jobjectArray>(e->GetObjectField(putObj, putFieldsInfo[PutField::keyvals]));
    totalKeyValues = keyvalArray != nullptr ? e->GetArrayLength(keyvalArray) : 0;
    tyrnKeyValues.resize(static_cast<size_t>(totalKeyValues));
  }
  if (index < 0 || index >= totalKeyValues) {
    TRACE(ApiCommon, Err, "Mismatch in number of key values received index = %lld",
          static_cast<ll>(index));
    return nullptr;
  }
  auto& slot = tyrnKeyValues[static_cast<size_t>(index)];
  if (slot == nullptr) {
    jobject elem = e->GetObjectArrayElement(keyvalArray, index);
    if (elem == nullptr) {
      TRACE(ApiCommon, Err, "Mismatch in number of key values received index = %lld",
            static_cast<ll>(index));
      return nullptr;
    }
    auto kv = std::make_unique<TyrnJniKeyValue>(e, elem);
    if (!kv->bound()) return nullptr;
    slot = std::move(kv);
  }
  return slot.get();
}

void TyrnJniPut::releaseKeyValue(ApiCommonKeyValue* kv) {
  if (needResult) return;
  for (auto& slot : tyrnKeyValues) {
    if (slot.get() == kv) {
      slot.reset();
      return;
    }
  }
}

void TyrnJniPut::releaseAllKeyValues() { tyrnKeyValues.clear(); }

int TyrnJniPut::processResponse(AppendResponse* resp) {
  if (putObj == nullptr) return 0;
  JNIEnv* e = env();
  e->SetLongField(putObj, putFieldsInfo[PutField::rowTimeStamp], resp->timestamp());
  const jint cells = e->GetIntField(putObj, putFieldsInfo[PutField::numCells]);
  if (resp->newvalues_size() > cells) {
    TRACE(ApiCommon, Err, "Append reply has %lld values for %lld cells",
          static_cast<ll>(resp->newvalues_size()), static_cast<ll>(cells));
    return EPROTO;
  }
  for (int i = 0; i < resp->newvalues_size(); i++) {
    ApiCommonKeyValue* kv = getKeyValue(i);
    if (kv == nullptr) return EPROTO;
    kv->updateValue(resp->newvalues(i));
    releaseKeyValue(kv);
  }
  return 0;
}

}  // namespace tyrn::fs
