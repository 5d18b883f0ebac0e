/*
 * Hands every caller the same clock, built on the first call.
 */
#include "device/link_clock.h"

LinkClock& DefaultLinkClock() {
  static SystemLinkClock clock;
  return clock;
}
