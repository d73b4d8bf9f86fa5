// A remote caller on COM1 of the deterministic platform, as the door's
// start-up connects one: the scripted line behind the UART, the port open
// at the caller's speed, and nothing sent yet; and the clock and ring
// helpers the line tests share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"

inline void ConnectRemoteCaller(std::int32_t Speed = 2400) {
  Caller.ComPort = 1;
  Caller.BaudRate = Speed;
  ASSERT_EQ(OpenCallerLine(1, 0), nullptr);
  ComOpen(1);
  ComSetLine(Speed, 8, 0, 1);
  TestLineTakeSent();
}

// Lets Milliseconds pass on the clock a millisecond at a time, the
// scripted line taking part at each step.
inline void RunClockFor(std::uint64_t Milliseconds) {
  for (std::uint64_t Step = 0; Step < Milliseconds; ++Step) {
    TestAdvance(1);
    TestNextEvent();
  }
}

// Everything waiting in the receive ring, oldest first.
inline std::string TakeRing() {
  std::string Bytes;
  while (ComCharWaiting()) Bytes.push_back(static_cast<char>(ComReadChar()));
  return Bytes;
}
