#include <cstring>
#include <string>
#include <string_view>

#include "fs/common/trace/trace.h"
#include "tests/common/trace_fixture.h"

namespace tyrn::fs {
namespace {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

constexpr uint16_t kFile = FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC;

using TraceCallTest = TraceTest;

TEST_F(TraceCallTest, LevelAboveTheModulesLevelStoresNothing) {
  Make();
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Debug, 7, "hidden %d", 1);
  gt_->Gtrace(kFile, 2, 78, TraceLevel::Err, 7, "unknown module");
  EXPECT_EQ(buf()->current(), 0u);
  EXPECT_EQ(buf()->buffer(), nullptr);  // not even allocated
  gt_->Gtrace(kFile, 3, 78, TraceLevel::Fatal, 7, "fatal in unknown module");
  EXPECT_NE(Log().find("fatal in unknown module"), std::string::npos);
}

TEST_F(TraceCallTest, MacroEvaluatesNoArgumentWhenFiltered) {
  Make();
  GT = gt_.get();
  int evaluated = 0;
  auto arg = [&] { return ++evaluated; };
  TRACE(Client, Debug, "%d", arg());
  EXPECT_EQ(evaluated, 0);
  TRACE(Client, Err, "%d", arg());
  EXPECT_EQ(evaluated, 1);
  GT = nullptr;
}

TEST_F(TraceCallTest, MacroAndCallStoreTheSameEntry) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  GT = gt_.get();
  std::string name = "volume";
  TRACE(Client, Info, "%s has %d of %lu", name, -3, uint64_t{9});
  GT = nullptr;
  std::vector<uint8_t> fromMacro(buf()->buffer(), buf()->buffer() + buf()->current());
  uint32_t start = buf()->current();
  gt_->Gtrace(kFile, EntryAt(0)->source.lineNo, Module::Client, TraceLevel::Info, TraceThreadId(),
              EntryAt(0)->fmt, "volume", -3, uint64_t{9});
  ASSERT_EQ(buf()->current() - start, fromMacro.size());
  auto* a = reinterpret_cast<TraceEntry*>(fromMacro.data());
  TraceEntry b = *EntryAt(start);
  a->nextEntry = b.nextEntry;  // only the links differ
  a->prevEntry = b.prevEntry;
  EXPECT_EQ(memcmp(fromMacro.data(), buf()->buffer() + start, fromMacro.size()), 0);
  EXPECT_EQ(b.type, TracePattern::kStrNums);
  EXPECT_EQ(NewestMessage(), "volume has -3 of 9");
}

TEST_F(TraceCallTest, LongStringIsCutAndNullPrintsNil) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  std::string longText(200, 'x');
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "%s", longText.c_str());
  const char* slot = reinterpret_cast<const char*>(Newest() + 1);
  EXPECT_EQ(std::string(slot), std::string(63, 'x'));
  EXPECT_EQ(slot[63], '\0');
  gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "[%s]",
              static_cast<const char*>(nullptr));
  EXPECT_EQ(NewestMessage(), "[(nil)]");
}

TEST_F(TraceCallTest, EntriesLinkToTheirPredecessors) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "first %d", 1);
  uint32_t firstSize = buf()->current();
  gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "second");
  uint32_t second = buf()->prev();
  gt_->Gtrace(kFile, 3, Module::Client, TraceLevel::Info, 0, "third");
  EXPECT_EQ(firstSize, EntryBytes(1));
  EXPECT_EQ(EntryAt(second)->prevEntry, 0u);
  EXPECT_EQ(Newest()->prevEntry, firstSize);
  EXPECT_EQ(Newest()->nextEntry, buf()->current());
}

TEST_F(TraceCallTest, EntryThatWouldEndAtTheBufferEndDumpsFirst) {
  Make(DEFAULT, 1024);
  Raise(Module::Client, TraceLevel::Info);
  // 48-byte entries: after 21 of them an entry would end exactly at 1024.
  for (int i = 0; i < 21; i++) gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "e");
  EXPECT_EQ(buf()->current(), 21 * kEntryHeaderBytes);
  EXPECT_EQ(Log(), "");
  gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "last");
  EXPECT_EQ(buf()->prev(), 0u);
  EXPECT_EQ(buf()->current(), kEntryHeaderBytes);
  std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 21);
  EXPECT_EQ(log.find("last"), std::string::npos);
}

TEST_F(TraceCallTest, ErrorEntryCarriesOutEveryBufferedEntryInOrder) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "one");
  gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "two");
  EXPECT_EQ(Log(), "");
  gt_->Gtrace(kFile, 3, Module::Client, TraceLevel::Err, 0, "three");
  std::string log = Log();
  size_t one = log.find("one\n"), two = log.find("two\n"), three = log.find("three\n");
  ASSERT_NE(three, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_EQ(buf()->current(), 0u);
}

