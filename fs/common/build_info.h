// The build identification strings, fixed when the library is built. The
// Java client of the same build sends its own two strings when it opens a
// client, and the file client compares them with these exactly.
#pragma once

namespace tyrn::fs {

// "MAJOR.MINOR.PATCH.YYYYMMDDhhmmss.BRANCH"
const char* getTyrnBuildVersion();
// "$Id: tyrn-version: " VERSION " " 40-hex-digit-revision " $"
const char* getTyrnBuildVersionId();

}  // namespace tyrn::fs
