// JSON rows on the stand-in's table servers. Each version of a row holds,
// per family, one serialised document, its times given relative to the row
// time: the version's entry time with its arrival number as uniquifier. A
// part that replaces its family (a put, or a record of a conditional update
// that is no mutation) is created, and deletes what came before, at that
// time; a mutation record's part only updates the fields it names (and
// creates the document when there is none). A whole-row delete drops every
// version before it, an empty part every version of its family before it.
// Reads merge the family's versions with the row format's document reducer,
// newest first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin/cluster/table_row_merge.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs {
class Arena;
}

namespace tyrn::fs::rowfmt {
class Document;
}

namespace tyrn::fs::standin {

// The document of one part, fully decoded into `arena`: null, with the
// reason in *why, when the bytes are not exactly one document.
rowfmt::Document* ParseJsonPart(Arena* arena, std::string_view bytes, std::string* why);

// The family's document: its versions merged and projected to `paths`
// (none: the whole document). Empty when nothing is left; when one stored
// version is all there is to read, its bytes as they were put. EIO for a
// stored part that does not parse.
int32_t MergeJsonFamily(const std::vector<StoredVersion>& versions, int32_t id,
                        const std::vector<std::string>& paths, std::string* out);

// Every family of the row merged, unprojected: what a condition is tested
// on. Families in ascending id, none empty.
int32_t MergeJsonRow(const std::vector<StoredVersion>& versions, const ReadTarget& t, ReadRow* out);

class ReadFilter;

// A conditional update of a JSON row: `condition` (null: none) is tested on
// the row's merged documents (MergeJsonRow); when it holds, `update`, whose
// seq and entry time the caller has set, is appended to `versions`: a
// whole-row delete when `isDelete`, else a version of the parts in its
// families (each of which ParseJsonPart took), merged into their families
// when `isMutation`, replacing them otherwise. *held says whether the condition
// held. EIO for a stored part that does not read; nothing is appended then.
int32_t UpdateJsonRow(const std::string& key, const ReadTarget& t, ReadFilter* condition,
                      bool isDelete, bool isMutation, StoredVersion update,
                      std::vector<StoredVersion>* versions, bool* held);

}  // namespace tyrn::fs::standin
