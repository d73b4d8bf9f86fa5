// A remote caller on COM1 of the deterministic platform, as the door's
// start-up connects one: the scripted line behind the UART, the port open
// at the caller's speed, and nothing sent yet.
#pragma once

#include <gtest/gtest.h>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"
#include "platform/test/testline.h"

inline void ConnectRemoteCaller(std::int32_t Speed = 2400) {
  Caller.ComPort = 1;
  Caller.BaudRate = Speed;
  ASSERT_EQ(OpenCallerLine(1, 0), nullptr);
  ComOpen(1);
  ComSetLine(Speed, 8, 0, 1);
  TestLineTakeSent();
}
