#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

#include "fs/common/trace/trace_format.h"
#include "tests/common/trace_fixture.h"

namespace tyrn::fs {
namespace {

constexpr uint16_t kFile = FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC;

using TraceOutputTest = TraceTest;

std::string TimeText(int64_t micros) {
  char text[kTimeTextSize];
  FormatTimestamp(micros / 1000000, micros % 1000000 / 100, text);
  return text;
}

std::string ShortTime(int64_t micros) {
  time_t sec = micros / 1000000;
  struct tm tm;
  localtime_r(&sec, &tm);
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

TEST_F(TraceOutputTest, ContinuousLineHasTimeLevelModulePathLineAndThread) {
  Make(CONTINUOUS);
  clock_.Advance(123456);
  gt_->Gtrace(kFile, 77, Module::Client, TraceLevel::Err, 4242, "failed %d", 5);
  EXPECT_EQ(Log(), TimeText(clock_.WallMicros()) +
                       " ERROR Client fs/client/fileclient/cc/client:77 Thread: 4242 failed 5\n");
}

TEST_F(TraceOutputTest, CustomTextReplacesTheModuleColumn) {
  Make(CONTINUOUS);
  GTraceSingleThread::Header header;
  header.custmsg = "custom";
  buf()->SetHeader(header);
  gt_->Gtrace(kFile, 1, Module::Vardel, TraceLevel::Info, 0, "x");
  EXPECT_NE(Log().find(" INFO custom fs/client/fileclient/cc/client:1 x\n"), std::string::npos);
}

TEST_F(TraceOutputTest, ShortLinesShowTheTimeOncePerSecond) {
  Make(CONTINUOUS_SHORT);
  Raise(Module::Client, TraceLevel::Info);
  int64_t first = clock_.WallMicros();
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "a");
  clock_.Advance(1000);
  gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "b");
  clock_.AdvanceSeconds(1);
  gt_->Gtrace(kFile, 3, Module::Client, TraceLevel::Info, 0, "c");
  const std::string path = "fs/client/fileclient/cc/client";
  EXPECT_EQ(Log(), ShortTime(first) + path + ":1 a\n" + path + ":2 b\n" +
                       ShortTime(clock_.WallMicros()) + path + ":3 c\n");
}

TEST_F(TraceOutputTest, PreformattedEntryIsWrittenWithoutPrefix) {
  Make(CONTINUOUS);
  uint64_t* data;
  TraceEntry* e = buf()->AllocEntry(4 * 64 / 8, &data);
  ASSERT_NE(e, nullptr);
  e->level = TraceLevel::Err;
  e->module = Module::LibHdfsApi;
  e->fmt = "%s";
  e->length = 32;
  e->type = TracePattern::kPreformatted;
  snprintf(reinterpret_cast<char*>(data), 256, "ready-made line");
  buf()->FlushEntry(e, data, true);
  EXPECT_EQ(Log(), "ready-made line\n");
}

TEST_F(TraceOutputTest, SwitchingToContinuousPrintsBufferedEntriesFirst) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "buffered");
  EXPECT_EQ(Log(), "");
  buf()->SetMode(CONTINUOUS);
  gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "direct");
  std::string log = Log();
  ASSERT_NE(log.find("buffered\n"), std::string::npos);
  EXPECT_LT(log.find("buffered\n"), log.find("direct\n"));
}

