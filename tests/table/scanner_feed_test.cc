// A stream consumer's use of the scanner against the stand-in: polling a
// partition past its last message, taking rows without waiting while a
// fetch is held, replies handed over, failures kept, and the decompression
// of documents in fetched rows.
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/rowfmt/doc.h"
#include "tests/table/scanner_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

// The key after `last`: `last` and a zero byte.
void NextKey(const StringRef& last, StringRef* next) {
  char* k = new char[last.size() + 1];
  std::memcpy(k, last.data(), last.size());
  k[last.size()] = '\0';
  *next = StringRef(k, last.size() + 1);
}

// Marks each row with its key length; keys of four bytes fail.
int Decode(Inode*, Arena* scratch, ScannedRow* row) {
  row->feedId = static_cast<int>(row->keyLength);
  row->topic = StringRef(scratch->Allocate(1), 1);
  return row->keyLength == 4 ? ENOMSG : 0;
}

class ScannerFeedTest : public ScannerTest {
 public:
  // A consumer's scanner of partition [start, stop).
  std::unique_ptr<Scanner> NewConsumer(const std::string& start, const std::string& stop) {
    auto s = std::make_unique<Scanner>();
    RowConstraint rc;
    rc.set_maxversions(1);
    StringRef a(start), b(stop);
    EXPECT_EQ(s->InitInternal(client_.get(), inode_, &a, &b, rc, false, false, true, 8, 65536), 0);
    return s;
  }
  // One fetch with the consumer's callbacks; the memory it added.
  static int32_t Fetch(Scanner* s, bool* refill = nullptr) {
    bool r = false;
    int32_t added = -1;
    s->FetchData(refill != nullptr ? refill : &r, NextKey, Decode, &added);
    return added;
  }
  // Takes every row the scanner holds now; the memory of the buffers moved
  // past in *freed.
  static std::vector<std::string> Take(Scanner* s, int* err, int64_t* freed = nullptr) {
    std::vector<std::string> keys;
    Scanner::BufferInfo* done = nullptr;
    for (;;) {
      ScannedRow* row = nullptr;
      int32_t f = 0;
      *err = s->GetRowFromBuffer(&row, &f, &done);
      if (freed != nullptr) *freed += f;
      if (row == nullptr) break;
      keys.emplace_back(row->data, row->keyLength);
      s->Advance();
    }
    Scanner::FreeBufferChain(done);
    return keys;
  }
};

TEST_P(ScannerFeedTest, APartitionIsPolledPastItsLastMessage) {
  OpenScanTable("stream", {"p1", "p2"});
  PutRows({"p1a", "p1b", "p2a"});
  auto s = NewConsumer("p1", "p2");
  bool refill = false;
  EXPECT_GT(Fetch(s.get(), &refill), 0);
  EXPECT_TRUE(refill);
  EXPECT_EQ(s->nemptyscans(), 0);
  int err = -1;
  EXPECT_EQ(Take(s.get(), &err), (std::vector<std::string>{"p1a", "p1b"}));
  EXPECT_EQ(err, 0);
  ASSERT_NE(s->lastBindings(), nullptr);
  EXPECT_GT(s->numBindings(), 0);
  for (int i = 1; i <= 2; i++) {
    Fetch(s.get());
    EXPECT_EQ(s->nemptyscans(), i);
    EXPECT_EQ(s->expectedSize(), 0);
  }
  {
    MutexLock l(s->fetchMutex());
    EXPECT_EQ(s->startKey().view(), std::string_view("p1b\0", 4));
  }
  PutRows({"p1c"});
  Fetch(s.get());
  EXPECT_EQ(s->nemptyscans(), 0);
  EXPECT_GT(s->expectedSize(), 0);
  // One call moves past both empty buffers to the new message.
  const int32_t held = s->MemoryUsage();
  int64_t freed = 0;
  EXPECT_EQ(Take(s.get(), &err, &freed), (std::vector<std::string>{"p1c"}));
  EXPECT_EQ(err, 0);
  EXPECT_GT(freed, 0);
  EXPECT_EQ(freed + s->MemoryUsage(), held);
  auto sent = Sent<ScanRequest>(ScanProc);
  ASSERT_EQ(sent.size(), 4u);
  for (const ScanRequest& r : sent) {
    EXPECT_TRUE(r.streamsconsumer());
    EXPECT_EQ(r.endkey(), "p2");
  }
}

