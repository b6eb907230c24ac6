// The operation engine's view of a Java put (TyrnPut) and of its cells
// (TyrnKeyValue). A native checks each put before the engine sees it, and
// the check reads the put's fields and cells once, from either cell layout
// (one serialised key-value array with offsets, or separate qualifier and
// value arrays), into a native copy in the call's PutArena: the key, the
// counts, the family ids and every cell's qualifier, value, time and flags.
// The encoder works from that copy alone, so a flusher makes no JNI call to
// encode a row, and what Java changes after the call is not sent. JSON
// families are read from their ByteBuffers when encoded. The completion is
// written back to the Java object (status, timestamp, appended values,
// done()).
//
// A put lives on a native's stack for one call, or on the heap, handed to
// the engine by PutOrDeleteRPC: then, for a kind with a completion or a
// JSON put, the engine makes its reference global and uses it later on a
// flusher thread, and deletes it after the flush; other puts drop their
// Java object when the engine takes them. The adaptor deletes only the
// global reference it made; a local reference stays the caller's. Every
// JNI call goes through the calling thread's own environment.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/jni/table/java_fields.h"
#include "fs/client/fileclient/cc/jni/table/put_arena.h"
#include "fs/client/fileclient/cc/table/api_common.h"

namespace tyrn::fs {

class Qualifier;

// One cell as a put's check read it: its bytes live in the call's arena.
// Deletes and the asynchronous deletes carry no value.
struct JavaCell {
  const char* qual;
  const char* val;
  uint32_t qlen;
  uint32_t vlen;
  int64_t timestamp;
  bool first;
  bool last;
  bool deleteColumn;
};

// Makes the next `n` scratch arrays of put checks and encodings fail as
// if memory had run out (std::bad_alloc): for tests of that path.
void FailPutScratch(int n);
// Throws std::bad_alloc when FailPutScratch asked for it.
void TakePutScratch();

// The first elements of a put's int array, read out: in place for the usual
// few families, so that a put costs no allocation for them.
class PutInts {
 public:
  PutInts() = default;
  PutInts(const PutInts&) = delete;
  PutInts& operator=(const PutInts&) = delete;

  jint* Resize(size_t n) {
    if (n > kSmall) {
      TakePutScratch();
      big_.resize(n);
      data_ = big_.data();
    }
    return data_;
  }
  jint operator[](size_t i) const { return data_[i]; }
  jint& operator[](size_t i) { return data_[i]; }
  const jint* data() const { return data_; }

 private:
  static constexpr size_t kSmall = 8;
  jint small_[kSmall] = {};
  std::vector<jint> big_;
  jint* data_ = small_;
};

// What one call's puts share: the field ids of its puts and cells when its
// put array is of the put class the caches were made from. Then every put
// is an instance of that class and every cell array one of the cell class
// (the put's field declares it), so no object needs a class check of its
// own. Made once per call, used on the caller's thread.
class PutCallClasses {
 public:
  PutCallClasses(JNIEnv* env, jobjectArray puts);
  // The put fields that fit every element, or null to bind each put.
  const jfieldID* putIds() const { return putIds_; }
  // The cell fields that fit every cell of `cells` (a put's keyvals), or
  // null to bind each cell.
  const jfieldID* cellIds(JNIEnv* env, jobjectArray cells);

 private:
  const jfieldID* putIds_;
  const jfieldID* cellIds_ = nullptr;
  bool cellsChecked_ = false;
};

// The local references that the checks of one call's puts make, dropped a
// frame at a time: a frame costs more than the few references of a put.
// On the caller's thread; references made before it stay the caller's.
class CheckFrames {
 public:
  explicit CheckFrames(JNIEnv* env) : env_(env) {}
  ~CheckFrames();
  CheckFrames(const CheckFrames&) = delete;
  CheckFrames& operator=(const CheckFrames&) = delete;

  // At a put's start: room for n references, in a fresh frame when the
  // open one is short. False when no frame can be had.
  bool Begin(int64_t n);
  // Within a put: n more references in the open frame, when they fit.
  bool Take(int64_t n);

