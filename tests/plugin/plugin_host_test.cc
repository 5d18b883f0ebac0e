// The console host itself, run as a child process on the native plugin.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/host_process.h"

namespace {

bool Has(const std::vector<std::string>& bodies, const std::string& body) {
  return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
}

TEST(PluginHost, RunsTheHostSequenceOnTheNativePlugin) {
  auto host = HostProcess::Native(NativePlugin(), {"--records", "--no-link"});
  ASSERT_TRUE(host->Started());
  ASSERT_EQ(host->WaitExit(), 0) << host->Output();
  std::vector<std::string> bodies = host->Bodies();
  EXPECT_TRUE(Has(bodies, "LOG Plugin DLL for Voxmira PE-0-8 loaded\\n")) << host->Output();
  EXPECT_TRUE(Has(bodies, "RECORD description=1,0")) << host->Output();
  EXPECT_EQ(bodies.back(), "UNLOADED");
}

}  // namespace