TEST_P(ScannerFeedTest, RowsAreTakenWithoutWaitingWhileAFetchIsHeld) {
  OpenScanTable("held");
  PutRows({"m1", "m2"});
  auto s = NewConsumer("", "");
  Fetch(s.get());
  int err = -1;
  EXPECT_EQ(Take(s.get(), &err).size(), 2u);
  PutRows({"m3"});
  OnNextCall(ScanProc, Fault::Hold());
  std::thread fetcher([&] { Fetch(s.get()); });
  ASSERT_TRUE(WaitForAHeldReply());
  ScannedRow* row = reinterpret_cast<ScannedRow*>(1);
  EXPECT_EQ(s->GetRowFromBuffer(&row, nullptr, nullptr), 0);
  EXPECT_EQ(row, nullptr);
  ReleaseHeld();
  fetcher.join();
  EXPECT_EQ(Take(s.get(), &err), (std::vector<std::string>{"m3"}));
}

TEST_P(ScannerFeedTest, AFailedFetchStaysSeenByLaterFetchesAndPolls) {
  OpenScanTable("fails");
  PutRows({"a"});
  auto s = NewConsumer("", "");
  OnAllNodes(ScanProc, Fault::Status(EIO), 0, 100);
  Fetch(s.get());
  EXPECT_EQ(s->fetchererr(), EIO);
  EXPECT_EQ(Fetch(s.get()), 0) << "a finished scan fetches nothing";
  EXPECT_EQ(s->fetchererr(), EIO);
  int err = 0;
  EXPECT_TRUE(Take(s.get(), &err).empty());
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(s->lastBindings(), nullptr);
}

// Replies the consumer fetched itself: rows are decoded and their block
// taken over; an empty reply or one whose rows pass the block stays with
// the caller.
TEST_P(ScannerFeedTest, HandedOverRepliesAreTakenDecodedOrRefused) {
  OpenScanTable("handed");
  auto s = NewConsumer("", "");
  auto reply = [](std::vector<std::string> keys) {
    ScanResponse r;
    for (const std::string& k : keys) r.add_rows()->set_keylength(static_cast<uint32_t>(k.size()));
    return r;
  };
  auto block = [](const std::string& bytes) {
    char* b = new char[bytes.size()];
    std::memcpy(b, bytes.data(), bytes.size());
    return iovec{b, bytes.size()};
  };
  bool refill = false;
  int32_t added = -1;
  iovec iov = block("abcdefgh");
  ScanResponse two = reply({"abc", "defgh"});
  s->UpdateScanAheadBuffer(&two, &iov, &refill, NextKey, Decode, &added);
  EXPECT_EQ(iov.iov_base, nullptr) << "taken over";
  EXPECT_EQ(added, s->MemoryUsage());
  EXPECT_EQ(s->expectedSize(), 8);
  ScanResponse none;
  iovec keep = block("x");
  s->UpdateScanAheadBuffer(&none, &keep, &refill, NextKey, Decode, &added);
  EXPECT_NE(keep.iov_base, nullptr);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(s->nemptyscans(), 1);
  ScanResponse over = reply({"xy"});
  over.set_nextkey("zz");
  s->UpdateScanAheadBuffer(&over, &keep, &refill, NextKey, Decode, &added);
  EXPECT_NE(keep.iov_base, nullptr);
  EXPECT_EQ(s->fetchererr(), EPROTO);
  delete[] static_cast<char*>(keep.iov_base);
  {
    MutexLock l(s->fetchMutex());
    EXPECT_EQ(s->scanReq().startkey(), std::string("defgh\0", 6))
        << "a refused reply's rows are fetched again";
  }
  ScannedRow* row = nullptr;
  Scanner::BufferInfo* done = nullptr;
  s->GetRowFromBuffer(&row, nullptr, &done);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->feedId, 3);
  EXPECT_EQ(row->err, 0);
  s->Advance();
  s->GetRowFromBuffer(&row, nullptr, &done);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->feedId, 5);
  Scanner::FreeBufferChain(done);
}

