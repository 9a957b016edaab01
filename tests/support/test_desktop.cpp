/*
 * Gives this process the environment of the desktop ctest allotted to it, read from the .env file
 * named after that desktop's id.
 */
#include "support/test_desktop.h"

#include <cstdlib>
#include <fstream>
#include <regex>

namespace testsupport {

bool move_to_the_given_desktop(std::string* error) {
  const char* given = std::getenv("CTEST_RESOURCE_GROUP_0_DESKTOPS");
  const char* folder = std::getenv("TAVORA_TEST_DESKTOPS");
  // Without both variables the environment stays as it is, which counts as success.
  if (!given || !folder) return true;
  std::smatch id;
  const std::string allocation(given);
  // "id:d3,slots:1" gives "d3"; the match stops at a slash or dot, so the id adds no folders to
  // the path.
  if (!std::regex_search(allocation, id, std::regex("(?:^|,)id:([0-9A-Za-z_]+)"))) {
    *error = "ctest gave a desktop without an id: " + allocation;
    return false;
  }
  const std::string path = std::string(folder) + "/" + id[1].str() + ".env";
  std::ifstream in(path);
  if (!in) {
    *error = "the test session has no desktop " + id[1].str() + " (" + path + ")";
    return false;
  }
  int set = 0;
  for (std::string line; std::getline(in, line);) {
    // Only the first '=' splits: "A=b=c" sets A to "b=c".
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    ++set;
  }
  if (set == 0) {
    *error = "the description of desktop " + id[1].str() + " is empty (" + path + ")";
    return false;
  }
  return true;
}

}  // namespace testsupport
