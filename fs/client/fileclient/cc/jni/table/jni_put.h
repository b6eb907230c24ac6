// The operation engine's view of a Java put (TyrnPut) and of its cells
// (TyrnKeyValue): the row's key, counts and kind read from Java fields, the
// cells encoded family by family from either cell layout (one serialised
// key-value array with offsets, or separate qualifier and value arrays),
// JSON families passed through from ByteBuffers, and the completion
// written back (status, timestamp, appended values, done()).
//
// A put lives on a native's stack for one call, or on the heap, handed to
// the engine by PutOrDeleteRPC: then the engine makes its reference global
// and uses it later on a flusher thread, and deletes it after the flush.
// The adaptor deletes only the global reference it made; a local reference
// stays the caller's. Every JNI call goes through the calling thread's own
// environment. Java may change a buffered put before it is encoded, so the
// encoder checks what it reads (EINVAL for the row) as the natives do.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/jni/table/java_fields.h"
#include "fs/client/fileclient/cc/table/api_common.h"

namespace tyrn::fs {

class Qualifier;

// The first elements of a put's int array, read out: in place for the usual
// few families, so that a put costs no allocation for them.
class PutInts {
 public:
  PutInts() = default;
  PutInts(const PutInts&) = delete;
  PutInts& operator=(const PutInts&) = delete;

  jint* Resize(size_t n) {
    if (n > kSmall) {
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

  // Encode the cell of the synchronous or asynchronous layout for a put of
  // kind `type`; `scratch` holds its bytes meanwhile. 0, or EINVAL for a
  // cell whose arrays or ranges are missing or wrong, or that the encoder
  // refuses.
  int encodeSyncHBaseFormat(rowfmt::RowColEncoder* encoder, char type, int64_t timestamp,
                            bool firstCell, bool lastCell, std::vector<char>* scratch);
  int encodeAsyncHBaseFormat(rowfmt::RowColEncoder* encoder, char type, int64_t timestamp,
                             bool firstCell, bool lastCell, std::vector<char>* scratch);
  // The cell's qualifier and value into an append request: 0 or EINVAL.
  int appendTo(Qualifier* q, AppendRequest* req);
  // Checks the cell as the encoder of kind `type` will read it: 0 or EINVAL.
  // What it reads stays for the caller's local frame to drop.
  int check(char type);

  int64_t timestamp() const;
  bool firstCell() const;
  bool lastCell() const;

 private:
  // Bytes [off, off + len) of a byte array of `length` bytes into scratch
  // from `at` on: false when the range is not inside the array.
  bool ReadRange(jbyteArray a, jsize length, jint off, jint len, std::vector<char>* scratch,
                 size_t at);
  // A cell's qualifier and value ranges of one array into scratch, pointed
  // to by *qual and *val: false when a range is not inside the array.
  bool ReadCell(jbyteArray a, jsize length, jint coff, jint clen, jint voff, jint vlen,
                std::vector<char>* scratch, const char** qual, const char** val);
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

  // Over `put`, which stays the caller's reference.
  TyrnJniPut(JNIEnv* env, jobject put);
  // The same, for a native that knows the machine (null: look it up) and
  // the put's field ids (null: look them up).
  TyrnJniPut(JNIEnv* env, jobject put, JavaVM* vm, const jfieldID* ids);
  ~TyrnJniPut() override;
  TyrnJniPut(const TyrnJniPut&) = delete;
  TyrnJniPut& operator=(const TyrnJniPut&) = delete;

  // The put's class has every member.
  bool bound() const { return putFieldsInfo.bound(); }
  // Checks the whole put as the engine and the encoder will read it: a
  // known kind, a key, a size that is not negative, families and cell
  // counts within their arrays, ids above 0, every cell due present with
  // its ranges inside its arrays, and on JSON tables each family's buffer
  // window inside its buffer. 0, EINVAL (traced) or ENOMEM. On the native's
  // thread; the counts and the key it reads are what the engine is then
  // told. `classes`, when given, are what the call's puts share.
  int check(bool isJson, PutCallClasses* classes = nullptr);
  // The Java object, as a caller's reference or the adaptor's global one.
  jobject object() const { return putObj; }
  // Stack adaptors: the caller keeps its reference; forget it.
  void forgetObject() { putObj = nullptr; }
  // For the bulk loader: the key's bytes into buf: 0, or EINVAL for a null
  // environment, buffer or key, or a key longer than bufLen; *len its size.
  int copyKey(JNIEnv* env, char* buf, size_t bufLen, size_t* len);
  // For the bulk loader, which sizes its buffer by them: the key's length
  // (-1 for no key) and rowTotalBytes as Java holds it.
  int64_t keySize(JNIEnv* env);
  int64_t rowTotalBytes();
  // Writes status into `obj` (this put's Java object) and calls its done(),
  // through `env`.
  void complete(JNIEnv* env, jobject obj, int status);
  // For a put the engine did not take (whose reference it may have
  // dropped; `obj` is the caller's): a kind with a completion hears done()
  // once, with 0 when it was skipped for want of data, else `err`.
  void completeUntaken(JNIEnv* env, jobject obj, int err);

  StringRef* getTableUuid() override;
  void getTableUuid(StringRef* out) override;
  ARow* getARow() override { return nullptr; }
  int readKeyValues(RowConstraint* rc, AppendRequest* req, bool isJson) override;
  void setTimeStamp(int64_t ts) override;
  int64_t getTimeStamp() override;
  char getType() override { return type; }
  int getNumCells() override;
  int getNumFamilies() override;
  // rowTotalBytes, at most INT32_MAX (which the engine refuses as too
  // large); a negative one gives -1 (refused as well).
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
  // Encoding inside the caller's local frame.
  int encodeCells(JNIEnv* e, CompressedRow* crow, BulkLoadRow* brow, TempBuf* tbuf,
                  CheckAndPutRequest* cpReq, rowfmt::RowColEncoder* encoder, size_t start,
                  size_t* counter);
  int encodeJson(JNIEnv* e, CompressedRow* crow, rowfmt::RowColEncoder* encoder, size_t start,
                 size_t* counter);
  int checkCells(JNIEnv* e, const jint* cellsPerFamily, const jint* families, int numFamilies,
                 PutCallClasses* classes);
  int checkJson(JNIEnv* e, const jint* fams, int numFamilies);
  // The first n elements of an int-array field: false when it is null or
  // shorter.
  bool ints(JNIEnv* e, PutField field, int n, PutInts* out);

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
  // The key as check() copied it: in place when short, so that a put costs
  // no allocation for it.
  bool copyKeyHere(JNIEnv* e, jbyteArray k);
  StringRef keyHere_;
  char keyInline_[40];
  std::unique_ptr<char[]> keyHeap_;
  // The counts as check() read them.
  bool checked_ = false;
  int numCells_ = 0;
  int numFamilies_ = 0;
  int64_t rowBytes_ = 0;
  // The bytes of the cell being encoded, reused across cells.
  std::vector<char> scratch_;
};

}  // namespace tyrn::fs
