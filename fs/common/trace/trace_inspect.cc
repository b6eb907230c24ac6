// Inspection of a trace buffer: printing it into memory newest first,
// resizing it, and loading and printing an image saved by another process.
// An image is outside input: its offsets are checked before it is used, and
// its format addresses are only ever looked up, never followed.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "fs/common/trace/trace_buffer.h"
#include "fs/common/trace/trace_walk.h"

namespace tyrn::fs {

namespace {

constexpr size_t kFormatLineMax = 512;  // 511 characters and a NUL
constexpr size_t kInitialRecords = 4096;
constexpr int kMicrosPerTenth = 100;

std::atomic<size_t> g_LastFmtHit{0};

// True when [0, current) is a whole chain of entries whose last one starts
// at prev, and lastEntry is 0 or an intact entry of an older pass.
bool ImageIsSound(const uint8_t* buf, uint32_t size, uint32_t current, uint32_t next, uint32_t prev,
                  uint32_t lastEntry) {
  if (current > size || next > size || prev > size || lastEntry > size) return false;
  uint32_t offset = 0, newest = 0;
  while (offset < current) {
    const TraceEntry* e = EntryIn(buf, offset, 0, current);
    if (e == nullptr) return false;
    newest = offset;
    offset = e->nextEntry;
  }
  if (offset != current || prev != newest) return false;
  return lastEntry == 0 || EntryIn(buf, lastEntry, current, size) != nullptr;
}

// Drops the rest of an over-long line, so that one line gives one record.
void SkipRestOfLine(FILE* fp) {
  int c;
  while ((c = fgetc(fp)) != EOF && c != '\n') {
  }
}

// Reads up to `lines` records; returns how many lines were read.
uint32_t ReadFormatFile(FILE* fp, uint32_t lines, std::vector<struct fmt>& records) {
  records.reserve(lines < kInitialRecords ? lines : kInitialRecords);
  char line[kFormatLineMax];
  uint32_t count = 0;
  while (count < lines && fgets(line, sizeof line, fp) != nullptr) {
    size_t len = strlen(line);
    if (len > 0 && line[len - 1] == '\n') {
      line[--len] = '\0';
    } else if (!feof(fp)) {
      SkipRestOfLine(fp);
    }
    struct fmt record = {};
    if (len > 0) {
      void* key = nullptr;
      if (sscanf(line, "%p", &key) == 1) record.key = key;
      const char* space = strchr(line, ' ');
      if (space != nullptr) snprintf(record.val, sizeof record.val, "%s", space + 1);
    }
    records.push_back(record);
    count++;
  }
  return count;
}

}  // namespace

const char* LookupFmtStr(const struct fmt* fmts, size_t size, const void* key) {
  if (fmts == nullptr || size == 0) return nullptr;
  size_t start = g_LastFmtHit.load(std::memory_order_relaxed);
  if (start >= size) start = 0;
  for (size_t n = 0; n < size; n++) {
    size_t i = (start + n) % size;
    if (fmts[i].key == key) {
      g_LastFmtHit.store(i, std::memory_order_relaxed);
      return fmts[i].val;
    }
  }
  return nullptr;
}

void DumpFmts(const struct fmt* fmts, size_t size) {
  printf("-------- Format String Dump --------\n");
  for (size_t i = 0; i < size; i++) printf("%p %s\n", fmts[i].key, fmts[i].val);
}

int GTraceSingleThread::PrintHeader(char* buffer, size_t remaining) {
  MemorySink out(buffer, remaining);
  if (header_ != nullptr) {
    char timeText[kTimeTextSize];
    FormatTimestamp(header_->startTime.tv_sec, header_->startTime.tv_usec / kMicrosPerTenth,
                    timeText);
    const Header& h = *header_;
    WriteHeaderLine(out, timeText, h.program, h.hostname, h.ip, h.port, h.pid);
  }
  return static_cast<int>(out.needed());
}

int GTraceSingleThread::PrintEntry(char* buffer, size_t remaining, const Entry* entry,
                                   const uint64_t* data) {
  MemorySink out(buffer, remaining);
  char timeText[kTimeTextSize];
  FormatTimestamp(entry->timestamp.tv_sec, entry->timestamp.tv_usec / kMicrosPerTenth, timeText);
  const char* custom = header_ != nullptr ? header_->custmsg : nullptr;
  WriteFullLine(out, *entry, data, {timeText, custom, EntryFormat(*entry), maxstrlen_bytes_});
  return static_cast<int>(out.needed());
}

int GTraceSingleThread::PrintData(char* buffer, size_t remaining, uint8_t type, uint8_t length,
                                  const char* fmt, const uint64_t* data) {
  MemorySink out(buffer, remaining);
  RenderMessage(out, type, length, fmt, data, maxstrlen_bytes_);
  return static_cast<int>(out.needed());
}

bool GTraceSingleThread::PrintBackward(char* buffer, size_t length, size_t& used,
                                       const uint8_t* buf, uint32_t start, uint32_t lo,
                                       uint32_t hi) {
  uint32_t offset = start;
  for (;;) {
    const Entry* e = EntryIn(buf, offset, lo, hi);
    if (e == nullptr) return true;
    size_t n = PrintEntry(buffer + used, length - used, e, EntryData(e));
    if (n >= length - used) return false;
    used += n;
    if (offset == 0 || e->prevEntry >= offset) return true;  // walks only move back
    offset = e->prevEntry;
  }
}

int GTraceSingleThread::Print(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return length;
  const size_t room = static_cast<size_t>(length);
  LockIf();
  size_t used = PrintHeader(buffer, room);
  bool fits = used < room;
  const uint8_t* buf = inMemBuffer_.get();
  const uint8_t* old = inMemBufferOld_.get();
  fits = fits && PrintBackward(buffer, room, used, buf, prev_, 0, current_);
  if (fits && lastEntry_ != 0) {
    fits = PrintBackward(buffer, room, used, buf, lastEntry_, current_, traceBufSize_);
  }
  if (fits && old != nullptr)
    fits = PrintBackward(buffer, room, used, old, oldPrev_, 0, oldCurrent_);
  if (fits && old != nullptr && oldLastEntry_ != 0) {
    fits = PrintBackward(buffer, room, used, old, oldLastEntry_, oldCurrent_, oldTraceBufSize_);
  }
  UnlockIf();
  return fits ? static_cast<int>(used) : length;
}

int GTraceSingleThread::Resize(uint32_t size) {
  if (size < kMinBufferSize) return EINVAL;
  LockIf();
  if (size == traceBufSize_) {
    UnlockIf();
    return 0;
  }
  std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[size]);
  if (fresh == nullptr) {
    UnlockIf();
    fprintf(stderr, "ERROR Failed to allocate new buffer of size %u while resizing\n", size);
    return ENOMEM;
  }
  inMemBufferOld_ = std::move(inMemBuffer_);  // a previous one still waiting is lost
  oldTraceBufSize_ = traceBufSize_;
  oldNext_ = next_;
  oldCurrent_ = inMemBufferOld_ != nullptr ? current_ : 0;
  oldPrev_ = prev_;
  oldLastEntry_ = lastEntry_;
  inMemBuffer_ = std::move(fresh);
  traceBufSize_ = size;
  lastEntry_ = 0;
  ResetOffsets();
  UnlockIf();
  if (outfp != nullptr) {
    fprintf(outfp, "****** Resizing trace buffer new size is %d bytes.\n", static_cast<int>(size));
    fflush(outfp);
  }
  return 0;
}