TEST_F(TraceCallTest, FormatWithoutArgumentsIsPrintedAsItIs) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "100%% done %s");
  EXPECT_EQ(Newest()->type, TracePattern::kNone);
  EXPECT_EQ(NewestMessage(), "100%% done %s");
}

// Each call records its arguments by type; the message shows what a format
// that disagrees with them prints.
TEST_F(TraceCallTest, FormatsAreCheckedAgainstTheRecordedArguments) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  auto trace = [&](const char* fmt, const auto&... args) {
    gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, fmt, args...);
    return NewestMessage();
  };
  std::string_view view("abcdef", 3);
  EXPECT_EQ(trace("%s", 5), "(mismatch)");
  EXPECT_EQ(trace("%d", "text"), "(mismatch)");
  EXPECT_EQ(trace("%d and %d", 1), "1 and (missing)");
  EXPECT_EQ(trace("%s %d %u", "a", -1, -1), "a -1 4294967295");
  EXPECT_EQ(trace("%ld %lx %hhd", int64_t{-5}, uint64_t{255}, 257), "-5 ff 1");
  EXPECT_EQ(trace("[%5.2s|%-4s]", "abc", "z"), "[   ab|z   ]");
  EXPECT_EQ(trace("%s/%s", view, std::string("dir")), "abc/dir");
  EXPECT_EQ(trace("%f%n|%y", 1, 2), "(mismatch)|%y");
  EXPECT_EQ(trace("%d then %s", 3, "s"), "3 then s");
  EXPECT_EQ(trace("%d %d %s %s", 1, 2, "x", "y"), "1 2 x y");
  EXPECT_EQ(trace("%s %s %s %s", "a", "b", "c", "d"), "a b c d");
  EXPECT_EQ(trace("%08.3d %c %p", 7, 'q', static_cast<void*>(nullptr)), "     007 q (nil)");
  EXPECT_EQ(trace("%s", nullptr), "(nil)");
  EXPECT_EQ(trace("%*d|%d", 4, 2, 3), "   2|3");
  EXPECT_EQ(trace("trailing %"), "trailing %");
  EXPECT_EQ(Newest()->type, TracePattern::kNone);
}

// Doubles are recorded with a mask word and print only through a
// floating-point conversion; whole numbers never print through one.
TEST_F(TraceCallTest, DoublesPrintThroughFloatingPointConversionsOnly) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  auto trace = [&](const char* fmt, const auto&... args) {
    gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, fmt, args...);
    return NewestMessage();
  };
  EXPECT_EQ(trace("Chance: %f", 0.25f), "Chance: 0.250000");
  EXPECT_EQ(Newest()->type, 1 | TracePattern::kFloatMask);
  EXPECT_EQ(Newest()->length, 2);
  EXPECT_EQ(trace("%s %d %.2f %g", "p", 7, -1.5, 1e300), "p 7 -1.50 1e+300");
  EXPECT_EQ(trace("%d|%s|%f", 2.5, 2.5, 3), "(mismatch)|(mismatch)|(mismatch)");
  EXPECT_EQ(trace("%.255f|%d", 1e308, 4).substr(0, 5), "10000");
}

TEST_F(TraceCallTest, ShapesMapOntoTheirPatterns) {
  EXPECT_EQ((TracePatternOf<>()), TracePattern::kNone);
  EXPECT_EQ((TracePatternOf<int, long, unsigned>()), 3);
  EXPECT_EQ((TracePatternOf<const char*, int>()), TracePattern::kStrNums);
  EXPECT_EQ((TracePatternOf<char[4], std::string, int>()), TracePattern::kStrStrNums);
  EXPECT_EQ((TracePatternOf<char*, char*, char*>()), TracePattern::kThreeStrs);
  EXPECT_EQ((TracePatternOf<char*, char*, char*, char*>()), TracePattern::kFourStrs);
  EXPECT_EQ((TracePatternOf<int, const char*>()), TracePattern::kNumsStr);
  EXPECT_EQ((TracePatternOf<int, int, int, char*, char*>()), TracePattern::kNumsStrStr);
  EXPECT_EQ((TracePatternOf<int, double>()), 2 | TracePattern::kFloatMask);
  EXPECT_EQ((TracePatternOf<const char*, float>()),
            TracePattern::kStrNums | TracePattern::kFloatMask);
  EXPECT_EQ((TracePatternOf<int, const char*, int>()), kBadTraceShape);
  EXPECT_EQ((TracePatternOf<char*, char*, char*, int>()), kBadTraceShape);
}

}  // namespace
}  // namespace tyrn::fs
