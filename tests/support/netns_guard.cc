#include "tests/support/netns_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

void RequirePrivateNetwork() {
  // Linux lists every interface of this process's namespace in /proc/self/net/dev; under Wine
  // the same file is reached through the Z: drive.
  std::ifstream dev("/proc/self/net/dev");
  if (!dev) dev.open("Z:\\proc\\self\\net\\dev");
  ASSERT_TRUE(dev.good()) << "cannot list network interfaces; run through scripts/test.sh";
  std::string line;
  int lines = 0;
  while (std::getline(dev, line)) {
    if (++lines <= 2) continue;  // the two header lines
    std::string name = line.substr(0, line.find(':'));
    name.erase(0, name.find_first_not_of(' '));
    ASSERT_EQ(name, "lo") << "interface " << name
                          << " is present: link tests run only in a private network "
                             "namespace (scripts/test.sh)";
  }
}
