#include "fs/client/fileclient/cc/jni/table/jni_put.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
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

// The most bytes a row may take in the put buffers and the bulk loader.
constexpr int64_t kMostRowBytes = 0x7FFFFFFE;

// The calling thread's note for refusals, when a call collects them.
thread_local PutRefusal* t_refusal = nullptr;

__attribute__((format(printf, 2, 3))) void NoteRefusal(const char* module, const char* fmt, ...) {
  PutRefusal* note = t_refusal;
  if (note->module != nullptr) return;  // the first reason stands
  note->module = module;
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(note->text, sizeof note->text, fmt, args);
  va_end(args);
}

}  // namespace

// A put check's refusal: noted when the thread collects refusals, else
// traced at once in `module`.
#define REFUSE(module, ...)              \
  do {                                   \
    if (t_refusal != nullptr) {          \
      NoteRefusal(#module, __VA_ARGS__); \
    } else {                             \
      TRACE(module, Err, __VA_ARGS__);   \
    }                                    \
  } while (0)

namespace {
std::atomic<int> gFailScratch{0};
}  // namespace

void FailPutScratch(int n) { gFailScratch.store(n, std::memory_order_relaxed); }

void TakePutScratch() {
  if (gFailScratch.load(std::memory_order_relaxed) <= 0) return;
  if (gFailScratch.fetch_sub(1, std::memory_order_relaxed) > 0) throw std::bad_alloc();
}

ScopedRefusalNote::ScopedRefusalNote(PutRefusal* note) : saved_(t_refusal) { t_refusal = note; }
ScopedRefusalNote::~ScopedRefusalNote() { t_refusal = saved_; }

namespace {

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

// What a cell adds to the row besides its qualifier and value, that the
// put buffers' room of 7 bytes a cell and 1 a family leaves: its time.
constexpr int64_t kCellTimeBytes = 8;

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

// ---- CheckFrames ----

CheckFrames::~CheckFrames() {
  if (open_) env_->PopLocalFrame(nullptr);
}

bool CheckFrames::Begin(int64_t n) {
  if (open_ && used_ + n <= kCapacity) {
    used_ += n;
    return true;
  }
  if (open_) env_->PopLocalFrame(nullptr);
  open_ = env_->PushLocalFrame(static_cast<jint>(kCapacity)) == 0;
  if (!open_) {
    env_->ExceptionClear();
    return false;
  }
  used_ = n;
  return true;
}

bool CheckFrames::Take(int64_t n) {
  if (!open_ || used_ + n > kCapacity) return false;
  used_ += n;
  return true;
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

int TyrnJniKeyValue::ReadCell(jbyteArray a, jsize length, jint coff, jint clen, jint voff,
                              jint vlen, PutArena* arena, int64_t budget, JavaCell* out) {
  if (a == nullptr || !InArray(coff, clen, length) || !InArray(voff, vlen, length)) return EINVAL;
  if (int64_t{clen} + vlen > budget) return E2BIG;
  out->qlen = static_cast<uint32_t>(clen);
  out->vlen = static_cast<uint32_t>(vlen);
  // A qualifier and a value that lie close together, as in a serialised
  // cell, come over in one read: each JNI call costs more than the bytes.
  const int64_t lo = std::min(coff, voff);
  const int64_t hi = std::max(int64_t{coff} + clen, int64_t{voff} + vlen);
  if (hi - lo <= int64_t{clen} + vlen + kMaxCellGap) {
    auto* bytes = static_cast<char*>(arena->Bytes(static_cast<size_t>(hi - lo)));
    if (bytes == nullptr) return ENOMEM;
    jniEnv->GetByteArrayRegion(a, static_cast<jint>(lo), static_cast<jint>(hi - lo),
                               reinterpret_cast<jbyte*>(bytes));
    out->qual = bytes + (coff - lo);
    out->val = bytes + (voff - lo);
    return 0;
  }
  auto* bytes = static_cast<char*>(arena->Bytes(size_t{out->qlen} + out->vlen));
  if (bytes == nullptr) return ENOMEM;
  jniEnv->GetByteArrayRegion(a, coff, clen, reinterpret_cast<jbyte*>(bytes));
  jniEnv->GetByteArrayRegion(a, voff, vlen, reinterpret_cast<jbyte*>(bytes + clen));
  out->qual = bytes;
  out->val = bytes + clen;
  return 0;
}

int TyrnJniKeyValue::read(char type, PutArena* arena, int64_t budget, JavaCell* out) {
  if (!bound()) return EINVAL;
  // The caller's frame drops the references.
  out->timestamp = jniEnv->GetLongField(kvObj, kvFieldsInfo[KVField::timestamp]);
  out->first = jniEnv->GetBooleanField(kvObj, kvFieldsInfo[KVField::firstCell]) == JNI_TRUE;
  out->last = jniEnv->GetBooleanField(kvObj, kvFieldsInfo[KVField::lastCell]) == JNI_TRUE;
  out->deleteColumn = false;
  if (TyrnJniPut::AsyncLayout(type)) {
    auto q =
        static_cast<jbyteArray>(jniEnv->GetObjectField(kvObj, kvFieldsInfo[KVField::qualifier]));
    if (q == nullptr) return EINVAL;
    jbyteArray v = nullptr;
    if (type == 1) {
      v = static_cast<jbyteArray>(jniEnv->GetObjectField(kvObj, kvFieldsInfo[KVField::value]));
      if (v == nullptr) return EINVAL;
    }
    const jsize qn = jniEnv->GetArrayLength(q);
    const jsize vn = v != nullptr ? jniEnv->GetArrayLength(v) : 0;
    if (int64_t{qn} + vn > budget) return E2BIG;
    auto* bytes = static_cast<char*>(arena->Bytes(size_t{static_cast<uint32_t>(qn)} + vn));
    if (bytes == nullptr) return ENOMEM;
    jniEnv->GetByteArrayRegion(q, 0, qn, reinterpret_cast<jbyte*>(bytes));
    if (vn > 0) jniEnv->GetByteArrayRegion(v, 0, vn, reinterpret_cast<jbyte*>(bytes + qn));
    out->qual = bytes;
    out->qlen = static_cast<uint32_t>(qn);
    out->val = bytes + qn;
    out->vlen = static_cast<uint32_t>(vn);
    return 0;
  }
  auto a = static_cast<jbyteArray>(
      jniEnv->GetObjectField(kvObj, kvFieldsInfo[KVField::serializedKeyValue]));
  if (a == nullptr) return EINVAL;
  const jsize length = jniEnv->GetArrayLength(a);
  const jint coff = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::columnOff]);
  const jint clen = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::columnLen]);
  if (!InArray(coff, clen, length)) return EINVAL;
  if (type == 0 || type == 2) {
    const jint voff = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::valueOff]);
    const jint vlen = jniEnv->GetIntField(kvObj, kvFieldsInfo[KVField::valueLen]);
    return ReadCell(a, length, coff, clen, voff, vlen, arena, budget, out);
  }
  if (clen > budget) return E2BIG;
  // A delete names its column alone.
  out->deleteColumn =
      jniEnv->GetBooleanField(kvObj, kvFieldsInfo[KVField::deleteColumn]) == JNI_TRUE;
  auto* bytes = static_cast<char*>(arena->Bytes(static_cast<size_t>(clen)));
  if (bytes == nullptr) return ENOMEM;
  jniEnv->GetByteArrayRegion(a, coff, clen, reinterpret_cast<jbyte*>(bytes));
  out->qual = bytes;
  out->qlen = static_cast<uint32_t>(clen);
  out->val = nullptr;
  out->vlen = 0;
  return 0;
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

