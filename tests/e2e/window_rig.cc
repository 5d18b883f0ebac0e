/*
 * Drives the settings window by sending the console host a command and reading the answer out of
 * the lines it has printed so far. That output keeps growing, so a new dump is told from older
 * ones by its number, and a new focus answer by how many FOCUS lines stood there before. The two
 * waits repeat such a request until the answer fits or the time is up.
 */
#include "tests/e2e/window_rig.h"

#include <cstdlib>
#include <regex>

#include "tests/support/eventually.h"

WindowControls DumpWindow(PluginRig& rig) {
  WindowControls controls;
  // Finished dumps are counted by their closing lines: after "DUMP 1 end" and "DUMP 2 end" the
  // next one closes with "DUMP 3 end".
  int dumps = 0;
  for (const std::string& body : rig.host->Bodies("DUMP ")) {
    if (body.size() > 4 && body.compare(body.size() - 4, 4, " end") == 0) ++dumps;
  }
  const std::string end = "DUMP " + std::to_string(dumps + 1) + " end";
  rig.host->SendLine("window dump");
  if (!rig.host->WaitForLine(end, std::chrono::seconds(20))) return controls;
  const std::vector<std::string> bodies = rig.host->Bodies();
  size_t at = bodies.size();
  while (at > 0 && bodies[at - 1] != end) --at;
  // Walks from the closing line up to the opening one, so the controls are read bottom up.
  while (at > 0 && bodies[at - 1] != "DUMP " + std::to_string(dumps + 1)) {
    --at;
    static const std::regex control(
        "CONTROL id=(-?\\d+) class=(\\S+) enabled=(\\d) visible=(\\d) tabstop=\\d text=\"(.*)\"");
    static const std::regex checked("CHECKED id=(\\d+) (\\d)");
    std::smatch m;
    if (std::regex_match(bodies[at], m, control)) {
      // A CHECKED line below its CONTROL line has already made the entry; the fields set here
      // leave its checked alone. Where controls share an id, the topmost line wins.
      WindowControl& c = controls[std::stoi(m[1])];
      c.kind = m[2];
      c.enabled = m[3] == "1";
      c.visible = m[4] == "1";
      c.text = Unescape(m[5]);
    } else if (std::regex_match(bodies[at], m, checked)) {
      controls[std::stoi(m[1])].checked = m[2] == "1";
    }
  }
  return controls;
}

bool WaitForWindow(PluginRig& rig, const std::function<bool(const WindowControls&)>& done,
                   WindowControls* last, std::chrono::milliseconds timeout) {
  return Eventually(
      [&] {
        *last = DumpWindow(rig);
        return done(*last);
      },
      timeout, std::chrono::milliseconds(50));
}

bool WaitForFocus(PluginRig& rig, int id, std::chrono::milliseconds timeout) {
  const std::string wanted = "FOCUS id=" + std::to_string(id);
  return Eventually(
      [&] {
        // Counted before the request, so that an older answer is not taken for the new one.
        const size_t asked = rig.host->Bodies("FOCUS ").size();
        rig.host->SendLine("window focus");
        if (!Eventually([&] { return rig.host->Bodies("FOCUS ").size() > asked; },
                        std::chrono::seconds(10))) {
          return false;
        }
        return rig.host->Bodies("FOCUS ").back() == wanted;
      },
      timeout, std::chrono::milliseconds(20));
}

// "00:01:02.003 ..." gives 62003; -1 when the four numbers are not there. The stamp has no day, so
// values start again from 0 at midnight.
int64_t StampMs(const std::string& line) {
  int h = 0, m = 0, s = 0, ms = 0;
  if (sscanf(line.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1;
  return ((h * 60 + m) * 60 + s) * 1000LL + ms;
}

bool SaveScreenshot(const std::string& rect, const std::string& path) {
  const std::string command =
      "import -window root -crop '" + rect + "' +repage '" + path + "' 2>/dev/null";
  return system(command.c_str()) == 0;
}
