// Key order of the key index and the shortening of its index keys. Bytes
// compare as unsigned values; a proper prefix sorts first.
#pragma once

#include <string>
#include <string_view>

namespace tyrn::fs {

// -1, 0 or 1.
int Compare(std::string_view a, std::string_view b);
// Shortens *start to a key in [*start, limit) where one byte can be raised
// without reaching limit's byte; otherwise leaves it. Requires start < limit.
void FindShortestSeparator(std::string* start, std::string_view limit);
// Raises the first byte below 0xFF and cuts the key after it; a key of only
// 0xFF bytes stays.
void FindShortSuccessor(std::string* key);

}  // namespace tyrn::fs
