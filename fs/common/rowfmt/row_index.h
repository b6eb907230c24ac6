// The row index of a stored document and its split per column family.
//
// While a document is written with a RowIndexInfo, a map field is recorded
// every kRowIndexInterval output bytes: its offset and the times of the
// field and of its enclosing fields, under a key made of the enclosing
// field names joined by zero bytes; the root header's times go to
// rowIdxHeader. ParseDocFromPartialRowCol rebuilds the enclosing nodes of
// a recorded field from its entry and parses the fields that follow it
// from a window of the stored bytes.
//
// getPerFamilySerBuffers stores one document across the column families of
// a table: each family owns the subtree at its JSON path (the default
// family, with an empty path, what is left), and gets its part serialised
// on its own. The split changes the document: the family subtrees are
// detached from it.
//
// The index messages are declared here only; their schema header is large.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc_context.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {
class RowIndexEntry;
class RowIndexHeader;
}  // namespace tyrn::fs

namespace tyrn::fs::rowfmt {

class Document;
class DocKeyValue;

inline constexpr uint32_t kRowIndexInterval = 65536;
inline constexpr const char* kdummyKeyName = "v";
inline constexpr uint32_t kdummyKeyLen = 1;

class RowIndexInfo {
 public:
  RowIndexInfo();
  ~RowIndexInfo();
  RowIndexInfo(const RowIndexInfo&) = delete;
  RowIndexInfo& operator=(const RowIndexInfo&) = delete;

  // Called for each field of a map before it is written; true when an
  // entry was recorded. Always pushes child on qualifierChain.
  bool PushAndSave(DocKeyValue* child, bool isRoot, uint64_t current_offset,
                   DocumentSerializeContext* ctx);
  // Fills rowIdxHeader from a root being written.
  void FillHeader(const Document* root);

  std::vector<StringRef> rowIdxKeys_;
  std::vector<RowIndexEntry*> rowIdx_;
  std::vector<DocKeyValue*> qualifierChain;
  Arena arena_;
  uint64_t saveAfterOffset_ = 0;
  RowIndexHeader* rowIdxHeader;
};

// The index key of a field under the chain of its enclosing map fields;
// null with size 0 when it gets none.
char* getStackKey(Arena* arena, const std::vector<DocKeyValue*>& qualifierChain,
                  uint32_t* stackKeySize, const DocKeyValue* child,
                  const DocumentSerializeContext* ctx, bool useStackOnly);
// The number of zero bytes in the key plus 2.
uint32_t getNumLevels(const StringRef& key);
// A heap copy of a dotted path with every '.' a zero byte; null for an
// empty path. The caller frees it with delete[].
void convertToComparable(const char* input, uint32_t len, StringRef* outKey);

// Rebuilds the root of a stored document from a window `b` that begins at
// byte `offset` of it, at the field recorded by `rie` under key `start`;
// null when the key has fewer than two levels.
Document* ParseDocFromPartialRowCol(ByteReader* b, Arena* arena, const RowIndexEntry* rie,
                                    const StringRef& start, const StringRef& target,
                                    const RowIndexHeader* riHeader, uint64_t offset);

enum SerAction : uint8_t { Unknown = 0, NoAction = 1, SetBuffer = 2, DeleteCF = 3 };

struct SerFamInfo {
  uint32_t famId = 0;
  const char* jsonPath = nullptr;
  uint32_t jsonPathSz = 0;
  uint32_t clientCompressionType = 31;
  char* serBuf = nullptr;
  uint32_t serBufSize = 0;
  SerAction action = Unknown;
  // The field at the family's path, detached; the document itself for the
  // default family.
  DocKeyValue* cfRootKeyValue = nullptr;
  // The default family's document.
  Document* cfRootDoc = nullptr;
};

using FamilyPathMap = std::unordered_map<uint32_t, StringRef>;

bool isDefaultPath(const char* path, uint32_t pathSz);
int setUpFamilyInfo(SerFamInfo* si, const StringRef& path, Document* doc);
bool isFamilyRoot(SerFamInfo* const* serInfo, uint32_t numSer, const DocKeyValue* kv,
                  uint32_t* startHint);
// One SerFamInfo per id of cfIds, in that order, or null on failure.
SerFamInfo** getPerFamilySerBuffers(Arena* arena, Document* doc, const FamilyPathMap& cfIdToPath,
                                    const std::vector<uint32_t>& cfIds,
                                    const std::vector<uint32_t>* clientCompressionTypes);

}  // namespace tyrn::fs::rowfmt
