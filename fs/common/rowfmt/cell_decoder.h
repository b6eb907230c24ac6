// RowColDecoder walks one whole row cell buffer and reports each item to a
// table of callbacks, each called with the caller's argument first. Row-level
// deletes arrive as StartValue and GetDelete before any StartColumn. In JSON
// mode the whole buffer goes to GetJsonDoc.
//
// ParsedRow is the flat result of decoding the family buffers of one row
// through RowColToParsedRow: offsets are from baseAddr, and the vectors grow
// over every buffer decoded into the same ParsedRow. Nothing is copied: the
// buffers must outlive the ParsedRow's use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fs/common/rowfmt/row_col_time.h"

namespace tyrn::fs {
class Arena;
class RowIndexHeader;
class RowIndexEntry;
struct StringRef;
}  // namespace tyrn::fs

namespace tyrn::fs::rowfmt {

class Document;
struct JsonParserCallbacks;
struct TimeAndUniq;

class RowColDecoder {
 public:
  struct TokenCallbacks {
    void (*StartColumn)(void* arg, const char* name, size_t len);
    void (*StartValue)(void* arg, const RowColTime* time, bool isLast);
    void (*GetDelete)(void* arg);
    void (*GetExtFile)(void* arg, uint32_t cid, uint32_t cinum, uint32_t uniq);
    void (*GetBinary)(void* arg, const char* bytes, size_t len);
    void (*GetDeleteExact)(void* arg);
    int (*GetJsonDoc)(void* arg, const char* buf, size_t len);
  };

  void Init(const TokenCallbacks* cbs, bool isJson) {
    cbs_ = cbs;
    isJson_ = isJson;
  }
  // 0 when the buffer was read to its end, -1 on a malformed item (the
  // callbacks made for earlier items stand); in JSON mode GetJsonDoc's
  // result. A callback left null is not called, except that an external-file
  // value without GetExtFile fails the decode.
  int Decode(const char* buf, size_t len, void* cbarg) const;

  // Document readers. The documents live in the arena and point into buf.
  static int DecodeRowIndexHeader(const char* buf, uint32_t len, RowIndexHeader* header);
  static int DecodeJsonDocFromBuffer(Arena* arena, const char* buf, size_t len, bool fullDecode,
                                     const TimeAndUniq* rowTs, JsonParserCallbacks* parserCbs,
                                     Document** docp);
  static int DecodeJsonDocFromBuffer(Arena* arena, const char* buf, size_t len, bool fullDecode,
                                     const TimeAndUniq* rowTs, Document** docp) {
    return DecodeJsonDocFromBuffer(arena, buf, len, fullDecode, rowTs, nullptr, docp);
  }
  static int DecodeJsonDocFromRowIndexHeader(Arena* arena, const RowIndexHeader& header,
                                             Document** docp);
  struct FamilyConstraint;
  struct PartialReadInfo;
  static int DecodePartialJsonDocFromBuffer(Arena* arena, const FamilyConstraint& constraint,
                                            const std::vector<PartialReadInfo*>& partialBufs,
                                            bool fullDecode, const TimeAndUniq* rowTs,
                                            bool insOrder, Document** docp);

 private:
  const TokenCallbacks* cbs_ = nullptr;
  bool isJson_ : 1 = false;
};

// What a projected read of one family asks for.
struct RowColDecoder::FamilyConstraint {
  int familyId = 0;
  int64_t minTimestamp = 0;
  int64_t reqMinTimestamp = 0;
  int64_t maxTimestamp = 0;
  int64_t ttl = 0;
  int minVersions = 0;
  int maxVersions = 0;
  int schemaMaxVersions = 0;
  int nFields = 0;
  const char** fields = nullptr;  // projected field paths, ascending
  size_t* fieldLens = nullptr;
  bool isFamilyProjected = false;
  bool hasFamilyPerm = false;
};

// One piece of a document read through its row index, one per projected
// field path.
struct RowColDecoder::PartialReadInfo {
  const char* buf = nullptr;
  uint64_t readOffset = 0;  // where buf starts in the serialised document
  uint32_t readLen = 0;
  const RowIndexEntry* startRIE = nullptr;
  const StringRef* startKey = nullptr;
  const StringRef* endKey = nullptr;
  const RowIndexHeader* rowIdxHdr = nullptr;
  bool skipRead = false;  // use the bytes of the piece before
  bool mergeNext = false;
};

struct ParsedRow {
  const char* baseAddr = nullptr;
  std::vector<uint32_t> coff;  // column name offsets
  std::vector<uint32_t> clen;  // column name lengths
  std::vector<uint32_t> valoff;
  std::vector<uint32_t> isDelete;       // 1 for a delete-all item
  std::vector<uint32_t> isDeleteExact;  // 1 for a delete-exact item
  std::vector<uint32_t> vallen;
  std::vector<int64_t> ts;  // cell timestamps
  // Items per column: one entry per entry of coff, summing to the entries
  // of ts.
  std::vector<int> versions;
  int currentVersions = 0;  // items counted in the current column
  bool parseColumnCalled = false;

  // Empties the vectors (keeping their memory) for the next row.
  void Clear();
};

// The callbacks that fill a ParsedRow (the argument). A row decoded this way
// holds no external-file value: one makes Decode fail.
void RowColToParsedColumn(void* arg, const char* name, size_t nameLen);
void RowColToParsedVal(void* arg, const RowColTime* time, bool isLast);
void RowColToParsedDel(void* arg);
void RowColToParsedBin(void* arg, const char* buf, size_t len);
void RowColToParsedDelExact(void* arg);
extern const RowColDecoder::TokenCallbacks RowColToParsedRow;

}  // namespace tyrn::fs::rowfmt
