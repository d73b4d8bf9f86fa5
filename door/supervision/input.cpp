// Key input with the call's watchdogs, and the sysop's keys.
//
// DoorGetKey waits for a key from the local keyboard or the caller and,
// while it waits, ends the call when the carrier is gone, when the time
// limit is reached, or after three idle periods of more than 60 seconds
// each. Keys without a character on the local keyboard never reach the
// caller of DoorGetKey: the sysop keys are served where they are read and
// the others dropped, and the wait starts over. DoorPause is the door's
// timed pause with a caller on the line.
//
// Deliberate differences from the PC:
//  - the carrier is tested on every pass of the wait, not only when it
//    starts: a caller who hangs up at a prompt ends the call at once, not
//    by the inactivity limit three minutes later on a line that is gone;
//  - the pauses of the endings watch the carrier too (DoorPause);
//  - a pass that finds nothing does not spin: it ends with IdleHalt, which
//    sleeps until a key, news on the caller's line, a signal, or the next
//    value of the clock that the pass read.
#include <string_view>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

bool InChat = false;

namespace {

// Scan codes of the sysop keys, as the PC keyboard reports them after 0.
constexpr std::uint8_t ScanAltD = 0x20;
constexpr std::uint8_t ScanF6 = 0x40;
constexpr std::uint8_t ScanF7 = 0x41;
constexpr std::uint8_t ScanF9 = 0x43;
constexpr std::uint8_t ScanF10 = 0x44;
constexpr std::uint8_t ScanHome = 0x47;

constexpr std::int32_t SecondsPerDay = 86400;
constexpr std::int32_t IdlePeriodSeconds = 60;
constexpr int IdlePeriodsAllowed = 3;
constexpr std::int16_t MinutesPerSysopKey = 5;
constexpr unsigned EndingPauseMilliseconds = 1000;
constexpr std::uint32_t PauseStepMilliseconds = 50;  // a hang-up is seen within this

constexpr std::string_view CarrierMessage = "Loss of Carrier Detected!  Returning to BBS!";

// Seconds since Mark, across midnight when the clock has wrapped.
std::int32_t SecondsSince(std::int32_t Mark) {
  std::int32_t Now = SecondsOfDay();
  if (Now < Mark) Now += SecondsPerDay;
  return Now - Mark;
}

// Ends the call with a watchdog's message at the bottom of the door's
// window, in yellow, on both screens.
[[noreturn]] void EndCall(std::string_view Message, unsigned PauseMilliseconds) {
  LogEnding(Message);
  DoorGotoXY(1, DoorWindowBottom);
  DoorSetColor(14, 0);
  DoorWriteLn("");
  DoorWriteLn(Message);
  // The message is out; a hang-up during the pause only ends it sooner.
  if (PauseMilliseconds != 0) PauseUnlessHungUp(PauseMilliseconds);
  DosExit(0);
}

}  // namespace

// Ends the call as the key wait does when the caller's carrier is gone.
void DoorCarrierLost() { EndCall(CarrierMessage, 0); }

namespace {

// A remote caller's carrier has gone.
bool CarrierLost() { return Caller.BaudRate != 0 && !CarrierDetected(); }

// Waits until a local key or a caller's byte is there, watching the
// carrier, idle time and the time limit. Mark and IdleCount belong to this
// wait.
void WaitForInput() {
  std::int32_t Mark = SecondsOfDay();
  StatusLine(false);
  int IdleCount = 0;
  bool Remote = Caller.BaudRate != 0;
  for (;;) {
    if (CarrierLost()) DoorCarrierLost();
    if (KeyPressed()) return;
    if (Remote && ComCharWaiting()) return;
    if (SecondsSince(Mark) > IdlePeriodSeconds) {
      StatusLine(false);
      Mark = SecondsOfDay();
      if (++IdleCount == IdlePeriodsAllowed)
        EndCall("Keyboard input time has expired!", EndingPauseMilliseconds);
    }
    if (MinutesLeft() < 1) EndCall("Sorry, your time has expired!", EndingPauseMilliseconds);
    IdleHalt();
  }
}

}  // namespace

// Pauses for Milliseconds; false as soon as a remote caller's carrier is
// gone. With a caller the pause is made of short delays with a carrier
// test before each, so a hang-up is seen within one of them.
bool PauseUnlessHungUp(std::uint32_t Milliseconds) {
  if (Caller.BaudRate == 0) {
    Delay(Milliseconds);
    return true;
  }
  for (;;) {
    if (CarrierLost()) return false;
    if (Milliseconds == 0) return true;
    std::uint32_t Step = Milliseconds < PauseStepMilliseconds ? Milliseconds : PauseStepMilliseconds;
    Delay(Step);
    Milliseconds -= Step;
  }
}

// A pause that ends the call as the watchdog does when the carrier goes.
void DoorPause(std::uint32_t Milliseconds) {
  if (!PauseUnlessHungUp(Milliseconds)) DoorCarrierLost();
}

// One key from the local keyboard or the caller, under the watchdogs.
std::uint8_t DoorGetKey() {
  for (;;) {
    WaitForInput();
    // Tested again: a local key wins when both sides have one.
    if (!KeyPressed()) return ComReadChar();
    std::uint8_t Key = ReadLocalKey();
    if (Key != 0) return Key;
  }
}

// One local key: its character, or 0 for a key without one, which is
// served here when it is a sysop key and dropped otherwise.
std::uint8_t ReadLocalKey() {
  std::uint8_t Key = ReadKey();
  if (Key != 0) return Key;
  switch (LogSysopKey(ReadKey())) {
    case ScanF6:
      Caller.MinutesAllowed = static_cast<std::int16_t>(Caller.MinutesAllowed - MinutesPerSysopKey);
      StatusLine(false);
      break;
    case ScanF7:
      Caller.MinutesAllowed = static_cast<std::int16_t>(Caller.MinutesAllowed + MinutesPerSysopKey);
      StatusLine(false);
      break;
    case ScanF9:
      DosExit(0);
    case ScanHome:
      HelpShown = !HelpShown;
      StatusLine(true);
      break;
    case ScanF10:
      if (!InChat) ChatMode();  // F10 during a chat does nothing
      break;
    case ScanAltD:
      DropToDos();
      break;
    default:
      break;
  }
  return 0;
}

void ResetSupervision() {
  InChat = false;
  HelpShown = false;
  StartTime = TimeOfDay{};
  SavedCursorShape = 0xFFFF;
}
