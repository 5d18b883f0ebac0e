#include "common/log_file_writer.h"

#include <cstdio>
#include <utility>

#include "os/codepage.h"

void AppendLogFileLine(const os::LocalTime& t, const char* text, size_t size, std::string* out) {
  char stamp[64];  // room for any value the compiler can see
  snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", unsigned{t.year},
           unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
           unsigned{t.second}, unsigned{t.millisecond});
  while (size > 0 && text[size - 1] == '\n') --size;
  out->append(stamp);
  out->append(text, size);
  out->append("\r\n");
}

LogFileWriter::LogFileWriter(LogDisk& disk, std::string prefix, int64_t limit)
    : disk_(disk), prefix_(std::move(prefix)), limit_(limit) {}

void LogFileWriter::Write(const std::string& path, const std::vector<LogLine>& lines) {
  if (lines.empty()) return;
  size_t next = 0;
  if (EnsureOpen(path)) {
    // A rotation that failed is tried again with the next batch, not with
    // every line of this one.
    bool rotationFailed = false;
    std::string line;
    for (; next < lines.size(); ++next) {
      line.clear();
      const uint32_t lost = lost_ + lines[next].droppedBefore;
      if (lost > 0) {
        char told[400];
        const int size =
            snprintf(told, sizeof told, "%sLog file: %u line%s lost here", prefix_.c_str(),
                     static_cast<unsigned>(lost), lost == 1 ? "" : "s");
        AppendLogFileLine(lines[next].stamp, told, size > 0 ? static_cast<size_t>(size) : 0, &line);
      }
      const std::string& text = lines[next].text;
      AppendLogFileLine(lines[next].stamp, text.data(), text.size(), &line);
      const int64_t had = size_ + static_cast<int64_t>(out_.size());
      if (had > 0 && had + static_cast<int64_t>(line.size()) > limit_) {
        if (!rotationFailed) {
          if (!Flush(path)) break;
          const Rotation rotation = Rotate(path);
          if (rotation == Rotation::kNoFile) break;
          rotationFailed = rotation == Rotation::kNotRenamed;
        }
        // A reader that lets neither file be renamed must not make the file
        // grow past its bound: the line is lost, and told once a rotation
        // has worked.
        if (rotationFailed && size_ + static_cast<int64_t>(out_.size() + line.size()) > limit_) {
          lost_ += 1 + lines[next].droppedBefore;
          continue;
        }
      }
      lost_ = 0;
      out_ += line;
      outLines_ += 1 + lost;
    }
    if (next == lines.size()) Flush(path);
    // A file that failed is opened afresh with the next batch.
    if (next < lines.size() || !out_.empty()) Close();
  }
  // Whatever did not reach the file is lost, with the losses it was to tell.
  for (; next < lines.size(); ++next) lost_ += 1 + lines[next].droppedBefore;
  lost_ += outLines_;
  out_.clear();
  outLines_ = 0;
}

void LogFileWriter::Close() {
  disk_.Close();
  open_ = false;
}

bool LogFileWriter::EnsureOpen(const std::string& path) {
  // Measured again each batch: another program may append to it too.
  if (open_ && path == openPath_ && disk_.IsOpenAt(path)) {
    size_ = disk_.Size();
    if (size_ >= 0) return true;
  }
  return OpenFile(path);
}

bool LogFileWriter::OpenFile(const std::string& path) {
  Close();
  if (disk_.Open(path)) {
    size_ = disk_.Size();
    if (size_ >= 0) {
      open_ = true;
      openPath_ = path;
      return true;
    }
    Failed(&writeReported_, path, "cannot be measured", false);
    disk_.Close();
    return false;
  }
  Failed(&writeReported_, path, "cannot be opened", false);
  return false;
}

bool LogFileWriter::Flush(const std::string& path) {
  if (out_.empty()) return true;
  if (!disk_.Write(out_.data(), out_.size())) {
    Failed(&writeReported_, path, "cannot be written", false);
    return false;
  }
  writeReported_ = false;
  size_ += static_cast<int64_t>(out_.size());
  out_.clear();
  outLines_ = 0;
  return true;
}

LogFileWriter::Rotation LogFileWriter::Rotate(const std::string& path) {
  Close();
  const bool renamed = disk_.Replace(path, path + ".1");
  if (renamed) {
    renameReported_ = false;
  } else {
    Failed(&renameReported_, path, "cannot be renamed to ", true);
  }
  // Renamed or not, writing goes on under path: a reader that holds the full
  // file without letting it be renamed only delays the rotation.
  if (!OpenFile(path)) return Rotation::kNoFile;
  return renamed ? Rotation::kDone : Rotation::kNotRenamed;
}

void LogFileWriter::Failed(bool* reported, const std::string& path, const char* what, bool toOld) {
  const int error = disk_.LastError();
  if (*reported) return;
  *reported = true;
  // Formatted in place: the DLL keeps within its size.
  char text[1200];
  const std::string shown = os::PathForLog(path);
  snprintf(text, sizeof text, "Log file %s %s%s%s: %s", shown.c_str(), what,
           toOld ? shown.c_str() : "", toOld ? ".1" : "", disk_.ErrorText(error).c_str());
  report_ = text;
}

std::string LogFileWriter::TakeReport() {
  std::string report;
  report.swap(report_);
  return report;
}
