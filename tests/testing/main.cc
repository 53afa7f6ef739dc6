// Test entry: puts the simulated device's tools first on the search path,
// so that code under test finds the fake "dumpsys", "am", "svc", ... there.

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/build_paths.h"

int main(int argc, char** argv) {
  const char* path = std::getenv("PATH");
  std::string search = quenmar::testing::SimBinDir();
  if (path != nullptr && *path != '\0') search += ":" + std::string(path);
  setenv("PATH", search.c_str(), 1);
  unsetenv("DEBUG");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
