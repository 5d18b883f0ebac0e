// The live part for each state of the link, and when Test may connect.
#include "settings_window/live_view.h"

#include <gtest/gtest.h>

namespace {

// A conn of 1 is up, 0 is down and -1 is not yet told; a mask of -1 means the inputs are unknown.
// The capital M lets the tests below show that case is ignored when addresses are compared.
LinkSnapshot Link(bool running, int conn, int mask) {
  LinkSnapshot link;
  link.running = running;
  link.conn = conn;
  link.mask = mask;
  link.address = "Module.example";
  link.port = 9761;
  return link;
}

// Writes one character per lamp with input 1 leftmost, the reverse of a binary number: mask 0x02
// gives "01000000". A negative state is unknown and becomes '?'.
std::string Lamps(const LiveView& view) {
  std::string lamps;
  for (int lit : view.lamps) lamps += lit < 0 ? '?' : lit ? '1' : '0';
  return lamps;
}

// While the link runs, only its own mask counts, and only when it is up: the third case ignores
// both the old 0x81 and the test's 0x02. When it does not run, conn and mask are ignored even if
// they still say 1 and 0x81, as in the last case.
TEST(LiveView, ShowsTheLinkAndTheInputsAsTheHostWasToldOfThem) {
  struct Case {
    LinkSnapshot link;
    // The mask a test was answered with, or -1 when there is no such answer.
    int testMask;
    const char* text;
    const char* lamps;
  } cases[] = {
      {Link(true, 1, 0x81), -1, "Link up: module at Module.example:9761", "10000001"},
      {Link(true, 1, -1), -1, "Link up: module at Module.example:9761", "????????"},
      {Link(true, 0, 0x81), 0x02, "Link down: connecting to Module.example:9761", "????????"},
      {Link(true, -1, -1), -1, "Connecting to Module.example:9761", "????????"},
      // No link: a test's answer is what the lamps show.
      {Link(false, 0, -1), 0x02, "Not connected: the host has not connected the plugin",
       "01000000"},
      {Link(false, 1, 0x81), -1, "Not connected: the host has not connected the plugin",
       "????????"},
  };
  for (const Case& c : cases) {
    const LiveView view = ViewOf(c.link, c.testMask);
    EXPECT_EQ(view.link, c.text);
    EXPECT_EQ(Lamps(view), c.lamps) << c.text;
  }
  const LiveView view = ViewOf(Link(true, 1, 0x81), -1);
  EXPECT_EQ(view.lampTexts[0], "Input 1: on");
  EXPECT_EQ(view.lampTexts[1], "Input 2: off");
  EXPECT_EQ(ViewOf(Link(false, 0, -1), -1).lampTexts[7], "Input 8: unknown");
}

// The typed address matches the link's after blanks are trimmed and case is ignored. Address and
// port must both match for the test to be refused.
TEST(LiveView, TestNeverTakesTheModuleThePluginsLinkUses) {
  FormFields fields;
  fields.address = " module.EXAMPLE ";
  fields.port = "9761";
  std::string why;
  EXPECT_FALSE(TestAllowed(Link(true, 1, 0), fields, &why));
  EXPECT_EQ(why, "The plugin's link uses this module; a module serves one client at a time");
  // Down, the link still tries that module.
  EXPECT_FALSE(TestAllowed(Link(true, 0, -1), fields, &why));
  // The same module is free once the link does not run. The reason left by the refusal above must
  // be cleared too, or it would stay beside an enabled button.
  EXPECT_TRUE(TestAllowed(Link(false, 0, -1), fields, &why));
  EXPECT_EQ(why, "");
  // The same host on another port counts as another module.
  fields.port = "9762";
  EXPECT_TRUE(TestAllowed(Link(true, 1, 0), fields, &why));
  // A refused field has its reason beside it already.
  fields.port = "0";
  EXPECT_FALSE(TestAllowed(Link(false, 0, -1), fields, &why));
  EXPECT_EQ(why, "");
}

}  // namespace