namespace {

// What precedes a put made with new: the arena it lives in, or null.
struct alignas(std::max_align_t) PutHead {
  PutArena* arena;
};

}  // namespace

void* TyrnJniPut::operator new(size_t size) {
  auto* head = static_cast<PutHead*>(::operator new(sizeof(PutHead) + size));
  head->arena = nullptr;
  return head + 1;
}

void* TyrnJniPut::operator new(size_t size, PutArena* arena) {
  auto* head =
      static_cast<PutHead*>(arena->Bytes(sizeof(PutHead) + size, alignof(std::max_align_t)));
  if (head == nullptr) throw std::bad_alloc();
  arena->Ref();
  head->arena = arena;
  return head + 1;
}

void TyrnJniPut::operator delete(void* p) {
  if (p == nullptr) return;
  PutHead* head = static_cast<PutHead*>(p) - 1;
  if (head->arena != nullptr) {
    PutArena::Release(head->arena);
  } else {
    ::operator delete(head);
  }
}

void TyrnJniPut::operator delete(void* p, PutArena*) { operator delete(p); }

TyrnJniPut::TyrnJniPut(JNIEnv* env, jobject put) : TyrnJniPut(env, put, nullptr, nullptr) {}

TyrnJniPut::TyrnJniPut(JNIEnv* env, jobject put, JavaVM* vm, const jfieldID* ids)
    : TyrnJniPut(env, put, vm, ids, env, put) {}

