#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/trace_fixture.h"

namespace tyrn::fs {
namespace {

constexpr uint16_t kFile = FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC;

class TraceInspectTest : public TraceTest {
 protected:
  void Trace(const char* fmt, int n) {
    gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, fmt, n);
  }
  void SetUpEntries() {
    Make();
    Raise(Module::Client, TraceLevel::Info);
    Trace("oldest %d", 1);
    Trace("middle %d", 2);
    Trace("newest %d", 3);
  }
  // Saves the live buffer as an image file with a format file naming `fmts`.
  void SaveImage(const std::vector<const char*>& fmts) {
    std::ofstream(image_, std::ios::binary)
        .write(reinterpret_cast<const char*>(buf()->buffer()), buf()->bufferSize());
    std::ofstream f(formats_);
    for (const char* fmt : fmts) {
      char key[32];
      snprintf(key, sizeof key, "%p", static_cast<const void*>(fmt));
      f << key << ' ' << fmt << '\n';
    }
  }
  // Loads the saved image of the live buffer into an offline tool's buffer.
  int Load(GTraceSingleThread& tool) {
    return tool.SetBuffer(image_.c_str(), buf()->bufferSize(), buf()->current(), 0, buf()->prev(),
                          0);
  }
  // Runs an offline dump and returns what it printed.
  static std::string DumpOutput(GTraceSingleThread& tool, const std::string& formats,
                                uint32_t lines, int expect) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(tool.Dump(formats.c_str(), lines), expect);
    return testing::internal::GetCapturedStdout();
  }
  std::string image_ = "";
  std::string formats_ = "";
  void SetUp() override {
    TraceTest::SetUp();
    image_ = dir_ + "/image";
    formats_ = dir_ + "/formats";
  }
};

TEST_F(TraceInspectTest, PrintListsNewestFirst) {
  SetUpEntries();
  char text[4096];
  int n = buf()->Print(text, sizeof text);
  EXPECT_EQ(n, static_cast<int>(strlen(text)));
  std::string s = text;
  EXPECT_LT(s.find("newest 3"), s.find("middle 2"));
  EXPECT_LT(s.find("middle 2"), s.find("oldest 1"));
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 3);
  GTraceSingleThread::Header header;
  header.program = "fileclient";
  buf()->SetHeader(header);
  EXPECT_EQ(buf()->Print(text, 20), 20);  // not even the header fits
  EXPECT_EQ(strlen(text), 19u);
}

TEST_F(TraceInspectTest, ResizeKeepsOldEntriesForTheNextDump) {
  SetUpEntries();
  EXPECT_EQ(buf()->Resize(512), EINVAL);
  EXPECT_EQ(buf()->Resize(buf()->bufferSize()), 0);
  EXPECT_EQ(Log(), "");
  ASSERT_EQ(buf()->Resize(16384), 0);
  Trace("after %d", 4);
  buf()->Dump(true);
  std::string log = Log();
  EXPECT_EQ(log.find("****** Resizing trace buffer new size is 16384 bytes.\n"), 0u);
  EXPECT_LT(log.find("newest 3"), log.find("after 4"));
  EXPECT_LT(log.find("oldest 1"), log.find("newest 3"));
}

TEST_F(TraceInspectTest, SavedImageIsPrintedWithItsFormatFile) {
  SetUpEntries();
  const TraceEntry* first = EntryAt(0);
  const char* f1 = first->fmt;
  const char* f2 = EntryAt(first->nextEntry)->fmt;
  const char* f3 = Newest()->fmt;
  SaveImage({f1, f2, f3});
  GTraceSingleThread tool;
  ASSERT_EQ(Load(tool), 0);
  std::string out = DumpOutput(tool, formats_, 3, 0);
  EXPECT_LT(out.find("oldest 1\n"), out.find("middle 2\n"));
  EXPECT_LT(out.find("middle 2\n"), out.find("newest 3\n"));

  out = DumpOutput(tool, formats_, 4, EINVAL);
  EXPECT_NE(out.find("Failed to read 4 lines instead read 3 lines"), std::string::npos);
}

TEST_F(TraceInspectTest, MissingFormatEndsTheOfflineDump) {
  SetUpEntries();
  SaveImage({EntryAt(0)->fmt});
  GTraceSingleThread tool;
  ASSERT_EQ(Load(tool), 0);
  std::string out = DumpOutput(tool, formats_, 1, 0);
  EXPECT_NE(out.find("oldest 1\n"), std::string::npos);
  EXPECT_NE(out.find("No fmt string found for"), std::string::npos);
  EXPECT_NE(out.find("-------- Format String Dump --------\n"), std::string::npos);
  EXPECT_EQ(out.find("middle"), std::string::npos);
}

TEST_F(TraceInspectTest, DamagedImageIsRefused) {
  SetUpEntries();
  const uint32_t size = buf()->bufferSize(), current = buf()->current(), prev = buf()->prev();
  const uint32_t second = EntryAt(0)->nextEntry;
  struct Case {
    const char* what;
    uint32_t patchAt;  // offset of a u32 to overwrite, or size for none
    uint32_t value;
    uint32_t current, prev, lastEntry;
  };
  const Case cases[] = {
      {"current past the end", size, 0, size + 8, prev, 0},
      {"current inside an entry", size, 0, current - 8, prev, 0},
      {"prev not the newest entry", size, 0, current, second, 0},
      {"lastEntry misaligned", size, 0, current, prev, current + 4},
      {"lastEntry without an entry", size, 0, current, prev, size - 8},
      {"next link pointing back", second + 8, 0, current, prev, 0},
      {"next link past the end", second + 8, size * 2, current, prev, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(buf()->buffer(), buf()->buffer() + size);
    if (c.patchAt < size) memcpy(bytes.data() + c.patchAt, &c.value, sizeof c.value);
    std::ofstream(image_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    GTraceSingleThread tool;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tool.SetBuffer(image_.c_str(), size, c.current, 0, c.prev, c.lastEntry), EINVAL)
        << c.what;
    testing::internal::GetCapturedStdout();
  }
  GTraceSingleThread tool;
  testing::internal::CaptureStdout();
  EXPECT_EQ(tool.SetBuffer(image_.c_str(), size * 2, current, 0, prev, 0), EINVAL);  // short file
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Failed to read"), std::string::npos);
}

TEST_F(TraceInspectTest, ImageStringWithoutTerminatorStaysInItsSlot) {
  Make();
  Raise(Module::Client, TraceLevel::Info);
  gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "[%s]", "abc");
  gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "next %d", 9);
  std::vector<uint8_t> bytes(buf()->buffer(), buf()->buffer() + buf()->bufferSize());
  memset(bytes.data() + kEntryHeaderBytes, 'z', 64);  // the slot loses its NUL
  std::ofstream(image_, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::ofstream(formats_) << [&] {
    char line[128];
    snprintf(line, sizeof line, "%p [%%s]\n%p next %%d\n",
             static_cast<const void*>(EntryAt(0)->fmt), static_cast<const void*>(Newest()->fmt));
    return std::string(line);
  }();
  GTraceSingleThread tool;
  ASSERT_EQ(Load(tool), 0);
  std::string out = DumpOutput(tool, formats_, 2, 0);
  EXPECT_NE(out.find("[" + std::string(64, 'z') + "]\n"), std::string::npos);
  EXPECT_NE(out.find("next 9\n"), std::string::npos);
}

}  // namespace
}  // namespace tyrn::fs
