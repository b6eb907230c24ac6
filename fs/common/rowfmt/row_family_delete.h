// The value that deletes a whole column family of a JSON table: the
// serialised form of an empty root document whose update and delete times
// are both the placeholder time (1, uniquifier 0). JSON mutations send it as
// the content of a family they delete whole, and the per-family split gives
// it for a family whose path runs through a value that is not a map.
//
// initJsonCFDeleteBuf builds it once, in the process's JSON arena; the file
// client calls it at start, and any thread may call it again (it then does
// nothing). The bytes live as long as the process.
#pragma once

namespace tyrn::fs {
class Arena;
}

namespace tyrn::fs::rowfmt {

// The process-wide arena of long-lived JSON values; never freed.
Arena* jsonArena();

void initJsonCFDeleteBuf();
// Null and 0 until initJsonCFDeleteBuf has run.
extern const char* jsondeleteCFBuf;
extern int jsondeleteCFBufSize;

}  // namespace tyrn::fs::rowfmt