TyrnJniPut::TyrnJniPut(JNIEnv* env, jobject put, JavaVM* vm, const jfieldID* ids, JNIEnv* readEnv,
                       jobject readObj)
    : vm_(vm), jniEnv(env), putObj(put) {
  if (vm_ == nullptr && readEnv->GetJavaVM(&vm_) != JNI_OK) vm_ = nullptr;
  if (ids != nullptr && readObj != nullptr) {
    putFieldsInfo.Adopt(ids);
  } else if (!putFieldsInfo.Bind(readEnv, readObj)) {
    return;
  }
  type = static_cast<char>(readEnv->GetByteField(readObj, putFieldsInfo[PutField::type]));
  // Resolved on the caller's thread, for the flusher that completes the
  // put.
  if (readEnv == env) PutDoneMethod(env);
}

TyrnJniPut::~TyrnJniPut() {
  if (tableUuid != nullptr) jniReleaseKey(tableUuid);
  if (key != &keyHere_) jniReleaseKey(key);
  JNIEnv* e = (!tyrnKeyValues.empty() || keyvalArray != nullptr || globalRef) ? env() : nullptr;
  tyrnKeyValues.clear();
  if (keyvalArray != nullptr && e != nullptr) e->DeleteLocalRef(keyvalArray);
  if (globalRef && putObj != nullptr && e != nullptr) e->DeleteGlobalRef(putObj);
  if (arena_ != nullptr) PutArena::Release(arena_);
}

JNIEnv* TyrnJniPut::env() {
  jint err = 0;
  JNIEnv* e = vm_ != nullptr ? jni::AttachedEnv(vm_, &err) : nullptr;
  return e != nullptr ? e : jniEnv;
}

bool TyrnJniPut::ints(JNIEnv* e, jobject obj, PutField field, int n, PutInts* out) {
  jni::ScopedLocalRef<jintArray> a(
      e, static_cast<jintArray>(e->GetObjectField(obj, putFieldsInfo[field])));
  return ReadInts(e, a.get(), n, out);
}

bool TyrnJniPut::needsObject() const {
  return IsAsyncKind(type) || IsBufferedKind(type) || (json_ && !IsWholeRowDeleteKind(type));
}

