// The door and the deterministic machine back to their state at program
// start, for every unit test and every fuzz input: the machine first (its
// UARTs, PICs, vectors, console, files, clock and shell), then each area of the
// door in the order the start-up reaches them: the set-up records, the
// ANSI side, the supervision, the log, the serial driver and the post
// office's own records. The serial driver has no reset of its own: the
// machine's reset has already put the UART and the vectors back, so its
// globals are set as at program start rather than closed through the port.
#pragma once

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/test/testing.h"
#include "platform/test/testshell.h"
#include "postoffice/postoffice.h"

// The serial driver's globals as at program start: no port open, both
// flow controls on and nothing paused, an empty ring with nothing dropped.
inline void ResetSerialDriver() {
  PortOpen = false;
  CtsFlow = true;
  XonXoffFlow = true;
  XoffPaused = false;
  RingHead = 0;
  RingTail = 0;
  RingDropped = 0;
}

// The machine and every global record of the door as at program start.
inline void ResetDoor() {
  TestReset();
  TestShellReset();
  ResetSetupRecords();
  ResetAnsi();
  ResetSupervision();
  ResetLog();
  ResetSerialDriver();
  PostOffice = PostOfficeConfig{};
  SavedDirectory = ShortText{};
}

// What a test or an input may leave running, stopped in the reverse order:
// the port closed through the UART (its vectors and PIC mask restored) and
// the log file closed.
inline void StopDoor() {
  ComClose();
  ResetLog();
}
