/*
 * Deletes a tree depth first through two functions that call each other: RemoveAll unlinks
 * whatever is not a directory, and RemoveEntries hands each entry of a directory back to it. The
 * directory itself goes last, because rmdir takes only an empty one. Keep holds on to the first
 * error, so the walk can go on past it.
 */
#include "monitoring/remove_all.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/files.h"

namespace quenmar::monitoring {
namespace {

void Keep(base::Status& first, base::Status next) {
  if (first && !next) first = std::move(next);
}

base::Status RemoveEntries(const std::string& dir) {
  // With O_NOFOLLOW the open fails if a link has taken the directory's place since the lstat in
  // RemoveAll.
  auto fd = base::Open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  QUENMAR_RETURN_IF_ERROR(fd);
  auto stream = base::OpenDirectory(std::move(*fd), dir);
  QUENMAR_RETURN_IF_ERROR(stream);
  base::Status first;
  while (const dirent* entry = ::readdir(stream->get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Keep(first, RemoveAll(dir + "/" + std::string(name)));
  }
  return first;
}

}  // namespace

base::Status RemoveAll(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return base::Ok();
    return std::unexpected(base::PathError("unlinkat", path, errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(base::PathError("unlinkat", path, errno));
    }
    return base::Ok();
  }
  base::Status first = RemoveEntries(path);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
    Keep(first, std::unexpected(base::PathError("unlinkat", path, errno)));
  return first;
}

}  // namespace quenmar::monitoring