int TyrnJniPut::check(bool isJson, PutArena* arena, PutCallClasses* classes, CheckFrames* frames,
                      JNIEnv* e, jobject obj, bool deferJson) {
  if (e == nullptr || obj == nullptr) {
    // On the native's own thread.
    e = jniEnv;
    obj = putObj;
  }
  if (!bound() || obj == nullptr || arena == nullptr || arena_ != nullptr) return EINVAL;
  // In a frame that drops what the check reads.
  if (!KnownType(type)) {
    REFUSE(JniCommon, "Put of unknown type %lld refused", static_cast<ll>(type));
    return EINVAL;
  }
  // The put's references and those of its first few cells.
  constexpr int64_t kFirstRefs = kPutRefs + kCellsPerFrame * kCellRefs;
  std::optional<LocalFrame> own;
  if (frames == nullptr) {
    own.emplace(e, static_cast<jint>(kFirstRefs));
    if (!own->ok()) return ENOMEM;
  } else if (!frames->Begin(kFirstRefs)) {
    return ENOMEM;
  }
  auto k = static_cast<jbyteArray>(e->GetObjectField(obj, putFieldsInfo[PutField::key]));
  if (k == nullptr) {
    REFUSE(JniCommon, "Put without a row key refused");
    return EINVAL;
  }
  const jlong rowBytes = e->GetLongField(obj, putFieldsInfo[PutField::rowTotalBytes]);
  const jint numCells = e->GetIntField(obj, putFieldsInfo[PutField::numCells]);
  const jint numFamilies = e->GetIntField(obj, putFieldsInfo[PutField::numFamilies]);
  if (rowBytes < 0 || numCells < 0 || numFamilies < 0) {
    REFUSE(JniCommon, "Put with a negative size or count refused: %lld %lld %lld",
           static_cast<ll>(rowBytes), static_cast<ll>(numCells), static_cast<ll>(numFamilies));
    return EINVAL;
  }
  // From here on the put points into the arena.
  arena->Ref();
  arena_ = arena;
  json_ = isJson;
  measured_ = 0;
  // A row that promises more than the engine takes is refused by it for
  // its size: nothing of it need be read, or copied, first.
  oversized_ = int64_t{7} * numCells + numFamilies + rowBytes > kMostRowBytes;
  if (!IsWholeRowDeleteKind(type) && !oversized_) {
    if (int err = readFamilies(e, obj, isJson, numFamilies, arena); err != 0) return err;
    int err = 0;
    if (!isJson) {
      err = readCells(e, obj, numFamilies, arena, classes, frames);
    } else if (deferJson) {
      jsonPending_ = numFamilies > 0;
    } else {
      err = checkJson(e, obj, families_, numFamilies);
    }
    if (err != 0) return err;
    if (!isJson && !oversized_ && !cellsInColumns(numFamilies)) return EINVAL;
  }
  // What the engine asks, read once: the key it sorts and sends the row by,
  // the source table's identity and the row's time.
  const jsize n = e->GetArrayLength(k);
  auto* bytes = static_cast<char*>(arena->Bytes(static_cast<size_t>(n) + 1));
  if (bytes == nullptr) return ENOMEM;
  e->GetByteArrayRegion(k, 0, n, reinterpret_cast<jbyte*>(bytes));
  bytes[n] = '\0';
  keyHere_ = StringRef(bytes, static_cast<size_t>(n));
  key = &keyHere_;
  measured_ += n;
  if (auto u = static_cast<jbyteArray>(e->GetObjectField(obj, putFieldsInfo[PutField::tableUuid]));
      u != nullptr) {
    const jsize un = e->GetArrayLength(u);
    auto* ub = static_cast<char*>(arena->Bytes(static_cast<size_t>(un) + 1));
    if (ub == nullptr) return ENOMEM;
    e->GetByteArrayRegion(u, 0, un, reinterpret_cast<jbyte*>(ub));
    ub[un] = '\0';
    uuidHere_ = StringRef(ub, static_cast<size_t>(un));
  }
  if (IsWholeRowDeleteKind(type)) {
    rowTime_ = e->GetLongField(obj, putFieldsInfo[PutField::rowTimeStamp]);
  }
  numCells_ = numCells;
  numFamilies_ = numFamilies;
  rowBytes_ = rowBytes;
  checked_ = true;
  return 0;
}

int TyrnJniPut::readFamilies(JNIEnv* e, jobject obj, bool isJson, int numFamilies,
                             PutArena* arena) {
  if (numFamilies == 0) return 0;
  jint* fams = arena->Allocate<jint>(static_cast<size_t>(numFamilies));
  jint* cpf = isJson ? nullptr : arena->Allocate<jint>(static_cast<size_t>(numFamilies));
  if (fams == nullptr || (!isJson && cpf == nullptr)) return ENOMEM;
  auto readInts = [&](PutField field, jint* out) {
    auto a = static_cast<jintArray>(e->GetObjectField(obj, putFieldsInfo[field]));
    if (a == nullptr || e->GetArrayLength(a) < numFamilies) return false;
    e->GetIntArrayRegion(a, 0, numFamilies, out);
    return true;
  };
  if (!readInts(PutField::families, fams) ||
      (!isJson && !readInts(PutField::cellsPerFamily, cpf))) {
    REFUSE(JniCommon, "Put of %lld families with shorter family arrays refused",
           static_cast<ll>(numFamilies));
    return EINVAL;
  }
  families_ = fams;
  cellsPerFamily_ = cpf;
  return 0;
}

