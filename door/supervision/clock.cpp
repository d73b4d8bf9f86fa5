// The call clock (to be written).
#include "door/supervision/supervision.h"
#include "platform/platform.h"

TimeOfDay StartTime;
std::uint16_t SavedCursorShape = 0xFFFF;

std::int32_t SecondsOfDay() {
  std::uint16_t Hour, Minute, Second, Hundredths;
  DosGetTime(Hour, Minute, Second, Hundredths);
  return Hour * 3600 + Minute * 60 + Second;
}
std::int16_t MinutesOn() { return 0; }
std::int16_t MinutesLeft() { return 60; }
void HideCursor() {}
void ShowCursor() {}
