// Checks shared by the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/plugin_rig.h"

// Expects the bodies to appear in this order from line index from on; names
// the first one missing and shows the whole output.
#define EXPECT_IN_ORDER(rig, from, ...)                               \
  do {                                                                \
    std::string missing_;                                             \
    EXPECT_GE((rig).FindInOrder({__VA_ARGS__}, (from), &missing_), 0) \
        << "missing, or out of order: " << missing_ << "\n"           \
        << (rig).host->Output();                                      \
  } while (0)
