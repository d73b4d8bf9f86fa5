// The unit tests' base fixture: every test starts on a door just started
// (ResetDoor) and ends with the port and the log closed (StopDoor). An
// area's fixture derives from it and adds only what its own tests need;
// one that overrides SetUp or TearDown calls DoorTest's first and last.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/door_reset.h"

// One key wait of the door: the key, or how the wait ended the program.
struct Outcome {
  bool Halted = false;
  int Code = 0;
  std::uint8_t Key = 0;
};

inline Outcome GetKey() {
  try {
    return {false, 0, DoorGetKey()};
  } catch (const TestHalt& Halt) {
    return {true, Halt.Code, 0};
  }
}

class DoorTest : public testing::Test {
 protected:
  void SetUp() override { ResetDoor(); }
  void TearDown() override { StopDoor(); }
};
