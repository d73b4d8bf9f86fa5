// Call supervision: the call clock, key input with its watchdogs and the
// sysop keys, the status lines, chat mode, the sysop's shell and the
// screen blocks they use.
#pragma once

#include <cstdint>

#include "door/shorttext.h"

// ---------------------------------------------------------------------------
// The door's layout on the local screen, in rows of the whole screen.

inline constexpr int DoorWindowBottom = 23;  // the door's window: rows 1 to 23
inline constexpr int DoorStatusTop = 24;     // the status lines: rows 24 and 25
inline constexpr int RepaintLastRowColumns = 78;  // the repaint leaves out 79 and 80 of row 23

// The split-screen chat: the sysop's pane above the title bar, the
// caller's below. A side that reaches its limit row scrolls its pane and
// goes on at its continue row; the scroll keeps the pane's last rows.
inline constexpr int ChatSysopTop = 1;
inline constexpr int ChatSysopLimit = 11;
inline constexpr int ChatSysopContinue = 5;
inline constexpr int ChatBarRow = 11;
inline constexpr int ChatCallerTop = 12;
inline constexpr int ChatCallerLimit = 22;
inline constexpr int ChatCallerContinue = 16;
inline constexpr int ChatPaneRows = 10;
inline constexpr int ChatKeptRows = 4;
inline constexpr int ChatLastColumn = 79;  // a chat row holds at most 79 characters
inline constexpr std::int16_t ChatSysopColour = 15;
inline constexpr std::int16_t ChatCallerColour = 11;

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
// Ends the call with the carrier-loss message, as the key wait does.
[[noreturn]] void DoorCarrierLost();

// Back to the state at program start (tests).
void ResetSupervision();

// ---------------------------------------------------------------------------
// screenblocks.cpp: copies of rectangles of the local screen's cells.

// A block of w columns and h rows takes w x h x 2 bytes.
inline constexpr int ScreenBlockRowBytes = 160;
inline constexpr int ScreenBlockBytes = 4000;

void SaveScreenBlock(std::int16_t Left, std::int16_t Top, std::int16_t Right, std::int16_t Bottom,
                     std::uint8_t* Buffer);
void RestoreScreenBlock(std::int16_t Left, std::int16_t Top, std::int16_t Right,
                        std::int16_t Bottom, const std::uint8_t* Buffer);
void RepaintCallerScreen(const std::uint8_t* Screen);

// ---------------------------------------------------------------------------
// chat.cpp: chat mode, split-screen and line by line.

extern std::uint8_t ChatScreenSave[ScreenBlockBytes];
extern std::uint8_t ChatRowBuffer[ChatKeptRows * ScreenBlockRowBytes];

void ChatMode();
void ScrollChatPane(std::int16_t Colour);
void WrapChatWord(ShortText& Line, ShortText& Carry, std::uint8_t Key);
void ChatPutChar(std::uint8_t Character);

// ---------------------------------------------------------------------------
// dos_shell.cpp: the sysop's drop to the command interpreter.

extern std::uint8_t ShellScreenSave[ScreenBlockBytes];

void DropToDos();
