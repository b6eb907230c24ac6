// One trace buffer and its output stream. Entries (trace_entry.h) are
// appended from offset 0; in DEFAULT mode they stay binary until a dump
// prints them oldest first and empties the buffer (it never wraps), in the
// write-through modes each is printed as it is completed. The output is a
// log file rotated by size, or standard error (standard output with
// useStdOut).
//
// Writers reserve an entry with AllocEntry and complete it with FlushEntry;
// with locking on (the process object always sets it), traceMtx_ is held
// from one to the other, so an entry's printing and any rotation happen
// under it. GTrace::Gtrace does exactly that; call sites that fill entries
// themselves must do the same.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "fs/common/mutex.h"
#include "fs/common/trace/trace_entry.h"
#include "fs/common/trace/trace_format.h"
#include "fs/common/trace/trace_ids.h"

namespace tyrn::fs {

class GTrace;

// A format-file record of an offline dump: a format's address in the traced
// process and its text.
struct fmt {
  const void* key;
  char val[256];
};

// Searches from the record of the previous hit, wrapping once; null when the
// key is absent. One offline dump at a time.
const char* LookupFmtStr(const fmt* fmts, size_t size, const void* key);
// Lists every record on standard output.
void DumpFmts(const fmt* fmts, size_t size);

class GTraceSingleThread {
 public:
  using Entry = TraceEntry;

  // Printed at the top of log files created by rotation. The texts are kept
  // by pointer and must outlive the buffer.
  struct Header {
    const char* hostname = nullptr;
    uint32_t ip = 0;  // first octet in the most significant byte
    uint32_t port = 0;
    uint32_t pid = 0;
    const char* program = nullptr;
    const char* custmsg = nullptr;  // printed in place of the module name
    timeval startTime = {};
  };

  static constexpr uint32_t kMinBufferSize = 1024;
  static constexpr uint32_t kMaxStrLen = 504;  // four slots fit 255 words
  static constexpr uint32_t kStreamBufferSize = 4096;
  static constexpr int kMaxOldFiles = 3;
  static constexpr int kLinesPerSizeCheck = 10000;
  static constexpr size_t kMaxLogPath = 1024;

  GTraceSingleThread();
  // Closes the log files it opened; flushes a stream given by SetFile.
  ~GTraceSingleThread();
  GTraceSingleThread(const GTraceSingleThread&) = delete;
  GTraceSingleThread& operator=(const GTraceSingleThread&) = delete;

  // Sets the buffer up: size (at least 1024), mode, locking (isFileClient),
  // the log file (null: standard error) with a total limit of maxLogSize
  // MiB, and string slots of maxstrlen bytes (a multiple of 8, 8-504).
  // Returns 0 or 22 (a bad slot size or a log file that cannot be created).
  int Initialize(uint32_t size, uint8_t mode, bool isFileClient, const char* logFile,
                 uint32_t maxLogSize, GTrace* gt, uint32_t maxstrlen);

  // Reserves an entry of `words` argument words; returns it with *data at
  // its argument area, and with traceMtx_ held when locking is on. Null (and
  // no lock held) when the entry memory cannot be allocated or the entry
  // does not fit even an empty buffer. The caller fills level, module,
  // source, timestamp, userDefID, fmt, length and type.
  Entry* AllocEntry(uint8_t words, uint64_t** data);
  // Completes the entry of AllocEntry and releases the lock. forceFlush
  // (ERROR and FATAL) writes it and everything buffered before it out now.
  void FlushEntry(Entry* entry, uint64_t* data, bool forceFlush);

  // Prints (DEFAULT mode) and empties the buffer; takes the lock when
  // shouldLock and locking is on. Returns the final stream flush's result.
  int Dump(bool shouldLock);
  // Switching to a write-through mode first dumps what is buffered.
  void SetMode(uint8_t mode);
  // Sends the output to a stream the caller opened and keeps owning (a log
  // file it replaces is closed); null is ignored. With changePerms the
  // file's mode becomes 0600. No lock: for set-up, or when the caller owns
  // the output.
  void SetFile(FILE* fp, bool changePerms);
  int FlushOutput();
  // The same under the buffer's lock (when locking is on), for callers that
  // may run while other threads trace.
  void LockedSetFile(FILE* fp, bool changePerms);
  int LockedFlushOutput();
  void SetHeader(const Header& header);

  // Renders one entry's message to a stream.
  void PrintData(FILE* out, uint8_t type, uint8_t length, const char* fmt, const uint64_t* data);
  // Print the entry at an offset of the current or previous buffer as one
  // full line; return its nextEntry, or the buffer's end offset when no
  // valid entry starts there. Caller holds the lock (or locking is off).
  uint32_t PrintEntry(uint32_t offset);
  uint32_t PrintOldEntry(uint32_t offset);