int TyrnJniPut::readCells(JNIEnv* e, jobject obj, int numFamilies, PutArena* arena,
                          PutCallClasses* classes, CheckFrames* frames) {
  const jint* cpf = cellsPerFamily_;
  const jint* fams = families_;
  int64_t cells = 0;
  for (int i = 0; i < numFamilies; i++) {
    if (cpf[i] < 0 || (cpf[i] > 0 && fams[i] <= 0)) {
      REFUSE(JniCommon, "Put with family %lld of id %lld and %lld cells refused",
             static_cast<ll>(i), static_cast<ll>(fams[i]), static_cast<ll>(cpf[i]));
      return EINVAL;
    }
    cells += cpf[i];
  }
  auto kvs = static_cast<jobjectArray>(e->GetObjectField(obj, putFieldsInfo[PutField::keyvals]));
  const int64_t have = kvs != nullptr ? e->GetArrayLength(kvs) : 0;
  if (cells > have) {
    REFUSE(JniCommon, "Put of %lld cells with %lld cell objects refused", static_cast<ll>(cells),
           static_cast<ll>(have));
    return EINVAL;
  }
  if (cells == 0) return 0;
  JavaCell* out = arena->Allocate<JavaCell>(static_cast<size_t>(cells));
  if (out == nullptr) return ENOMEM;
  const jfieldID* ids = classes != nullptr
                            ? classes->cellIds(e, kvs)
                            : IdsForArray(e, kvs, FieldsInfo(KVField{}), &gCellArrayClass);
  // The put's frame holds the first few cells, and the call's frame more
  // when it has room; a frame costs more than the references it saves
  // deleting.
  const bool inPutFrame = cells <= kCellsPerFrame ||
                          (frames != nullptr && frames->Take((cells - kCellsPerFrame) * kCellRefs));
  for (int64_t from = 0; from < cells; from += kCellsPerFrame) {
    std::optional<LocalFrame> frame;
    if (!inPutFrame) {
      frame.emplace(e, kCellsPerFrame * kCellRefs);
      if (!frame->ok()) return ENOMEM;
    }
    const int64_t to = std::min(cells, from + kCellsPerFrame);
    for (int64_t i = from; i < to; i++) {
      jobject elem = e->GetObjectArrayElement(kvs, static_cast<jsize>(i));
      if (elem == nullptr) {
        REFUSE(ApiCommon, "Mismatch in number of key values received index = %lld",
               static_cast<ll>(i));
        return EINVAL;
      }
      TyrnJniKeyValue kv(e, elem, ids);
      const int err = kv.read(type, arena, kMostRowBytes - measured_, &out[i]);
      kv.forget();  // the frame drops it
      if (err == ENOMEM) return ENOMEM;
      if (err == E2BIG) {
        // Larger than a row may be, whatever the put stated: refused by
        // the engine for its size, as above.
        oversized_ = true;
        return 0;
      }
      if (err != 0) {
        REFUSE(JniCommon, "Put with a bad cell %lld refused", static_cast<ll>(i));
        return EINVAL;
      }
      measured_ += int64_t{out[i].qlen} + out[i].vlen + kCellTimeBytes;
    }
  }
  cells_ = out;
  return 0;
}

int TyrnJniPut::checkJson(JNIEnv* e, jobject obj, const jint* fams, int numFamilies) {
  if (numFamilies == 0) return 0;
  // Every family index of a document goes out as a family of the row.
  for (int i = 0; i < numFamilies; i++) {
    if (fams[i] <= 0) {
      REFUSE(JniCommon, "JSON put with family %lld of id %lld refused", static_cast<ll>(i),
             static_cast<ll>(fams[i]));
      return EINVAL;
    }
  }
  jni::ScopedLocalRef<jobjectArray> bufs(
      e, static_cast<jobjectArray>(e->GetObjectField(obj, putFieldsInfo[PutField::encBuffers])));
  PutInts pos;
  PutInts lim;
  if (bufs.get() == nullptr || e->GetArrayLength(bufs.get()) < numFamilies ||
      !ints(e, obj, PutField::encPositions, numFamilies, &pos) ||
      !ints(e, obj, PutField::encLimits, numFamilies, &lim)) {
    REFUSE(JniCommon, "JSON put of %lld families with shorter buffer arrays refused",
           static_cast<ll>(numFamilies));
    return EINVAL;
  }
  for (int i = 0; i < numFamilies; i++) {
    jni::ScopedLocalRef<jobject> b(e, e->GetObjectArrayElement(bufs.get(), i));
    if (b.get() == nullptr) {
      // The family is deleted: the delete marker goes out instead.
      rowfmt::initJsonCFDeleteBuf();
      measured_ += rowfmt::jsondeleteCFBufSize;
      continue;
    }
    BufferBytes bytes;
    if (ReadBufferWindow(e, b.get(), pos[i], lim[i], &bytes) != 0) {
      REFUSE(ApiCommon, "Buf @ %lld, limit=%lld should be > than position=%lld", static_cast<ll>(i),
             static_cast<ll>(lim[i]), static_cast<ll>(pos[i]));
      return EINVAL;
    }
    measured_ += static_cast<int64_t>(bytes.size());
  }
  return 0;
}

