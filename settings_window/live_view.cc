/*
 * Turns a snapshot of the plugin's link into texts and lamp states, and decides whether a test may
 * connect. Both functions work only on what they are given, so the window can call them again at
 * each refresh.
 */
#include "settings_window/live_view.h"

#include "settings_window/printed.h"

namespace {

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
  // Stays -1 while a running link is not up, so that a mask from an earlier connection does not
  // light the lamps.
  int mask = -1;
  const char* host = link.address.c_str();
  if (!link.running) {
    view.link = "Not connected: the host has not connected the plugin";
    mask = testMask;
  } else if (link.conn == 1) {
    view.link = Printed("Link up: module at %s:%d", host, link.port);
    mask = link.mask;
  } else {
    view.link = Printed(link.conn == 0 ? "Link down: connecting to %s:%d" : "Connecting to %s:%d",
                        host, link.port);
  }
  for (int k = 0; k < kInputCount; ++k) {
    // The sign is tested before the shift, as -1 has all bits set and would show each input on.
    // Mask 5 gives 1, 0, 1 for the first three.
    view.lamps[k] = mask < 0 ? -1 : (mask >> k) & 1;
    view.lampTexts[k] = Printed("Input %d: %s", k + 1,
                                view.lamps[k] < 0 ? "unknown"
                                : view.lamps[k]   ? "on"
                                                  : "off");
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
  // Hosts are compared as text, with no lookup; the typed one is trimmed first, as a test would
  // use it.
  if (link.running && port == link.port && SameHost(TrimBlanks(fields.address), link.address)) {
    *why = "The plugin's link uses this module; a module serves one client at a time";
    return false;
  }
  return true;
}
