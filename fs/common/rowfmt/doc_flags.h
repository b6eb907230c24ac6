// Process flags of the document format, all off by default; a host program
// may set them to have documents, merges and row indexes printed on
// standard output.
#pragma once

namespace tyrn::fs::rowfmt {

extern int traceRowIndex;
extern bool enableReducerTraces;
extern int printJsonDocs;

}  // namespace tyrn::fs::rowfmt