bool TyrnJniPut::cellsInColumns(int numFamilies) const {
  // Delete tokens close their own column; only values run in columns.
  if (type != 0 && type != 1 && type != 2) return true;
  int64_t cellPos = 0;
  for (int i = 0; i < numFamilies; i++) {
    bool open = false;
    for (jint j = 0; j < cellsPerFamily_[i]; j++, cellPos++) {
      const JavaCell& c = cells_[cellPos];
      // A column's first version opens it, its last closes it.
      if (c.first == open) {
        REFUSE(JniCommon, "Put whose cell %lld %s refused", static_cast<ll>(cellPos),
               open ? "opens a column before the last one closed" : "lies outside any column");
        return false;
      }
      open = !c.last;
    }
    if (open) {
      REFUSE(JniCommon, "Put whose family %lld ends inside a column refused", static_cast<ll>(i));
      return false;
    }
  }
  return true;
}

int TyrnJniPut::checkJsonBuffers(JNIEnv* env) {
  if (!jsonPending_) return 0;
  if (putObj == nullptr) return EINVAL;
  jsonPending_ = false;
  LocalFrame frame(env);
  if (!frame.ok()) return ENOMEM;
  return checkJson(env, putObj, families_, numFamilies_);
}

int TyrnJniPut::holdObject(JNIEnv* e, jobject obj) {
  if (!needsObject()) {
    putObj = nullptr;
    return 0;
  }
  if (globalRef) return 0;
  jobject g = e->NewGlobalRef(obj);
  if (g == nullptr) {
    e->ExceptionClear();
    putObj = nullptr;
    return ENOMEM;
  }
  putObj = g;
  globalRef = true;
  return 0;
}

int64_t TyrnJniPut::statedSize() {
  const jlong rowBytes = jniEnv->GetLongField(putObj, putFieldsInfo[PutField::rowTotalBytes]);
  const jint cells = jniEnv->GetIntField(putObj, putFieldsInfo[PutField::numCells]);
  const jint families = jniEnv->GetIntField(putObj, putFieldsInfo[PutField::numFamilies]);
  if (rowBytes < 0 || cells < 0 || families < 0) return -1;
  // Each term is below 2^63 / 4: the sum cannot wrap.
  return rowBytes + int64_t{7} * cells + families;
}

StringRef* TyrnJniPut::getTableUuid() {
  if (checked_) return &uuidHere_;
  if (tableUuid == nullptr) {
    tableUuid = new StringRef();
    getTableUuid(tableUuid);
  }
  return tableUuid;
}

void TyrnJniPut::getTableUuid(StringRef* out) {
  if (checked_) {
    *out = uuidHere_;
    return;
  }
  jniGetKey(env(), putObj, putFieldsInfo[PutField::tableUuid], out);
}

