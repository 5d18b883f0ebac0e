// A sanitizer report in a child process (the native console host in the
// sanitizer suites) must fail the test that runs it: with the options that
// the reliability tests give their children, each kind of report ends the
// child with kSanitizerExitCode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reliability/link_run.h"
#include "tests/support/host_process.h"

namespace {

TEST(SanitizerReport, EndsTheChildWithTheExitCodeThatTheTestsCheck) {
  const std::string sanitizer = GPIO_SANITIZE_KIND;
  std::vector<std::string> modes;
  if (sanitizer == "thread") modes = {"race"};
  if (sanitizer == "address") modes = {"use-after-free", "leak", "overflow"};
  if (modes.empty()) GTEST_SKIP() << "not a sanitizer build";
  SetSanitizerOptionsForChildren();
  for (const std::string& mode : modes) {
    HostProcess child({GPIO_CANARY, mode}, false);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.WaitExit(), kSanitizerExitCode) << mode;
  }
}

}  // namespace
