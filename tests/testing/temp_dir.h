#pragma once

#include <string>
#include <string_view>

namespace quenmar::testing {

// A fresh directory, removed with its content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string Path(std::string_view name) const;
  // Writes a file below the directory and returns its path.
  std::string WriteFile(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// Reads a whole file; fails the current test when it cannot.
std::string ReadFileOrDie(const std::string& path);
// Writes a whole file (replacing it); fails the current test when it cannot.
void WriteFileOrDie(const std::string& path, std::string_view content);
bool FileExists(const std::string& path);

}  // namespace quenmar::testing
