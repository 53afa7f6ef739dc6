#pragma once

// Thin, allocation-free wrappers over the file system calls, with failure
// texts in the form "open /path: no such file or directory".

#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "base/error.h"

namespace quenmar::base {

// The system's text for an errno value, starting in lower case
// ("no such file or directory").
std::string ErrnoText(int error_number);

// "<operation> <path>: <errno text>".
Error PathError(std::string_view operation, std::string_view path, int error_number);

// "<operation>: <errno text>", for failures that name no path.
Error SyscallError(std::string_view operation, int error_number);

// An owned file descriptor, closed when the object goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; returns the errno of a failed close, 0 on success.
  int Close();

 private:
  int fd_ = -1;
};

// The opens for writing below never follow a symbolic link at the end of
// the path: a link planted at one of the agent's files makes the open fail
// ("too many levels of symbolic links") instead of writing into its target.

// Create-or-empty: open for reading and writing, create when missing, cut to
// length zero when present. Permission bits are narrowed by the umask.
Result<FileDescriptor> OpenCreateOrEmpty(const std::string& path, mode_t mode = 0666);

// Opens for appending, creating when missing (0666): every write goes to the
// current end of the file, also after someone else emptied it.
Result<FileDescriptor> OpenAppend(const std::string& path, mode_t mode = 0666);

Result<FileDescriptor> OpenReadOnly(const std::string& path);

// A new file that takes the place of `path` as a whole when committed: it
// is written as "<path>.new" and renamed over `path`, so a reader sees
// either the old content or the new one, never an empty or partial file
// (a full disk leaves the old file as it was). A link at `path` is
// replaced, not followed. Dropped uncommitted, the new file is removed.
class ReplacementFile {
 public:
  // Creates the new file with `mode` narrowed by the umask.
  static Result<ReplacementFile> Create(const std::string& path, mode_t mode);

  ReplacementFile(ReplacementFile&& other) noexcept
      : path_(std::move(other.path_)),
        new_path_(std::exchange(other.new_path_, {})),
        file_(std::move(other.file_)),
        committed_(other.committed_) {}
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  int fd() const { return file_.get(); }
  // Closes the new file and renames it over the path.
  Status Commit();

 private:
  ReplacementFile(std::string path, std::string new_path, FileDescriptor file)
      : path_(std::move(path)), new_path_(std::move(new_path)), file_(std::move(file)) {}

  std::string path_;
  std::string new_path_;
  FileDescriptor file_;
  bool committed_ = false;
};

// Replace-whole: writes `content` to a ReplacementFile and commits it (0644
// for the new file, narrowed by the umask).
Status WriteFileReplace(const std::string& path, std::string_view content, mode_t mode = 0644);

// Writes all of `data`, retrying short writes; `path` names the file in the
// failure text.
Status WriteAll(int fd, std::string_view data, std::string_view path);

// Reads the whole file.
Result<std::string> ReadFile(const std::string& path);

// Reads the whole file into `out` (cleared first), reusing its capacity.
Status ReadFileInto(const std::string& path, std::string& out);

// Reads from an open descriptor until end of file into `out` (appended).
Status ReadAll(int fd, std::string& out, std::string_view path);

// Removes a file (not a directory).
Status RemoveFile(const std::string& path);

// Whether lstat of `path` fails with "no such file or directory". Any
// other outcome (the file exists, or its status cannot be read for another
// reason) counts as present.
bool IsMissing(const std::string& path);

}  // namespace quenmar::base