int GTraceSingleThread::SetBuffer(const char* file, uint32_t size, uint32_t current, uint32_t next,
                                  uint32_t prev, uint32_t lastEntry) {
  if (size == 0 || file == nullptr) return EINVAL;
  FILE* fp = fopen(file, "re");
  if (fp == nullptr) {
    printf("ERROR in reading trace data. Invalid file : %s\n", file);
    return EINVAL;
  }
  takeLocks = false;
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size]);
  if (image == nullptr) {
    printf("ERROR in reading trace data. Failed to allocate %u for trace buffer\n", size);
    fclose(fp);
    return ENOMEM;
  }
  size_t got = fread(image.get(), 1, size, fp);
  fclose(fp);
  if (got < size) {
    printf("ERROR in reading trace data. Failed to read %u bytes. instead read %ld bytes\n", size,
           static_cast<long>(got));
    return EINVAL;
  }
  if (!ImageIsSound(image.get(), size, current, next, prev, lastEntry)) {
    printf("ERROR in reading trace data. Damaged trace image : %s\n", file);
    return EINVAL;
  }
  inMemBuffer_ = std::move(image);
  traceBufSize_ = size;
  current_ = current;
  next_ = next;
  prev_ = prev;
  lastEntry_ = lastEntry;
  foreignFormats_ = true;
  header_.reset();
  inMemBufferOld_.reset();
  oldTraceBufSize_ = oldCurrent_ = oldNext_ = oldPrev_ = oldLastEntry_ = 0;
  mode_ = DEFAULT;
  flushBufferSize_ = kStreamBufferSize;
  prevTimeBuffer_[0] = '\0';
  prevTime_ = {};
  return 0;
}

int GTraceSingleThread::Dump(const char* file, uint32_t lines) {
  if (ownsStream_ && outfp != nullptr) fclose(outfp);
  UseStream(stdout, false);
  shouldRotateLog_ = false;
  FILE* fp = file != nullptr ? fopen(file, "re") : nullptr;
  if (fp == nullptr) {
    printf("ERROR in dumping trace data. Invalid format string file : %s\n",
           file != nullptr ? file : "(null)");
    return EINVAL;
  }
  std::vector<struct fmt> records;
  uint32_t count = ReadFormatFile(fp, lines, records);
  fclose(fp);
  if (count < lines) {
    printf("ERROR in dumping trace data. Failed to read %d lines instead read %d lines : %s\n",
           static_cast<int>(lines), static_cast<int>(count), file);
    return EINVAL;
  }
  const uint8_t* buf = inMemBuffer_.get();
  uint32_t offset = 0;
  while (offset < current_) {
    const Entry* e = EntryIn(buf, offset, 0, current_);
    if (e == nullptr) break;
    const char* text = LookupFmtStr(records.data(), records.size(), e->fmt);
    if (text == nullptr) {
      printf("No fmt string found for %p\n", static_cast<const void*>(e->fmt));
      DumpFmts(records.data(), records.size());
      break;
    }
    PrintLine(*e, EntryData(e), text);
    offset = e->nextEntry;
  }
  fflush(stdout);
  return 0;
}

}  // namespace tyrn::fs
