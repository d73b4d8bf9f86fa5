// What the parts of the Linux platform give one another. Nothing outside
// platform/linux includes this header.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// screen.cpp: the sysop's screen and keyboard on a terminal, with curses.

// Starts the sysop's screen on a terminal opened for reading and writing.
// False when it is not a terminal or curses cannot start there.
bool ScreenOpen(int Descriptor);
// Shows what changed in the cells, and the cursor, now.
void ScreenDraw();
// Takes what the terminal has sent, without waiting; true when a key byte
// is queued.
bool ScreenKeyReady();
// The next queued key byte (a key without a character is 0 and then its
// PC scan code, in two calls).
std::uint8_t ScreenTakeKey();
// True when no key is queued and the last look found the terminal empty,
// curses' own buffer included: until the terminal's descriptor is readable
// again, ScreenKeyReady would find nothing (no screen: true).
bool ScreenInputDrained();
// The descriptor to wait on for keys, or -1 when there is no screen.
int ScreenDescriptor();
void ScreenBell();
// Hands the terminal to a child program as it was before the door started,
// and takes it back, drawing everything again.
void ScreenSuspend();
void ScreenResume();
// Gives the terminal back for good: its settings as they were, the rows as
// the cells show them (no alternate screen), the cursor where the console's
// cursor stands.
void ScreenClose();
// From a fatal signal: the terminal's settings back, nothing else
// (async-signal-safe).
void ScreenEmergencyRestore();
// The terminal hung up: the screen is given up without a word to it.
void ScreenLost();

// ---------------------------------------------------------------------------
// host.cpp

// A line has news the door may be waiting for (a byte, a carrier change,
// room to send): ends the door's sleep. Callable from any thread.
void HostWake();

// ---------------------------------------------------------------------------
// line.cpp: the far ends of the COM ports.

// The caller's line as a stream for a child program's standard input and
// output, or -1 when the line is no stream.
int LineChildDescriptor();
// Stops reading the caller's line while a child program has it, and starts
// again afterwards.
void LineHandOver(bool ToChild);
// Gives back the line's host settings (a terminal's modes) at the end.
void LineFinish();
// Sends what waits for the caller, for at most Milliseconds; false when
// bytes are still waiting then.
bool LineFlush(int Milliseconds);
// The board hung up (SIGHUP): the caller's carrier drops. False when no
// caller's line is open. Async-signal-safe, for a signal handler.
bool LineHangUp();
// From a fatal signal: the caller's terminal settings back, nothing else
// (async-signal-safe).
void LineEmergencyRestore();
// Stops a port's far end and closes it (tests).
void LineClose(int Port);
