#include "fs/common/trace/trace_buffer.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "fs/common/error_text.h"
#include "fs/common/trace/file_ids.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_walk.h"

namespace tyrn::fs {

GTraceSingleThread::GTraceSingleThread() = default;

GTraceSingleThread::~GTraceSingleThread() {
  if (outfp != nullptr) fflush(outfp);
  if (ownsStream_) fclose(outfp);
  for (FILE*& old : oldFilePtr_) {
    if (old != nullptr) fclose(old);
  }
}

int GTraceSingleThread::Initialize(uint32_t size, uint8_t mode, bool isFileClient,
                                   const char* logFile, uint32_t maxLogSize, GTrace* gt,
                                   uint32_t maxstrlen) {
  if (maxstrlen < kWordBytes || maxstrlen > kMaxStrLen || maxstrlen % kWordBytes != 0) {
    fprintf(stderr, "ERROR Invalid trace string length %u, must be a multiple of 8 up to %u\n",
            maxstrlen, kMaxStrLen);
    return EINVAL;
  }
  flushBufferSize_ = kStreamBufferSize;
  gt_ = gt;
  GTrace::clearDebugTraceEnabled();
  maxstrlen_bytes_ = maxstrlen;
  takeLocks = isFileClient;
  LockIf();
  int err = logFile != nullptr ? OpenLogFile(logFile, maxLogSize) : 0;
  if (err != 0) {
    UnlockIf();
    return err;
  }
  if (logFile == nullptr) UseStandardStream();
  prevTimeBuffer_[0] = '\0';
  inMemBuffer_.reset();
  inMemBufferOld_.reset();
  header_.reset();
  traceBufSize_ = size < kMinBufferSize ? kMinBufferSize : size;
  mode_ = mode;
  lastEntry_ = 0;
  ResetOffsets();
  prevTime_ = {};
  UnlockIf();
  return 0;
}

void GTraceSingleThread::LockIf() NO_THREAD_SAFETY_ANALYSIS {
  if (takeLocks) traceMtx_.Lock();
}

void GTraceSingleThread::UnlockIf() NO_THREAD_SAFETY_ANALYSIS {
  if (takeLocks) traceMtx_.Unlock();
}

void GTraceSingleThread::ResetOffsets() { current_ = next_ = prev_ = 0; }

GTraceSingleThread::Entry* GTraceSingleThread::AllocEntry(uint8_t words, uint64_t** data) {
  LockIf();
  if (inMemBuffer_ == nullptr) {
    inMemBuffer_.reset(new (std::nothrow) uint8_t[traceBufSize_]);
    if (inMemBuffer_ == nullptr) {
      fprintf(stderr, "ERROR Failed to allocate %u for trace buffer\n", traceBufSize_);
      fflush(stderr);
      UnlockIf();
      return nullptr;
    }
  }
  const uint32_t size = EntryBytes(words);
  // A buffer is never filled to its last byte.
  if (uint64_t{current_} + size >= traceBufSize_) {
    DumpLocked();
    if (size >= traceBufSize_) {  // cannot fit even an empty buffer: dropped
      UnlockIf();
      return nullptr;
    }
  }
  auto* e = new (inMemBuffer_.get() + current_) Entry{};
  e->prevEntry = prev_;
  prev_ = current_;
  current_ += size;
  e->nextEntry = current_;
  *data = e->data();
  return e;
}

void GTraceSingleThread::FlushEntry(Entry* entry, uint64_t* data, bool forceFlush) {
  if (mode_ == DEFAULT) {
    if (forceFlush) DumpLocked();
    UnlockIf();
    return;
  }
  if (outfp != nullptr) {
    if (entry->type == TracePattern::kPreformatted) {
      StreamSink out(outfp);
      RenderMessage(out, entry->type, entry->length, entry->fmt, data, maxstrlen_bytes_);
      out.Write("\n", 1);
    } else if (mode_ == CONTINUOUS) {
      PrintLine(*entry, data, entry->fmt);
    } else {
      PrintShortLine(*entry, data);
    }
    if (forceFlush) fflush(outfp);
  }
  UnlockIf();
}

const char* GTraceSingleThread::EntryFormat(const Entry& e) const {
  return foreignFormats_ ? nullptr : e.fmt;
}

void GTraceSingleThread::PrintLine(const Entry& e, const uint64_t* data, const char* fmt) {
  const char* timeText = FormatTime(e);  // may rotate, so the stream is read after it
  if (outfp == nullptr) return;
  StreamSink out(outfp);
  const char* custom = header_ != nullptr ? header_->custmsg : nullptr;
  WriteFullLine(out, e, data, {timeText, custom, fmt, maxstrlen_bytes_});
}

void GTraceSingleThread::PrintShortLine(const Entry& e, const uint64_t* data) {
  const char* timeText = FormatShortTime(e);
  StreamSink out(outfp);
  out.Printf("%s%s:%u ", timeText, FileIdPath(e.source.fileId),
             static_cast<unsigned>(e.source.lineNo));
  RenderMessage(out, e.type, e.length, EntryFormat(e), data, maxstrlen_bytes_);
  out.Write("\n", 1);
}

void GTraceSingleThread::PrintForward(const uint8_t* buf, uint32_t end) {
  uint32_t offset = 0;
  while (offset < end) {
    const Entry* e = EntryIn(buf, offset, 0, end);
    if (e == nullptr) return;
    PrintLine(*e, EntryData(e), EntryFormat(*e));
    offset = e->nextEntry;
  }
}

void GTraceSingleThread::DumpLocked() {
  if (mode_ == DEFAULT && outfp != nullptr) {
    if (inMemBufferOld_ != nullptr) {
      PrintForward(inMemBufferOld_.get(), oldCurrent_);
    }
    PrintForward(inMemBuffer_.get(), current_);
  }
  inMemBufferOld_.reset();
  oldTraceBufSize_ = oldCurrent_ = oldNext_ = oldPrev_ = oldLastEntry_ = 0;
  ResetOffsets();
  if (outfp != nullptr) fflush(outfp);
}

int GTraceSingleThread::Dump(bool shouldLock) {
  bool lock = shouldLock && takeLocks;
  if (lock) LockIf();
  if (mode_ != DEFAULT) {
    ResetOffsets();
  } else {
    DumpLocked();
  }
  int rc = outfp != nullptr ? fflush(outfp) : 0;
  if (lock) UnlockIf();
  return rc;
}

void GTraceSingleThread::SetMode(uint8_t mode) {
  LockIf();
  if (mode != mode_) {
    if (outfp != nullptr) fflush(outfp);
    if (mode == CONTINUOUS || mode == CONTINUOUS_SHORT) DumpLocked();
    mode_ = mode;
  }
  UnlockIf();
}

void GTraceSingleThread::SetFile(FILE* fp, bool changePerms) {
  if (fp == nullptr) return;
  if (ownsStream_ && outfp != fp) {
    fflush(outfp);
    RetireStream(outfp);
  }
  UseStream(fp, false);
  if (!changePerms) return;
  int fd = fileno(fp);
  if (fd < 0) {
    fprintf(stderr,
            "Unable to change file permissions as                     fileno operation failed on "
            "the stream");
    return;
  }
  if (fchmod(fd, 0600) != 0) {
    int err = errno;
    fprintf(stderr, "Failed to set file permissions with err %s %d\n", STRERROR(err), err);
  }
}

int GTraceSingleThread::FlushOutput() { return outfp != nullptr ? fflush(outfp) : 0; }

void GTraceSingleThread::LockedSetFile(FILE* fp, bool changePerms) {
  LockIf();
  SetFile(fp, changePerms);
  UnlockIf();
}

int GTraceSingleThread::LockedFlushOutput() {
  LockIf();
  int r = FlushOutput();
  UnlockIf();
  return r;
}

void GTraceSingleThread::SetHeader(const Header& header) {
  LockIf();
  header_ = std::make_unique<Header>(header);
  UnlockIf();
}

void GTraceSingleThread::PrintData(FILE* out, uint8_t type, uint8_t length, const char* fmt,
                                   const uint64_t* data) {
  StreamSink sink(out);
  RenderMessage(sink, type, length, fmt, data, maxstrlen_bytes_);
}

uint32_t GTraceSingleThread::PrintEntry(uint32_t offset) {
  const Entry* e = EntryIn(inMemBuffer_.get(), offset, 0, current_);
  if (e == nullptr) return current_;
  PrintLine(*e, EntryData(e), EntryFormat(*e));
  return e->nextEntry;
}

uint32_t GTraceSingleThread::PrintOldEntry(uint32_t offset) {
  const Entry* e = EntryIn(inMemBufferOld_.get(), offset, 0, oldCurrent_);
  if (e == nullptr) return oldCurrent_;
  PrintLine(*e, EntryData(e), EntryFormat(*e));
  return e->nextEntry;
}

uint8_t GTraceSingleThread::GetModuleLevel(int module) const {
  if (module < 0 || module >= Module::Total) return 0;
  if (gt_ == nullptr) return ModuleInfo[module].defaultLevel;
  return static_cast<uint8_t>(gt_->traceLevel[module].load(std::memory_order_relaxed) & 0xFF);
}

}  // namespace tyrn::fs
