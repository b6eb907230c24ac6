// The log file of a trace buffer: opening, time stamps with the size check
// they carry, and rotation over numbered older files.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fs/common/error_text.h"
#include "fs/common/trace/trace_buffer.h"

namespace tyrn::fs {

namespace {

constexpr mode_t kLogFileMode = 0600;
constexpr uint32_t kFewFilesLimitMiB = 10240;
constexpr int kFewFiles = 5;
constexpr uint32_t kMiBPerFileWhenMany = 2048;
constexpr int64_t kBytesPerMiB = 1048576;
constexpr int kMicrosPerTenth = 100;

// Opens (creating it 0600 from the start) a log file, closed on exec so that
// children of the host process do not inherit it.
FILE* OpenLog(const char* name, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = open(name, flags, kLogFileMode);
  if (fd < 0) return nullptr;
  FILE* fp = fdopen(fd, truncate ? "w" : "a");
  if (fp == nullptr) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return fp;
}

void SetLogFileMode(FILE* fp, const char* name) {
  if (fchmod(fileno(fp), kLogFileMode) != 0) {
    int err = errno;
    fprintf(stderr, "Failed to set permissions to file %s, err %s %d\n", name, STRERROR(err), err);
  }
}

void ReportCreateFailure(int err, const char* name) {
  fprintf(stderr, "ERROR(%s) Failed to create log file %s for trace buffer\n", STRERROR(err), name);
}

}  // namespace

void GTraceSingleThread::UseStream(FILE* fp, bool owned) {
  outfp = fp;
  ownsStream_ = owned;
  // The host's standard streams keep the buffering the host chose.
  if (fp != stdout && fp != stderr) setvbuf(fp, nullptr, _IOFBF, flushBufferSize_);
}

void GTraceSingleThread::RetireStream(FILE* fp) {
  if (!takeLocks) {
    fclose(fp);
    return;
  }
  // A writer may still hold the stream: it stays open for three more
  // replacements.
  if (oldFilePtr_[oldFileIdx_] != nullptr) fclose(oldFilePtr_[oldFileIdx_]);
  oldFilePtr_[oldFileIdx_] = fp;
  oldFileIdx_ = (oldFileIdx_ + 1) % kMaxOldFiles;
}

void GTraceSingleThread::UseStandardStream() {
  UseStream(useStdOut ? stdout : stderr, false);
  shouldRotateLog_ = false;
}

int GTraceSingleThread::OpenLogFile(const char* name, uint32_t maxLogSize) {
  // A cut path would name another file, so a long one is refused.
  if (strlen(name) >= kMaxLogPath) {
    ReportCreateFailure(ENAMETOOLONG, name);
    fflush(stderr);
    return EINVAL;
  }
  FILE* fp = OpenLog(name, false);
  if (fp == nullptr) {
    ReportCreateFailure(errno, name);
    fflush(stderr);
    return EINVAL;
  }
  snprintf(logFileName, sizeof logFileName, "%s", name);
  SetLogFileMode(fp, name);
  UseStream(fp, true);
  lineCount_ = kLinesPerSizeCheck;
  maxNumOfLogFiles_ = maxLogSize <= kFewFilesLimitMiB
                          ? kFewFiles
                          : static_cast<int>(maxLogSize / kMiBPerFileWhenMany);
  maxSizePerLogFile_ = static_cast<int>(maxLogSize / maxNumOfLogFiles_);
  if (maxSizePerLogFile_ == 0) maxSizePerLogFile_ = 1;
  shouldRotateLog_ = true;
  return 0;
}

const char* GTraceSingleThread::FormatTime(const Entry& e) {
  TimeMark t{e.timestamp.tv_sec, e.timestamp.tv_usec / kMicrosPerTenth};
  if (t.sec == prevTime_.sec && t.tenths == prevTime_.tenths && prevTimeBuffer_[0] != '\0') {
    return prevTimeBuffer_;
  }
  FormatTimestamp(t.sec, t.tenths, prevTimeBuffer_);
  if (shouldRotateLog_ && IsLogFileReachedLimit()) RotateLog();
  prevTime_ = t;
  return prevTimeBuffer_;
}

const char* GTraceSingleThread::FormatShortTime(const Entry& e) {
  if (e.timestamp.tv_sec == prevTime_.sec) return "";
  time_t sec = static_cast<time_t>(e.timestamp.tv_sec);
  struct tm tm = {};
  if (localtime_r(&sec, &tm) == nullptr) tm = {};
  snprintf(shortTimeText_, sizeof shortTimeText_, "%02u:%02u:%02u ",
           static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
           static_cast<unsigned>(tm.tm_sec));
  prevTime_ = {e.timestamp.tv_sec, e.timestamp.tv_usec / kMicrosPerTenth};
  prevTimeBuffer_[0] = '\0';  // the full-line text no longer matches prevTime_
  return shortTimeText_;
}

bool GTraceSingleThread::IsLogFileReachedLimit() {
  if (lineCount_ < kLinesPerSizeCheck) {
    lineCount_++;
    return false;
  }
  if (outfp == nullptr) return false;
  lineCount_ = 0;
  int fd = fileno(outfp);
  struct stat st;
  if (fd <= 0 || fstat(fd, &st) != 0) return false;
  return st.st_size / kBytesPerMiB >= maxSizePerLogFile_;
}

void GTraceSingleThread::RenameOldLogFiles() {
  char from[kMaxLogPath + 16];
  char to[kMaxLogPath + 16];
  for (int i = maxNumOfLogFiles_ - 2; i >= 1; i--) {
    snprintf(from, sizeof from, "%s.%d", logFileName, i);
    snprintf(to, sizeof to, "%s.%d", logFileName, i + 1);
    rename(from, to);
  }
}

void GTraceSingleThread::RotateLog() {
  if (rotationInProgress_ != 0) return;
  rotationInProgress_ = 1;
  FILE* previous = outfp;
  fflush(previous);
  if (ownsStream_) RetireStream(previous);
  if (!takeLocks) previous = nullptr;
  outfp = nullptr;
  ownsStream_ = false;
  RenameOldLogFiles();
  char rotated[kMaxLogPath + 16];
  snprintf(rotated, sizeof rotated, "%s.1", logFileName);
  bool newFile = false;
  FILE* fp;
  if (rename(logFileName, rotated) == 0) {
    fp = OpenLog(logFileName, true);
    if (fp != nullptr) SetLogFileMode(fp, logFileName);
    newFile = fp != nullptr;
  } else {
    int err = errno;
    fprintf(stderr, "ERROR (%s) Failed to rotate logfile %s to new logfile %s\n", STRERROR(err),
            logFileName, rotated);
    fflush(stdout);
    fflush(stderr);
    fp = OpenLog(logFileName, false);
  }
  if (fp == nullptr) {
    ReportCreateFailure(errno, logFileName);
    fflush(stdout);
    fflush(stderr);
    UseStandardStream();
  } else {
    UseStream(fp, true);
  }
  if (previous != nullptr) fflush(previous);
  if (newFile) PrintHeader(false);
  rotationInProgress_ = 0;
}

void GTraceSingleThread::PrintHeader(bool formatTime) {
  if (header_ == nullptr || outfp == nullptr) return;
  char startText[kTimeTextSize];
  const char* timeText = prevTimeBuffer_;
  if (formatTime) {
    FormatTimestamp(header_->startTime.tv_sec, header_->startTime.tv_usec / kMicrosPerTenth,
                    startText);
    timeText = startText;
  }
  const Header& h = *header_;
  StreamSink out(outfp);
  WriteHeaderLine(out, timeText, h.program, h.hostname, h.ip, h.port, h.pid);
}

}  // namespace tyrn::fs
