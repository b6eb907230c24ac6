// The engine's scan entries for the front ends: a scanner made from a scan
// object, and its rows turned into result objects.
#pragma once

#include <vector>

namespace tyrn::fs {

class ApiCommonResult;
class ApiCommonScan;
class FenClient;
class Inode;
class Scanner;

// A new scanner (delete it; its destructor closes it) over the scan's keys
// with its constraint, filter and flags. Sends nothing and cannot fail:
// errors come from the first apiCommonScanNext.
Scanner* apiCommonGetScanner(ApiCommonScan* scan, Inode* table, FenClient* client);

// Fills results[0 .. *retRows) from the scan's next rows, at most
// results.size(); 0 rows with 0 is the end of the scan. On a JSON table an
// invalid-request error comes back as EAGAIN, for the caller to retry. The
// first result that refuses its row fails the call with its error. No call
// allocates after the first with as many results.
int apiCommonScanNext(std::vector<ApiCommonResult*>& results, Inode* table, Scanner* scanner,
                      int* retRows);

}  // namespace tyrn::fs
