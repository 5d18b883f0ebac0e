// The iosim program's command line, natively and, with a cross build, as
// iosim.exe under Wine. Every case ends before the simulator listens.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/host_process.h"

namespace {

// Expected in every run, after --help as well as after a refusal.
const char kUsageLine[] = "usage: iosim [options]";

TEST(IosimProgram, RefusesABadOptionWithItsUsageLine) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  // 70000 is above the largest port, 65535, and 256 above the largest eight-bit mask, 255. A
  // refusal exits with 2 and names the option, not its value; help exits with 0.
  const Case cases[] = {
      {{"--bogus"}, 2, "iosim: bad option or value: --bogus"},
      {{"--port", "70000"}, 2, "iosim: bad option or value: --port"},
      {{"--mask", "256"}, 2, "iosim: bad option or value: --mask"},
      {{"--mask"}, 2, "iosim: bad option or value: --mask"},
      {{"--toggle-every", "0"}, 2, "iosim: bad option or value: --toggle-every"},
      {{"--help"}, 0, "--close-after-accept"},
      {{"--help"}, 0, "--push"},
      {{"--help"}, 0, "--ignore-fin"},
  };
  std::vector<std::string> programs{GPIO_NATIVE_IOSIM};
  if (HaveWin32Build()) programs.push_back(GPIO_WIN32_IOSIM);
  for (const std::string& program : programs) {
    bool underWine = program != GPIO_NATIVE_IOSIM;
    // Filled in the order of cases, so that runs[i] belongs to cases[i] below.
    std::vector<std::unique_ptr<HostProcess>> runs;  // at once: a Wine start is slow
    for (const Case& c : cases) {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      runs.push_back(std::make_unique<HostProcess>(argv, underWine, true));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      // Reads args[0], so a case needs at least one argument.
      SCOPED_TRACE(program + " " + cases[i].args[0]);
      HostProcess& run = *runs[i];
      // The output is searched only after the exit, when the program has nothing more to write.
      EXPECT_EQ(run.WaitExit(std::chrono::seconds(120)), cases[i].exitCode) << run.Output();
      EXPECT_NE(run.Output().find(cases[i].says), std::string::npos) << run.Output();
      EXPECT_NE(run.Output().find(kUsageLine), std::string::npos) << run.Output();
      // Simulator::Start logs a line beginning with this word once its listener is open.
      EXPECT_EQ(run.Output().find("listening"), std::string::npos) << run.Output();
    }
  }
}

}  // namespace