TEST_F(TraceOutputTest, FullLiveFileIsRotatedAndTheNewOneBeginsWithTheHeader) {
  {
    std::ofstream old(log_);
    old << std::string(1 << 20, 'o');  // 1 MiB: the share of each of 5 files of 5 MiB
  }
  Make(CONTINUOUS, 8192, 64, true, 5);
  EXPECT_EQ(buf()->maxSizePerLogFile(), 1);
  GTraceSingleThread::Header header;
  header.ip = 0xC0000207;
  header.port = 7222;
  buf()->SetHeader(header);  // no program name
  gt_->Gtrace(kFile, 9, Module::Client, TraceLevel::Err, 1, "after rotation");
  std::string fresh = Log();
  std::string stamp = TimeText(clock_.WallMicros());
  EXPECT_EQ(fresh.substr(0, fresh.find('\n') + 1),
            stamp + " Program: NULL on Host: NULL IP: 192.0.2.7, Port: 7222, PID: 0\n");
  EXPECT_NE(fresh.find("after rotation\n"), std::string::npos);
  EXPECT_EQ(ReadFile(log_ + ".1"), std::string(1 << 20, 'o'));
  struct stat st;
  ASSERT_EQ(stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceOutputTest, TotalLimitIsSplitOverTheLogFiles) {
  struct Case {
    uint32_t totalMiB;
    int files;
    int perFile;
  };
  for (const Case& c : {Case{1024, 5, 204}, Case{20480, 10, 2048}, Case{3, 5, 1}}) {
    Make(DEFAULT, 8192, 64, false, c.totalMiB);
    EXPECT_EQ(buf()->maxNumOfLogFiles(), c.files) << c.totalMiB;
    EXPECT_EQ(buf()->maxSizePerLogFile(), c.perFile) << c.totalMiB;
  }
}

TEST_F(TraceOutputTest, LogFileThatCannotBeCreatedFailsTheSetUp) {
  GTraceSingleThread b;
  std::string missing = dir_ + "/no/such/dir/log";
  EXPECT_EQ(b.Initialize(8192, DEFAULT, false, missing.c_str(), 1024, nullptr, 64), EINVAL);
  std::string tooLong(2000, 'a');
  EXPECT_EQ(b.Initialize(8192, DEFAULT, false, tooLong.c_str(), 1024, nullptr, 64), EINVAL);
}

TEST_F(TraceOutputTest, StreamGivenBySetFileReplacesAndClosesTheLogFile) {
  auto openFds = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.path() != "";
    return n;
  };
  int before = openFds();
  Make();
  EXPECT_EQ(openFds(), before + 1);
  std::string other = dir_ + "/other.log";
  FILE* fp = fopen(other.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  buf()->SetFile(fp, true);
  EXPECT_EQ(openFds(), before + 1);  // the log file is closed, the caller's stream open
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Err, 0, "to the caller's stream");
  EXPECT_NE(ReadFile(other).find("to the caller's stream\n"), std::string::npos);
  gt_.reset();
  fclose(fp);
  EXPECT_EQ(openFds(), before);
}

TEST(TraceTablesTest, PrintersFormatTheIdentifier) {
  char text[64];
  FCPrintID(text, sizeof text, 4242);
  EXPECT_STREQ(text, "Thread: 4242 ");
  uint64_t tfs = (uint64_t{1} << 62) | (uint64_t{8080} << 32) | 0xC0000207;
  TFSPrintID(text, sizeof text, tfs);
  EXPECT_STREQ(text, "192.0.2.7:8080 ");
  EXPECT_EQ(TFSPrintID(text, sizeof text, tfs | uint64_t{1} << 63), 0);
  EXPECT_STREQ(text, "");
  NFSPrintID(text, sizeof text, (uint64_t{0xC0000207} << 32) | 255);
  EXPECT_STREQ(text, "192.0.2.7[0xff] ");
  EXPECT_EQ(FCPrintID(text, 4, 4242), 13);  // the length the text needs
  EXPECT_STREQ(text, "Thr");
}

TEST(TraceTablesTest, NamesAndDefaultLevels) {
  EXPECT_STREQ(LevelInfo[2], "WARN");
  EXPECT_STREQ(ModuleInfo[43].name, "Client");
  EXPECT_STREQ(ModuleInfo[36].name, "Vardel");
  EXPECT_STREQ(ModuleInfo[Module::LibHdfsFCClusterconf].name, "LibHdfsFCClusterConf");
  const std::set<int> info = {0,  3,  4,  7,  12, 14, 15, 16, 18, 20, 22, 23, 26, 28, 29, 30, 33,
                              34, 36, 37, 38, 39, 40, 41, 54, 55, 58, 59, 62, 70, 73, 75, 76, 77};
  for (int m = 0; m < Module::Total; m++) {
    EXPECT_EQ(ModuleInfo[m].defaultLevel, info.count(m) ? TraceLevel::Info : TraceLevel::Err) << m;
    bool client = m == 35 || (m >= 42 && m <= 53) || m >= 56;
    PrintIdBufFn expected = TFSPrintID;
    if (client) expected = FCPrintID;
    if (m == 41) expected = NFSPrintID;
    EXPECT_EQ(ModuleInfo[m].printIDBuf, expected) << m;
  }
}

TEST(TraceTablesTest, SourceFileRowsKeepTheirNumbers) {
  EXPECT_STREQ(FileIdInfo[13], "fs/client/fileclient/cc/client");
  EXPECT_STREQ(FileIdInfo[FileId::FS_CLIENT_STREAMS_PRODUCER_CC],
               "fs/client/vardel/cc/api/streams_producer");
  EXPECT_STREQ(FileIdInfo[842], "fs/client/fuse/cc/fuse_ops_ll");
  EXPECT_STREQ(FileIdInfo[3], "");  // reserved
  EXPECT_STREQ(FileIdInfo[FileId::Total], "Total");
  EXPECT_STREQ(FileIdPath(5000), "");
}

}  // namespace
}  // namespace tyrn::fs
