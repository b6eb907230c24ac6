// The names of file types and subtypes that the Java side shows, by the
// numbers of the file-type and subtype enumerations. Static texts.
#pragma once

namespace tyrn::fs {

// "FTRegular", "FTDirectory", ...; "FTInval" for a type without a name.
const char* FileTypeName(int fileType);
// "FSTRegBucket", "FSTKvTable", ...; "FSTInval" for subtype 0 and any pair
// without a name.
const char* FileSubTypeName(int fileType, int subType);

}  // namespace tyrn::fs
