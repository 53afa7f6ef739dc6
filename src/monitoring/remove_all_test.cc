/*
 * Builds small trees in a temporary directory, runs RemoveAll on them and looks at what is left.
 * The targets of links stay outside the removed path, so a link that was followed shows up as a
 * lost file. Present is used for what must be gone, FileExists for what must remain.
 */
#include "monitoring/remove_all.h"

#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace quenmar::monitoring {
namespace {

using testing::FileExists;
using testing::TempDir;

// Uses lstat, so a link counts as present even when its target is gone.
bool Present(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(RemoveAllTest, RemovesATreeWithoutFollowingLinks) {
  TempDir dir;
  const std::string outside = dir.WriteFile("outside/keep.txt", "keep");
  const std::string root = dir.Path("velmoran");
  dir.WriteFile("velmoran/run-1/probe.csv", "a,b\n");
  dir.WriteFile("velmoran/run-1/deep/er/x", "");
  dir.WriteFile("velmoran/top.txt", "t");
  ASSERT_EQ(::mkdir(dir.Path("velmoran/empty").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.Path("outside").c_str(), dir.Path("velmoran/link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), dir.Path("velmoran/run-1/link-to-file").c_str()), 0);

  ASSERT_TRUE(RemoveAll(root));

  EXPECT_FALSE(Present(root));
  EXPECT_TRUE(FileExists(outside)) << "a link's target was removed";
}

TEST(RemoveAllTest, TakesAFileOrALinkItself) {
  TempDir dir;
  const std::string target = dir.WriteFile("target/file", "x");
  const std::string file = dir.WriteFile("file", "x");
  const std::string link = dir.Path("link");
  ASSERT_EQ(::symlink(dir.Path("target").c_str(), link.c_str()), 0);

  ASSERT_TRUE(RemoveAll(file));
  // The link leads to a directory, but lstat reports the link itself, so it is unlinked and
  // target/file stays.
  ASSERT_TRUE(RemoveAll(link));

  EXPECT_FALSE(Present(file));
  EXPECT_FALSE(Present(link));
  EXPECT_TRUE(FileExists(target));
}

TEST(RemoveAllTest, AMissingPathIsNoErrorAndAPathBelowAFileIs) {
  TempDir dir;
  EXPECT_TRUE(RemoveAll(dir.Path("missing")));

  const std::string file = dir.WriteFile("plain", "x");
  // Here lstat fails with ENOTDIR, which unlike ENOENT is reported.
  const base::Status below = RemoveAll(file + "/child");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message(), "unlinkat " + file + "/child: not a directory");
  EXPECT_TRUE(FileExists(file));
}

}  // namespace
}  // namespace quenmar::monitoring