 private:
  static constexpr int64_t kCapacity = 512;
  JNIEnv* env_;
  bool open_ = false;
  int64_t used_ = 0;
};

// Why a put's check refused the put. A call that checks its puts on
// several threads at once keeps each refusal here, through a
// ScopedRefusalNote, and traces only that of the first put refused; a
// check without a note traces its refusal at once.
struct PutRefusal {
  const char* module = nullptr;  // the trace module's name; null for none yet
  char text[224] = {};
};

// Makes the calling thread's put checks write their refusals into `note`
// for its scope, in place of tracing them.
class ScopedRefusalNote {
 public:
  explicit ScopedRefusalNote(PutRefusal* note);
  ~ScopedRefusalNote();
  ScopedRefusalNote(const ScopedRefusalNote&) = delete;
  ScopedRefusalNote& operator=(const ScopedRefusalNote&) = delete;

 private:
  PutRefusal* saved_;
};

class TyrnJniKeyValue final : public ApiCommonKeyValue {
 public:
  // Takes over `kv`, a local reference of `env`'s thread, deleted with the
  // adaptor. `ids`, when not null, are the cell class's field ids, known to
  // fit kv (see CellIds); else kv's class is looked up.
  TyrnJniKeyValue(JNIEnv* env, jobject kv, const jfieldID* ids = nullptr);
  ~TyrnJniKeyValue() override;
  TyrnJniKeyValue(const TyrnJniKeyValue&) = delete;
  TyrnJniKeyValue& operator=(const TyrnJniKeyValue&) = delete;

  // The cell's class has every member.
  bool bound() const { return kvFieldsInfo.bound(); }
  // The reference is dropped by the caller's local frame instead.
  void forget() { kvObj = nullptr; }
  void updateValue(const std::string& value) override;

  // The cell's qualifier and value into an append request: 0 or EINVAL.
  int appendTo(Qualifier* q, AppendRequest* req);
  // Reads the cell as the encoder of kind `type` uses it into *out, its
  // bytes into `arena`: 0, EINVAL for a cell whose arrays or ranges are
  // missing or wrong, E2BIG (nothing copied) when its bytes exceed
  // `budget`, or ENOMEM. What it reads stays for the caller's local frame
  // to drop.
  int read(char type, PutArena* arena, int64_t budget, JavaCell* out);

 private:
  // Bytes [off, off + len) of a byte array of `length` bytes into scratch
  // from `at` on: false when the range is not inside the array.
  bool ReadRange(jbyteArray a, jsize length, jint off, jint len, std::vector<char>* scratch,
                 size_t at);
  // A cell's qualifier and value ranges of one array into the arena,
  // pointed to by out's qual and val: EINVAL when a range is not inside the
  // array, ENOMEM.
  int ReadCell(jbyteArray a, jsize length, jint coff, jint clen, jint voff, jint vlen,
               PutArena* arena, int64_t budget, JavaCell* out);
  // The most bytes between a qualifier and a value still read with them.
  static constexpr int64_t kMaxCellGap = 64;

  JNIEnv* jniEnv;
  jobject kvObj;
  KVFields kvFieldsInfo;
};

class TyrnJniPut final : public ApiCommonPut {
 public:
  // The put kinds a Java put may have.
  static bool KnownType(char type);
  static bool AsyncLayout(char type) { return type == 1 || type == 24 || type == 28; }

  // A put made with new lives on the heap, or with new (arena) among the
  // call's copies, which it then keeps until it is deleted: a call's puts
  // cost no allocation of their own, and no free on the flusher that
  // deletes them.
  static void* operator new(size_t size);
  static void* operator new(size_t size, PutArena* arena);
  static void operator delete(void* p);
  static void operator delete(void* p, PutArena* arena);

  // Over `put`, which stays the caller's reference.
  TyrnJniPut(JNIEnv* env, jobject put);
  // The same, for a native that knows the machine (null: look it up) and
  // the put's field ids (null: look them up).
  TyrnJniPut(JNIEnv* env, jobject put, JavaVM* vm, const jfieldID* ids);
  // The same, made on another thread: its kind is read through that
  // thread's environment `readEnv` and reference `readObj`, while the put
  // keeps `env` and `put`, the caller's. The put's `done` is resolved on
  // the caller's thread beforehand.
  TyrnJniPut(JNIEnv* env, jobject put, JavaVM* vm, const jfieldID* ids, JNIEnv* readEnv,
             jobject readObj);
  ~TyrnJniPut() override;
  TyrnJniPut(const TyrnJniPut&) = delete;
  TyrnJniPut& operator=(const TyrnJniPut&) = delete;