  // Header line and entries, newest first, into `buffer`; returns `length`
  // when the space ran out, else the characters written.
  int Print(char* buffer, int length);
  // Memory forms of the header line, a full line and a message; they return
  // the length the text needs and never write more than `remaining` bytes.
  int PrintHeader(char* buffer, size_t remaining);
  int PrintEntry(char* buffer, size_t remaining, const Entry* entry, const uint64_t* data);
  int PrintData(char* buffer, size_t remaining, uint8_t type, uint8_t length, const char* fmt,
                const uint64_t* data);

  // Replaces the buffer by an empty one of `size` bytes, keeping the old
  // entries for the next dump. 0, 22 (below 1024) or 12.
  int Resize(uint32_t size);
  // Loads a buffer image saved by another process: `size` bytes of `file`
  // and its four offsets. The image is checked entry by entry; a damaged
  // one is refused. 0, 22 or 12. Turns locking off: offline tools only.
  int SetBuffer(const char* file, uint32_t size, uint32_t current, uint32_t next, uint32_t prev,
                uint32_t lastEntry);
  // Prints a loaded image to standard output, taking format texts from a
  // format file of `lines` lines ("%p <text>"). 0 or 22.
  int Dump(const char* file, uint32_t lines);

  // A module's current level; 0 for modules above 77.
  uint8_t GetModuleLevel(int module) const;

  // Read-only views, for the trace object and tests.
  uint8_t mode() const { return mode_; }
  uint32_t maxstrlen() const { return maxstrlen_bytes_; }
  uint32_t bufferSize() const { return traceBufSize_; }
  uint32_t current() const { return current_; }
  uint32_t prev() const { return prev_; }
  const uint8_t* buffer() const { return inMemBuffer_.get(); }
  FILE* output() const { return outfp; }
  bool rotationOn() const { return shouldRotateLog_; }
  int maxSizePerLogFile() const { return maxSizePerLogFile_; }
  int maxNumOfLogFiles() const { return maxNumOfLogFiles_; }

  bool useStdOut = false;

 private:
  struct TimeMark {
    int64_t sec = 0;
    int64_t tenths = 0;
  };

  void LockIf();
  void UnlockIf();
  // Prints and empties the buffer; caller holds the lock (or locking is off).
  void DumpLocked();
  void ResetOffsets();
  void PrintLine(const Entry& e, const uint64_t* data, const char* fmt);
  void PrintShortLine(const Entry& e, const uint64_t* data);
  // Prints the entries of [0, end) oldest first.
  void PrintForward(const uint8_t* buf, uint32_t end);
  // Writes the entries of [lo, hi) newest first from `start` into
  // buffer[used, length); false when the room ran out.
  bool PrintBackward(char* buffer, size_t length, size_t& used, const uint8_t* buf, uint32_t start,
                     uint32_t lo, uint32_t hi);
  const char* EntryFormat(const Entry& e) const;

  // Log file (trace_log_file.cc).
  int OpenLogFile(const char* name, uint32_t maxLogSize);
  void UseStandardStream();
  void UseStream(FILE* fp, bool owned);
  // Closes a log file stream that was replaced, or keeps it open for three
  // more replacements when locking is on.
  void RetireStream(FILE* fp);
  const char* FormatTime(const Entry& e);
  const char* FormatShortTime(const Entry& e);
  bool IsLogFileReachedLimit();
  void RotateLog();
  void RenameOldLogFiles();
  void PrintHeader(bool formatTime);

  std::unique_ptr<uint8_t[]> inMemBuffer_;
  std::unique_ptr<uint8_t[]> inMemBufferOld_;
  uint32_t maxstrlen_bytes_ = 64;
  uint32_t traceBufSize_ = kMinBufferSize;
  uint32_t oldTraceBufSize_ = 0;
  uint32_t next_ = 0;
  uint32_t current_ = 0;
  uint32_t prev_ = 0;
  uint32_t lastEntry_ = 0;
  uint32_t oldNext_ = 0;
  uint32_t oldCurrent_ = 0;
  uint32_t oldPrev_ = 0;
  uint32_t oldLastEntry_ = 0;
  std::unique_ptr<Header> header_;
  uint8_t mode_ = DEFAULT;
  FILE* outfp = nullptr;
  bool ownsStream_ = false;
  FILE* oldFilePtr_[kMaxOldFiles] = {};
  int oldFileIdx_ = 0;
  int rotationInProgress_ = 0;
  Mutex traceMtx_;
  bool takeLocks = false;
  // A loaded image's format addresses belong to another process: they are
  // never followed.
  bool foreignFormats_ = false;
  GTrace* gt_ = nullptr;
  uint32_t flushBufferSize_ = kStreamBufferSize;
  TimeMark prevTime_;
  char prevTimeBuffer_[kTimeTextSize] = {};
  char shortTimeText_[16] = {};
  char logFileName[kMaxLogPath] = {};
  bool shouldRotateLog_ = false;
  int lineCount_ = 0;
  int maxSizePerLogFile_ = 0;
  int maxNumOfLogFiles_ = 0;
};

}  // namespace tyrn::fs