INSTANTIATE_TEST_SUITE_P(Setups, ScannerFeedTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

// ---- Decompression ----

class DecompressRowsTest : public ::testing::Test {
 protected:
  // A serialised document holding `n` bytes of one string.
  std::string Doc(size_t n) {
    rowfmt::Document* d = rowfmt::Document::Alloc(&arena_, true, false);
    std::string value(n, 'z');
    d->set(StringRef(std::string_view("s")), value);
    uint32_t size = d->GetRowColSerializedSize(false);
    std::string out(size, '\0');
    uint32_t used = 0;
    EXPECT_EQ(d->SerializeToBuffer(out.data(), size, false, nullptr, &used), 0);
    return out;
  }
  std::string Packed(const std::string& doc) {
    StringRef p = rowfmt::Document::CompressSerializedDoc(StringRef(doc), false,
                                                          CompressionType::LZ4, &arena_);
    return std::string(p.data(), p.size());
  }
  // A buffer of rows (key, one family each) laid out as a fetch does.
  Scanner::BufferInfo* Buffer(const std::vector<std::pair<std::string, std::string>>& rows) {
    auto* b = new Scanner::BufferInfo;
    std::string all;
    for (const auto& [k, v] : rows) all += k + v;
    b->buffer_ = new char[all.size()];
    std::memcpy(b->buffer_, all.data(), all.size());
    b->size_ = b->totalMemUsage_ = all.size();
    size_t off = 0;
    for (const auto& [k, v] : rows) {
      ScannedRow r;
      r.keyLength = k.size();
      r.rowLength = v.size();
      r.data = b->buffer_ + off;
      r.families = 1;
      int* ids = reinterpret_cast<int*>(b->scratchMem_->AllocateAligned(2 * sizeof(int)));
      ids[0] = 1;
      ids[1] = static_cast<int>(v.size());
      r.fIds = ids;
      r.fLengths = ids + 1;
      b->rows_.push_back(r);
      off += k.size() + v.size();
    }
    return b;
  }
  static std::string Value(const ScannedRow& r) {
    return std::string(r.data + r.keyLength, r.rowLength);
  }
  Arena arena_;
  Scanner scanner_;
};

TEST_F(DecompressRowsTest, CompressedDocumentsAreReplacedAndFailedOnesStay) {
  const std::string big = Doc(20000), small = Doc(10), packed = Packed(big);
  ASSERT_LT(packed.size(), big.size());
  std::string broken = packed.substr(0, packed.size() - 5);
  std::unique_ptr<Scanner::BufferInfo> b(
      Buffer({{"k1", packed}, {"k2", small}, {"k3", broken}, {"k4", packed}}));
  const size_t size = b->size_;
  scanner_.DecompressRows(b.get());
  ASSERT_EQ(b->rows_.size(), 4u);
  EXPECT_EQ(Value(b->rows_[0]), big);
  EXPECT_EQ(b->rows_[0].err, 0);
  EXPECT_EQ(Value(b->rows_[1]), small);
  EXPECT_EQ(Value(b->rows_[2]), broken) << "a document that fails stays as it came";
  EXPECT_NE(b->rows_[2].err, 0);
  EXPECT_EQ(Value(b->rows_[3]), big);
  EXPECT_EQ(b->rows_[3].err, 0);
  EXPECT_EQ(std::string(b->rows_[3].data, 2), "k4");
  EXPECT_EQ(b->rows_[3].fLengths[0], static_cast<int>(big.size()));
  EXPECT_EQ(b->size_, size) << "the received size stays";
}

TEST_F(DecompressRowsTest, ABufferWithoutCompressedDocumentsIsNotCopied) {
  std::unique_ptr<Scanner::BufferInfo> b(Buffer({{"k1", Doc(10)}, {"k2", "not a document"}}));
  const char* before = b->buffer_;
  scanner_.DecompressRows(b.get());
  EXPECT_EQ(b->buffer_, before);
  EXPECT_EQ(Value(b->rows_[1]), "not a document");
  EXPECT_EQ(b->rows_[1].err, 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
