// The decoders of a message row: its key gives the partition and the
// offset of its first message, its document the messages' keys and values
// ("m"), the producer's client id ("p") and the row's time.
//
// DecodeMessageRow reads the document's bytes in one pass into the row's
// arrays, building nothing else; DecodeMessageRowAsDocument parses the
// whole document first and looks the fields up in it. Both give the same
// results and fail alike, with EINVAL, on a damaged row. They take the
// row's bytes alone (the document of the stream table's one, default,
// family), so that fuzzers and tests reach them without a cluster. The
// row's arrays and what they point at are in `arena` or in the bytes.
#pragma once

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class Arena;
struct ScannedRow;

int DecodeMessageRow(StringRef key, StringRef document, Arena* arena, ScannedRow* row);
int DecodeMessageRowAsDocument(StringRef key, StringRef document, Arena* arena, ScannedRow* row);
// The row's topic, partition and first offset from its key: 0, or EINVAL
// for a key that is no message key.
int DecodeMessageKey(StringRef key, ScannedRow* row);

}  // namespace tyrn::fs
