// The call clock: minutes on and minutes left, from the DOS time of day,
// and the two cursor services the status lines use.
//
// The accounting uses seconds of the day only, never a date: a later
// reading smaller than the start means the day turned over midnight, so a
// call of 24 hours or more counts again from 0. The cursor shape is the
// video BIOS's (start scan line in the high byte, bit 5 set: hidden); it
// is read once, at the first use of either service, and every later
// ShowCursor restores that shape.
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

TimeOfDay StartTime;
std::uint16_t SavedCursorShape = 0xFFFF;

namespace {

constexpr std::int32_t SecondsPerDay = 86400;
constexpr std::uint16_t CursorNotRead = 0xFFFF;
constexpr std::uint16_t CursorHidden = 0x2000;

// Keeps the cursor shape of the first call of either cursor service.
void ReadCursorShapeOnce() {
  if (SavedCursorShape == CursorNotRead) SavedCursorShape = ConsoleCursorShape();
}

}  // namespace

// The DOS clock in seconds of the day, hundredths ignored.
std::int32_t SecondsOfDay() {
  std::uint16_t Hour, Minute, Second, Hundredths;
  DosGetTime(Hour, Minute, Second, Hundredths);
  return Hour * 3600 + Minute * 60 + Second;
}

// Whole minutes since StartTime; 59 seconds count as 0.
std::int16_t MinutesOn() {
  std::int32_t Start = StartTime.Hour * 3600 + StartTime.Minute * 60 + StartTime.Second;
  std::int32_t Now = SecondsOfDay();
  if (Now < Start) Now += SecondsPerDay;
  return static_cast<std::int16_t>((Now - Start) / 60);
}

// MinutesAllowed minus MinutesOn; 0 or less once the time is used up.
std::int16_t MinutesLeft() {
  return static_cast<std::int16_t>(Caller.MinutesAllowed - MinutesOn());
}

// Makes the local cursor invisible.
void HideCursor() {
  ReadCursorShapeOnce();
  ConsoleSetCursorShape(CursorHidden);
}

// Gives the local cursor the shape it had at the first read.
void ShowCursor() {
  ReadCursorShapeOnce();
  ConsoleSetCursorShape(SavedCursorShape);
}