  // The put's class has every member.
  bool bound() const { return putFieldsInfo.bound(); }
  // Checks the whole put as the engine and the encoder will read it: a
  // known kind, a key, a size that is not negative, families and cell
  // counts within their arrays, ids above 0, every cell due present with
  // its ranges inside its arrays, a put's cells in whole columns (each run
  // of a column's versions opened by firstCell and closed by lastCell), and
  // on JSON tables each family's buffer window inside its buffer. 0,
  // EINVAL (traced) or ENOMEM. A put whose sizes already promise more than
  // a row may hold is taken as checked without its cells or buffers being
  // read: getRowSize then answers INT32_MAX, which the engine refuses with
  // E2BIG, and nothing of the row is copied. On the native's
  // thread, once; what it reads goes into `arena` (which the put then holds
  // a reference to) and is what the engine is told and the encoder encodes.
  // `classes`, when given, are what the call's puts share; `frames`, when
  // given, hold the references the check makes. With `e` and `obj` the
  // check reads the put through another thread's environment and its own
  // reference to the put's object (the put keeps the caller's); `classes`
  // and `frames` are then that thread's. With `deferJson` the JSON
  // buffers, which only Java code can tell about, are left for
  // checkJsonBuffers on the caller's thread.
  int check(bool isJson, PutArena* arena, PutCallClasses* classes = nullptr,
            CheckFrames* frames = nullptr, JNIEnv* e = nullptr, jobject obj = nullptr,
            bool deferJson = false);
  // The JSON buffers' part of a check made with `deferJson`, on the
  // caller's thread once the put holds its object (see holdObject): 0 or
  // EINVAL (traced). Nothing to do for another put.
  int checkJsonBuffers(JNIEnv* env);
  // After a check through `e`, whose reference to the put is `obj`: a put
  // whose later calls need its Java object takes a global reference to it,
  // so that a flusher never meets a dead local one; the others let go of
  // it. 0, or ENOMEM when the machine has no room for the reference.
  int holdObject(JNIEnv* e, jobject obj);
  // The size the put states, read from Java on the caller's thread before
  // any check: its rowTotalBytes and counts, as the engine and the bulk
  // loader sum them (7 bytes a cell, 1 a family), in 64 bits; -1 when one
  // of them is negative. Requires bound().
  int64_t statedSize();
  // The Java object, as a caller's reference or the adaptor's global one.
  jobject object() const { return putObj; }
  // Stack adaptors: the caller keeps its reference; forget it.
  void forgetObject() { putObj = nullptr; }
  // For the bulk loader, which sizes its buffer by it: rowTotalBytes as
  // the check read it.
  int64_t rowTotalBytes() const { return rowBytes_; }
  // The bytes the checked row encodes to at most, behind its key: what
  // getRowSize answers when the put states less.
  int64_t encodedBound() const { return measured_; }
  // Writes status into `obj` (this put's Java object) and calls its done(),
  // through `env`.
  void complete(JNIEnv* env, jobject obj, int status);
  // For a checked put the engine did not take, which keeps the reference
  // holdObject gave it: a kind with a completion hears done() once, through
  // `env`, with 0 when it was skipped for want of data, else `err`.
  void completeUntaken(JNIEnv* env, int err);