void TyrnJniPut::setTimeStamp(int64_t ts) {
  rowTime_ = ts;
  if (putObj != nullptr) env()->SetLongField(putObj, putFieldsInfo[PutField::rowTimeStamp], ts);
}
int64_t TyrnJniPut::getTimeStamp() {
  if (checked_ || putObj == nullptr) return rowTime_;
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
  if (oversized_) return INT32_MAX;
  const int64_t size = std::max<int64_t>(n, checked_ ? measured_ : 0);
  return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

void TyrnJniPut::getKey(StringRef* out) {
  if (checked_) {
    *out = keyHere_;
    return;
  }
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
  // The checked key lives as long as the put.
  if (key == &keyHere_) return;
  jniReleaseKey(key);
  key = nullptr;
}

int TyrnJniPut::encodeRow(CompressedRow* crow, BulkLoadRow* brow, rowfmt::RowColEncoder* encoder,
                          size_t start, size_t* counter, bool isJson) {
  if (!checked_) return EINVAL;
  if (oversized_) return E2BIG;
  if (!isJson) return encodeCells(crow, brow, nullptr, nullptr, encoder, start, counter);
  if (putObj == nullptr || crow == nullptr) return EINVAL;
  JNIEnv* e = env();
  LocalFrame frame(e);
  if (!frame.ok()) return ENOMEM;
  return encodeJson(e, crow, encoder, start, counter);
}

int TyrnJniPut::encodeRow(rowfmt::RowColEncoder* encoder, TempBuf* buf, CheckAndPutRequest* req,
                          bool isJson) {
  if (!checked_ || isJson) return EINVAL;
  return encodeCells(nullptr, nullptr, buf, req, encoder, 0, nullptr);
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

namespace {

// A put cell's column (when it opens one), time and value: the encoder's
// status.
int EncodeValue(const JavaCell& c, rowfmt::RowColEncoder* encoder) {
  int rc = c.first ? encoder->PutColumn(c.qual, c.qlen) : 0;
  if (rc == 0) rc = encoder->PutValue(c.timestamp, c.last);
  if (rc == 0) rc = encoder->PutBinary(c.val, c.vlen);
  return rc;
}

// One checked cell through the encoder for a put of kind `type`: 0, or
// EINVAL when the encoder refuses it.
int EncodeCell(const JavaCell& c, char type, rowfmt::RowColEncoder* encoder) {
  int rc = 0;
  switch (type) {
    case 1:
      TRACE(ApiCommon, Debug, "Async Put qual='%s' qual='%s' ", std::string_view(c.qual, c.qlen),
            std::string_view(c.qual, c.qlen));
      rc = EncodeValue(c, encoder);
      if (rc != 0) TRACE(ApiCommon, Err, "Put KV failed %lld", static_cast<ll>(rc));
      return EncoderStatus(rc);
    case 0:
    case 2:
      TRACE(ApiCommon, Debug, "Putting qual='%s' val='%s'%lld", std::string_view(c.qual, c.qlen),
            std::string_view(c.val, c.vlen), static_cast<ll>(c.vlen));
      TRACE(ApiCommon, Debug, " len=%lld vlen=%lld fCell=%lld lcell=%lld delC=%lld",
            static_cast<ll>(c.qlen), static_cast<ll>(c.vlen), static_cast<ll>(c.first),
            static_cast<ll>(c.last), static_cast<ll>(c.deleteColumn));
      rc = EncodeValue(c, encoder);
      if (rc != 0) TRACE(ApiCommon, Err, "PutRow Enc failed %lld", static_cast<ll>(rc));
      return EncoderStatus(rc);
    case 20:
    case 25:
      if (c.deleteColumn || c.qlen > 0) {
        rc = encoder->PutColumn(c.qual, c.qlen);
        if (rc == 0) rc = encoder->PutValue(c.timestamp, true);
        if (rc == 0) rc = c.deleteColumn ? encoder->PutDeleteExact() : encoder->PutDelete();
      } else {
        rc = encoder->BuildRowDelete(c.timestamp);
      }
      if (rc != 0) TRACE(ApiCommon, Err, "Delete Encoder failed%lld", static_cast<ll>(rc));
      return EncoderStatus(rc);
    case 24:
      if (c.qlen > 0) {
        rc = encoder->PutColumn(c.qual, c.qlen);
        if (rc == 0) rc = encoder->PutValue(c.timestamp, true);
        if (rc == 0) rc = encoder->PutDelete();
      } else {
        rc = encoder->BuildRowDelete(c.timestamp);
      }
      if (rc != 0) TRACE(ApiCommon, Err, "Del async failed %lld", static_cast<ll>(rc));
      return EncoderStatus(rc);
    case 28:
      // An exact delete of no column deletes nothing.
      if (c.qlen == 0) return 0;
      rc = encoder->PutColumn(c.qual, c.qlen);
      if (rc == 0) rc = encoder->PutValue(c.timestamp, true);
      if (rc == 0) rc = encoder->PutDeleteExact();
      if (rc != 0) TRACE(ApiCommon, Err, "Del exact async failed %lld", static_cast<ll>(rc));
      return EncoderStatus(rc);
    default:
      return EINVAL;
  }
}

}  // namespace

int TyrnJniPut::encodeCells(CompressedRow* crow, BulkLoadRow* brow, TempBuf* tbuf,
                            CheckAndPutRequest* cpReq, rowfmt::RowColEncoder* encoder, size_t start,
                            size_t* counter) {
  const int64_t threshold = slowOpsTraceThreshold.load(std::memory_order_relaxed);
  // The engine refuses a row too large before it is encoded.
  if (oversized_) return E2BIG;
  // A whole-row delete has no cells to encode.
  if (cellsPerFamily_ == nullptr) return 0;
  size_t before = tbuf != nullptr ? tbuf->off : 0;
  int64_t cellPos = 0;
  for (int i = 0; i < numFamilies_; i++) {
    // The check refused negative counts, ids of 0 and below for families
    // with cells, and counts past the cells.
    const jint cells = cellsPerFamily_[i];
    const jint family = families_[i];
    if (cells == 0) continue;
    TRACE(ApiCommon, Debug, "encodeRow cf_id=%lld cells=%lld typ=%lld", static_cast<ll>(family),
          static_cast<ll>(cells), static_cast<ll>(type));
    FamilyValueIndex* entry = nullptr;
    BulkLoadRow::FamilyInfo* info = nullptr;
    if (crow != nullptr) {
      entry = crow->add_families();
      entry->set_id(family);
    } else if (brow != nullptr) {
      info = brow->AddFamily();
      if (info == nullptr) {
        TRACE(ApiCommon, Err, "Bulk-load row of more than %d families refused",
              BulkLoadRow::kMaxFamilies);
        return EINVAL;
      }
      info->id = family;
    }
    encoder->Reset();
    for (jint j = 0; j < cells; j++, cellPos++) {
      const JavaCell& c = cells_[cellPos];
      TRACE(ApiCommon, Debug,
            "index = %lld, firstCell = %lld, lastCell = %lld, timestamp = %lld type=%lld",
            static_cast<ll>(cellPos), static_cast<ll>(c.first), static_cast<ll>(c.last),
            static_cast<ll>(c.timestamp), static_cast<ll>(type));
      if (info != nullptr && c.timestamp != rowfmt::kRowColDefaultVersion) {
        if (c.timestamp < info->timeRange.mints_) info->timeRange.mints_ = c.timestamp;
        if (c.timestamp > info->timeRange.maxts_) info->timeRange.maxts_ = c.timestamp;
      }
      const int64_t t0 = threshold > 0 ? Clock::Get()->NowMicros() : 0;
      const int err = EncodeCell(c, type, encoder);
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
      put->set_id(family);
      put->set_length(static_cast<uint32_t>(tbuf->off - before));
      before = tbuf->off;
      continue;
    }
    if (entry != nullptr) {
      entry->set_length(static_cast<uint32_t>(*counter - start));
    } else if (info != nullptr) {
      info->len = static_cast<int>(*counter - start);
    }
    if (counter != nullptr) start = *counter;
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
  if (checked_ && !needsObject()) {
    // The engine needs nothing more from Java; the reference stays the
    // caller's.
    putObj = nullptr;
    return;
  }
  jobject g = env()->NewGlobalRef(putObj);
  if (g == nullptr) {
    // The put stays on the thread whose reference it holds: the natives
    // that hand a put on take its reference beforehand (holdObject).
    env()->ExceptionClear();
    TRACE(ApiCommon, Err, "No global reference could be made for a put");
    return;
  }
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

void TyrnJniPut::completeUntaken(JNIEnv* e, int err) {
  if ((!IsAsyncKind(type) && !IsBufferedKind(type)) || putObj == nullptr || !bound()) return;
  // As the engine saw the put: an earlier put's done() may have changed it.
  const bool skipped = getNumCells() == 0 && !IsDeleteKind(type);
  complete(e, putObj, skipped ? 0 : err);
}

void TyrnJniPut::callBack(int status) {
  JNIEnv* e = env();
  // Each put of the chain holds its own outcome before the first hears
  // done(): a failed flush fails every one of them.
  for (TyrnJniPut* p = next_; p != nullptr; p = p->next_) {
    if (p->putObj != nullptr) e->SetIntField(p->putObj, p->putFieldsInfo[PutField::status], status);
  }
  complete(e, putObj, status);
}

void TyrnJniPut::setNext(ApiCommonPut* next) {
  next_ = dynamic_cast<TyrnJniPut*>(next);
  if (putObj == nullptr) return;
  env()->SetObjectField(putObj, putFieldsInfo[PutField::next],
                        next_ != nullptr ? next_->putObj : nullptr);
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
