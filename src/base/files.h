#pragma once

// Thin wrappers over the file system calls, with failure texts in the form
// "open /path: no such file or directory". A failure builds its text on the
// heap. Otherwise Open, OpenAt, ReadAt and WriteAll allocate nothing (OpenAt
// not even when it fails), ReadFileInto and ReadAll only grow the caller's
// string when it is too small, and ReadFile returns a new string.

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "base/error.h"
#include "base/scoped_file.h"

namespace quenmar::base {

// The system's text for an errno value, starting in lower case
// ("no such file or directory").
std::string ErrnoText(int error_number);

// "<operation> <path>: <errno text>".
Error PathError(std::string_view operation, std::string_view path, int error_number);

// "<operation>: <errno text>", for failures that name no path.
Error SyscallError(std::string_view operation, int error_number);

// Opens `path` below the directory `dirfd` (AT_FDCWD: the working
// directory) with `flags` plus O_CLOEXEC, retrying on EINTR. Fails with an
// empty descriptor and errno set; builds no text, so a caller that expects
// files to vanish (a process that ended) pays nothing for it.
FileDescriptor OpenAt(int dirfd, const char* path, int flags, mode_t mode = 0);

// OpenAt from the working directory, failing with "open <path>: <reason>".
Result<FileDescriptor> Open(const std::string& path, int flags, mode_t mode = 0);

// A stream over the directory at `path` (opendir), failing with
// "open <path>: <reason>".
Result<DirectoryStream> OpenDirectory(const std::string& path);

// A stream over the directory open as `dir`, which it takes over; `path`
// names it in the failure text "open <path>: <reason>" (`dir` is closed
// then).
Result<DirectoryStream> OpenDirectory(FileDescriptor dir, std::string_view path);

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

// Where ReadAt reads from the descriptor's current position, as read(2)
// does: for pipes and FIFOs, which have no offsets.
inline constexpr off_t kCurrentPosition = -1;

// Reads into `buffer` starting at byte `offset` of the file (pread(2)), or
// at the current position for kCurrentPosition, until the buffer is full or
// the end of the file, retrying on EINTR and short reads. Returns the count
// read: less than the buffer's size only at the end of the file. `path`
// names the file in the failure text "read <path>: <reason>".
Result<std::size_t> ReadAt(int fd, std::span<char> buffer, off_t offset, std::string_view path);

// Reads the whole file into a new string.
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