  StringRef* getTableUuid() override;
  void getTableUuid(StringRef* out) override;
  ARow* getARow() override { return nullptr; }
  int readKeyValues(RowConstraint* rc, AppendRequest* req, bool isJson) override;
  void setTimeStamp(int64_t ts) override;
  int64_t getTimeStamp() override;
  char getType() override { return type; }
  int getNumCells() override;
  int getNumFamilies() override;
  // rowTotalBytes, or the row's key and cells as checked when they take
  // more (each cell its qualifier, value and 8 bytes of time, as the put
  // buffers' own 7 bytes a cell and 1 a family leave the rest), so that a
  // row never outgrows the room it is given; at most INT32_MAX (which the
  // engine refuses as too large). A negative rowTotalBytes gives -1
  // (refused as well).
  int getRowSize() override;
  void getKey(StringRef* out) override;
  const StringRef* getKey() override;
  void releaseKey() override;
  int encodeRow(CompressedRow* crow, BulkLoadRow* brow, rowfmt::RowColEncoder* encoder,
                size_t start, size_t* counter, bool isJson) override;
  int encodeRow(rowfmt::RowColEncoder* encoder, TempBuf* buf, CheckAndPutRequest* req,
                bool isJson) override;
  void releaseInternalReference() override;
  void acquireGlobalReference() override;
  void callBack(int status) override;
  void gatewayCallback(int) override {}
  void setNext(ApiCommonPut* next) override;
  void setStatus(int status) override;
  ApiCommonKeyValue* getKeyValue(int index) override;
  void releaseKeyValue(ApiCommonKeyValue* kv) override;
  void releaseAllKeyValues() override;
  void setEnv(void* env) override { jniEnv = static_cast<JNIEnv*>(env); }
  // 0, or EPROTO for a reply with more values than the put has cells.
  int processResponse(AppendResponse* resp) override;
  bool shouldBeFreedDuringFlush() override { return true; }

 private:
  // The calling thread's environment.
  JNIEnv* env();
  // Encoding of the checked cells, without Java.
  int encodeCells(CompressedRow* crow, BulkLoadRow* brow, TempBuf* tbuf, CheckAndPutRequest* cpReq,
                  rowfmt::RowColEncoder* encoder, size_t start, size_t* counter);
  // Encoding inside the caller's local frame.
  int encodeJson(JNIEnv* e, CompressedRow* crow, rowfmt::RowColEncoder* encoder, size_t start,
                 size_t* counter);
  // The parts of check(): the int arrays, the cells, the JSON windows.
  // Each reads `obj`, the put's object as e's thread refers to it.
  int readFamilies(JNIEnv* e, jobject obj, bool isJson, int numFamilies, PutArena* arena);
  int readCells(JNIEnv* e, jobject obj, int numFamilies, PutArena* arena, PutCallClasses* classes,
                CheckFrames* frames);
  int checkJson(JNIEnv* e, jobject obj, const jint* fams, int numFamilies);
  // Whether the cells of each family come in whole columns, as the
  // encoder takes them; traces the refusal when not.
  bool cellsInColumns(int numFamilies) const;
  // Whether the engine's later calls need the Java object: a completion to
  // write, or JSON buffers to read.
  bool needsObject() const;
  // The first n elements of an int-array field: false when it is null or
  // shorter.
  bool ints(JNIEnv* e, PutField field, int n, PutInts* out) {
    return ints(e, putObj, field, n, out);
  }
  bool ints(JNIEnv* e, jobject obj, PutField field, int n, PutInts* out);

  JavaVM* vm_ = nullptr;
  JNIEnv* jniEnv;
  jobject putObj;
  PutFields putFieldsInfo;
  jobjectArray keyvalArray = nullptr;  // a local reference of the native's thread
  std::vector<std::unique_ptr<TyrnJniKeyValue>> tyrnKeyValues;
  StringRef* key = nullptr;
  StringRef* tableUuid = nullptr;
  int totalKeyValues = 0;
  bool globalRef = false;
  char type = 0;
  // What check() read: the key, uuid, row time and counts, and the
  // families and cells in the arena.
  bool checked_ = false;
  bool json_ = false;
  PutArena* arena_ = nullptr;
  StringRef keyHere_;
  StringRef uuidHere_;
  int64_t rowTime_ = 0;
  int numCells_ = 0;
  int numFamilies_ = 0;
  int64_t rowBytes_ = 0;
  int64_t measured_ = 0;
  // The check found the stated size too large, and read no cells.
  bool oversized_ = false;
  // The JSON buffers are still to be checked (see checkJsonBuffers).
  bool jsonPending_ = false;
  const jint* families_ = nullptr;
  const jint* cellsPerFamily_ = nullptr;
  const JavaCell* cells_ = nullptr;
  // The next put of the completion's chain (see setNext).
  TyrnJniPut* next_ = nullptr;
};

}  // namespace tyrn::fs
