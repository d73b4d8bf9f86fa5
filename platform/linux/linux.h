// What the parts of the Linux platform give one another. The door never
// includes this header; the Linux machine's own tests and benchmarks do
// (tests/linux, the screen probe of tests/e2e, bench/serial_bench.cpp).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// screen.cpp: the sysop's screen and keyboard on a terminal, with curses.

// Starts the sysop's screen on a terminal opened for reading and writing.
// False when it is not a terminal or curses cannot start there.
bool ScreenOpen(int Descriptor);
// Shows what changed in the cells, and the cursor, now; passed over while
// the terminal has not taken the last frame (which it is then given as far
// as it takes it, without waiting).
void ScreenDraw();
// True while the terminal has not taken all of the last frame: the
// screen's descriptor becoming writable is news for ScreenDraw.
bool ScreenOutputPending();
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
// Hands the terminal to a child program as it was before the door started
// (its title kept aside), and takes it back, drawing everything again:
// what the child may have left set (the alternate screen, mouse reports,
// bracketed paste, focus reports, its own title) is put back first.
void ScreenSuspend();
void ScreenResume();
// Gives the terminal back for good: its settings as they were, the rows as
// the cells show them (no alternate screen), the cursor where the console's
// cursor stands.
// A terminal that does not take the last frame within a second has what
// it did not take discarded and gets the whole screen; what it still does
// not take within another second is dropped.
void ScreenClose();
// From a fatal signal: the terminal's settings back, nothing else
// (async-signal-safe).
void ScreenEmergencyRestore();
// The terminal hung up: the screen is given up without a word to it.
void ScreenLost();

// ---------------------------------------------------------------------------
// settings.cpp

// MAILLINE=raw: a child program gets the caller's line itself, not a
// terminal on it.
bool ChildGetsRawLine();

// ---------------------------------------------------------------------------
// host.cpp

// A line has news the door may be waiting for (a byte, a carrier change,
// room to send): ends the door's sleep. Callable from any thread.
void HostWake();

// ---------------------------------------------------------------------------
// spawn.cpp: what starting a child program needs, for the mail program and
// the sysop's shell alike.

// In the child, between fork and exec: every descriptor above the standard
// streams closed at the exec, the signals at their defaults with an empty
// mask, then Path (looked up on PATH when it has no "/"); an exec failure's
// errno goes through the pipe Report. Async-signal-safe calls only.
[[noreturn]] void ExecChild(const char* Path, char* const Arguments[], int Report);
// In the parent: true when the child's exec failed (Report carried its
// errno), false when the pipe closed on a successful exec.
bool ExecFailed(int Report);

// ---------------------------------------------------------------------------
// line.cpp: the far ends of the COM ports.

// The caller's line for a child program, decided before it starts:
// Descriptor is what becomes its standard input and output (-1: the
// door's own standard streams are the line already, or there is no
// caller's line), Terminal whether that is a terminal the child is to
// have as its controlling terminal. On a socket line the descriptor is
// the far side of a new pty that the line's reader relays to and from the
// caller; with MAILLINE=raw it is the line itself. False when the pty
// cannot be made.
struct ChildLine {
  int Descriptor = -1;
  bool Terminal = false;
};
bool LinePrepareChild(ChildLine& Line);
// The child has started with its copy of the line: the door lets go of
// what was only the child's (the pty's far side).
void LineChildStarted();
// Hands the line to the child (its terminal modes as the board gave them,
// the reader only relaying or watching for a hang-up) and takes it back
// (the relay drained for at most Milliseconds, the door's modes again).
void LineHandOver(bool ToChild, int Milliseconds = 0);
// Becomes readable when the caller's line has news for a waiting child's
// parent (carrier lost, the relay drained); -1 without a caller's line.
int LineChildNews();
// Takes the news; true when the caller's carrier is gone.
bool LineCarrierGone();
// The end of the program: sends what waits for the caller (each byte
// with the driver's budget of a byte), closes the lines and gives back
// their host settings (a terminal's modes).
void LineFinish();
// Sends what waits for the caller, until it is all handed to the far end,
// the carrier goes, or the far end took nothing for Milliseconds; false
// in the last case.
bool LineFlush(int Milliseconds);
// The board hung up (SIGHUP): the caller's carrier drops. False when no
// caller's line is open. Async-signal-safe, for a signal handler.
bool LineHangUp();
// From a fatal signal: the caller's terminal settings back, nothing else
// (async-signal-safe).
void LineEmergencyRestore();
// Stops a port's far end and closes it: a socket gets the end of the
// stream after what was sent (LineFinish; tests).
void LineClose(int Port);
