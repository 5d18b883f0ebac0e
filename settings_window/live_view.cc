#include "settings_window/live_view.h"

namespace {

std::string Where(const LinkSnapshot& link) {
  return link.address + ":" + std::to_string(link.port);
}

bool SameHost(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

LiveView ViewOf(const LinkSnapshot& link, int testMask) {
  LiveView view;
  int mask = -1;
  if (!link.running) {
    view.link = "Not connected: the host has not connected the plugin";
    mask = testMask;
  } else if (link.conn == 1) {
    view.link = "Link up: module at " + Where(link);
    mask = link.mask;
  } else if (link.conn == 0) {
    view.link = "Link down: connecting to " + Where(link);
  } else {
    view.link = "Connecting to " + Where(link);
  }
  for (int k = 0; k < kInputCount; ++k) {
    view.lamps[k] = mask < 0 ? -1 : (mask >> k) & 1;
    view.lampTexts[k] = "Input " + std::to_string(k + 1) + ": " +
                        (view.lamps[k] < 0 ? "unknown" : view.lamps[k] ? "on" : "off");
  }
  return view;
}

bool TestAllowed(const LinkSnapshot& link, const FormFields& fields, std::string* why) {
  why->clear();
  int32_t port = 0;
  if (!FieldProblem(FormField::kAddress, fields.address).empty() ||
      !ParseWholeNumber(fields.port, 1, 65534, &port)) {
    return false;
  }
  if (link.running && port == link.port && SameHost(TrimBlanks(fields.address), link.address)) {
    *why = "The plugin's link uses this module; a module serves one client at a time";
    return false;
  }
  return true;
}
