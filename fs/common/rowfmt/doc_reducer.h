// Helpers of the document merge (RowColReducer's document side, declared
// with the reducer).
#pragma once

#include <cstdint>

namespace tyrn::fs::rowfmt {

class Document;

// Drops the inputs that the time to live expires; inputs become null.
void ProcessDocsForTTLExpiry(Document** inDoc, int size, int64_t minTs, int64_t ttl);
// Leading bytes the two strings share; 0 when either is empty.
uint32_t CommonLen(const char* c1, uint32_t c1Len, const char* c2, uint32_t c2Len);
// Whether every document is marked sorted.
bool ValidateDocsSorted(Document* const* docs, int size);

}  // namespace tyrn::fs::rowfmt
