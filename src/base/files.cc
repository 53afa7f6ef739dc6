/*
 * Wraps the system calls for opening, reading, writing, replacing and removing files, and turns
 * errno into error texts. The openers go through OpenAt, except for directory streams, and the
 * readers end in ReadAt, which deals with short reads. ReplacementFile writes beside the target
 * and renames at the end. errno has to be read right after the failing call, before another call
 * can change it.
 */
#include "base/files.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/eintr.h"

namespace quenmar::base {

std::string ErrnoText(int error_number) {
  char buf[128];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  // Only the first letter is lowered, as the text follows a colon in the messages; the rest stays
  // as the system gives it.
  std::string result(text);
  if (!result.empty() && result[0] >= 'A' && result[0] <= 'Z') result[0] = static_cast<char>(result[0] - 'A' + 'a');
  return result;
}

Error PathError(std::string_view operation, std::string_view path, int error_number) {
  std::string message;
  message.reserve(operation.size() + path.size() + 40);
  message.append(operation).append(" ").append(path).append(": ").append(ErrnoText(error_number));
  return Error(std::move(message));
}

Error SyscallError(std::string_view operation, int error_number) {
  return Error(std::string(operation) + ": " + ErrnoText(error_number));
}

// Returns 0 or the errno value. EINTR counts as closed: a second close could hit a descriptor that
// another thread has just been given under the same number.
int CloseDescriptor(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int CloseDirectoryStream(DIR* dir) { return ::closedir(dir) != 0 ? errno : 0; }

FileDescriptor OpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  return FileDescriptor(RetryOnEintr([&] { return ::openat(dirfd, path, flags | O_CLOEXEC, mode); }));
}

Result<FileDescriptor> Open(const std::string& path, int flags, mode_t mode) {
  FileDescriptor fd = OpenAt(AT_FDCWD, path.c_str(), flags, mode);
  if (!fd) return std::unexpected(PathError("open", path, errno));
  return fd;
}

Result<DirectoryStream> OpenDirectory(const std::string& path) {
  DirectoryStream dir(::opendir(path.c_str()));
  if (!dir) return std::unexpected(PathError("open", path, errno));
  return dir;
}

// The descriptor is released only once the stream exists. If fdopendir fails, `fd` still owns it
// and closes it on return, after PathError has taken errno.
Result<DirectoryStream> OpenDirectory(FileDescriptor fd, std::string_view path) {
  DirectoryStream dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(PathError("open", path, errno));
  fd.release();  // the stream closes it now
  return dir;
}

Result<FileDescriptor> OpenCreateOrEmpty(const std::string& path, mode_t mode) {
  return Open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
}

Result<FileDescriptor> OpenAppend(const std::string& path, mode_t mode) {
  return Open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, mode);
}

Result<FileDescriptor> OpenReadOnly(const std::string& path) { return Open(path, O_RDONLY, 0); }

// Each round drops what the kernel took, so a short write goes on with the rest. Empty data makes
// no system call. After a failure, part of the data may already be in the file.
Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return std::unexpected(PathError("write", path, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Ok();
}

// The new file lies in the same directory as the target, since rename cannot cross file systems.
Result<ReplacementFile> ReplacementFile::Create(const std::string& path, mode_t mode) {
  std::string new_path = path + ".new";
  // A leftover of an earlier run that ended half-way (or anything planted
  // there) goes first; O_EXCL then makes sure the file is our own.
  if (::unlink(new_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(PathError("remove", new_path, errno));
  }
  auto file = Open(new_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  QUENMAR_RETURN_IF_ERROR(file);
  return ReplacementFile(path, std::move(new_path), std::move(*file));
}

ReplacementFile::~ReplacementFile() {
  // A moved-from object has an empty `new_path_`, so only the object that now holds the file
  // removes it.
  if (committed_ || new_path_.empty()) return;
  file_.Close();
  ::unlink(new_path_.c_str());
}

Status ReplacementFile::Commit() {
  // Closing comes before the rename because close can still report a failed write; the old file is
  // then untouched. On either failure `committed_` stays false and the destructor removes the new
  // file.
  if (const int close_error = file_.Close(); close_error != 0) {
    return std::unexpected(PathError("close", new_path_, close_error));
  }
  if (::rename(new_path_.c_str(), path_.c_str()) != 0) return std::unexpected(PathError("rename", path_, errno));
  committed_ = true;
  return Ok();
}

Status WriteFileReplace(const std::string& path, std::string_view content, mode_t mode) {
  auto file = ReplacementFile::Create(path, mode);
  QUENMAR_RETURN_IF_ERROR(file);
  // The failure text names the final path, not the ".new" one. Returning here drops `file`
  // uncommitted.
  if (Status written = WriteAll(file->fd(), content, path); !written) return written;
  return file->Commit();
}

Result<std::size_t> ReadAt(int fd, std::span<char> buffer, off_t offset, std::string_view path) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    char* const into = buffer.data() + got;
    const std::size_t want = buffer.size() - got;
    const ssize_t n = RetryOnEintr([&] {
      // read moves the descriptor's position by itself, while pread does not, so `got` has to be
      // added to the offset for each further piece.
      return offset == kCurrentPosition ? ::read(fd, into, want)
                                        : ::pread(fd, into, want, offset + static_cast<off_t>(got));
    });
    if (n < 0) return std::unexpected(PathError("read", path, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// `size` counts the valid bytes, while `out` is stretched to its full capacity so that ReadAt can
// write into it. Both ways out cut it back to `size`.
Status ReadAll(int fd, std::string& out, std::string_view path) {
  std::size_t size = out.size();
  for (;;) {
    // Keeps at least 512 bytes free for each read. If reserve gives just what is asked, a
    // 5000-byte file read into an empty string takes 4096 bytes, doubles the capacity to 8192,
    // then takes 904 and stops.
    if (out.capacity() - size < 512) out.reserve(out.capacity() < 4096 ? 4096 : out.capacity() * 2);
    out.resize(out.capacity());
    const std::span<char> room(out.data() + size, out.size() - size);
    auto n = ReadAt(fd, room, kCurrentPosition, path);
    if (!n) {
      // Bytes from earlier rounds stay in `out`; those of the failed ReadAt are cut off, as their
      // count is not known.
      out.resize(size);
      return std::unexpected(n.error());
    }
    size += *n;
    // ReadAt returns less than asked only at the end of the file. A full buffer leaves that open,
    // so another round follows.
    if (*n < room.size()) break;
  }
  out.resize(size);
  return Ok();
}

Status ReadFileInto(const std::string& path, std::string& out) {
  // Cleared before the open, so a file that cannot be opened leaves `out` empty rather than with
  // old content.
  out.clear();
  auto file = OpenReadOnly(path);
  QUENMAR_RETURN_IF_ERROR(file);
  return ReadAll(file->get(), out, path);
}

Result<std::string> ReadFile(const std::string& path) {
  std::string content;
  Status status = ReadFileInto(path, content);
  QUENMAR_RETURN_IF_ERROR(status);
  return content;
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(PathError("remove", path, errno));
  return Ok();
}

bool IsMissing(const std::string& path) {
  struct stat info;
  // lstat looks at a link itself, so a link whose target is gone counts as present. errno is
  // meaningful only after the failure tested first.
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace quenmar::base
