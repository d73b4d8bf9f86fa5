// Call supervision: the call clock, key input with its watchdogs and the
// sysop keys, and the status lines.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// clock.cpp: call clock, time accounting, cursor shape.

struct TimeOfDay {
  std::uint16_t Hour = 0, Minute = 0, Second = 0;
};

extern TimeOfDay StartTime;
extern std::uint16_t SavedCursorShape;

// The DOS clock in seconds of the day (hundredths ignored).
std::int32_t SecondsOfDay();
std::int16_t MinutesOn();
std::int16_t MinutesLeft();
void HideCursor();
void ShowCursor();

// ---------------------------------------------------------------------------
// status.cpp: the sysop's status lines on rows 24 and 25.

extern bool HelpShown;

void StatusLine(bool ClearFirst);

// ---------------------------------------------------------------------------
// input.cpp: key input and watchdogs.

extern bool InChat;

std::uint8_t DoorGetKey();
std::uint8_t ReadLocalKey();
// A timed pause for the door's waits (the closing screen, the endings,
// chat): true when it ran its time, false as soon as a remote caller's
// carrier is gone (tested at least every 50 ms).
bool PauseUnlessHungUp(std::uint32_t Milliseconds);
// The same pause, ending the call with the carrier-loss message when the
// carrier goes.
void DoorPause(std::uint32_t Milliseconds);

// Back to the state at program start (tests).
void ResetSupervision();
