// What the fuzz targets share: a private directory for the files a target
// writes, a fresh door and platform for every input, and the check that a
// set-up step ended the way the door allows (fields written, or a message
// and exit code 0), never any other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/test/testing.h"

// The target's directory, made on first use and removed at exit; no
// trailing "/".
const std::string& FuzzDirectory();

// Writes Bytes as the file Name in the directory, replacing it.
void FuzzWriteFile(const std::string& Name, const std::uint8_t* Bytes, std::size_t Count);
void FuzzWriteFile(const std::string& Name, std::string_view Bytes);

// The platform and every global record back to their state at program
// start: the unit tests' ResetDoor (tests/support/door_reset.h).
void FuzzResetDoor();

// Runs a set-up step; true when it ended the program (DosExit), with the
// exit code in Code.
bool FuzzRunStep(void (*Step)(), int& Code);

// Stops the run with a report on standard error; libFuzzer keeps the input.
[[noreturn]] void FuzzFail(const char* What, std::string_view Detail = {});

// The set-up step ended as the door allows: returned with nothing on the
// console, or ended with exit code 0 after a failure message (two bells,
// the bullet, a text, a line end).
void FuzzCheckSetupOutcome(bool Halted, int Code, bool QuietReturn = true);

// Every text of the caller record and the configuration is a sound
// ShortText: the byte after its last character is 0.
void FuzzCheckRecords();

// ---------------------------------------------------------------------------
// The call: the caller's line, the keyboard and the screen file targets.

// Takes the fuzz input apart from the front; a read past the end gives 0
// bytes and empty views, so every input is a whole script.
class FuzzReader {
 public:
  FuzzReader(const std::uint8_t* Data, std::size_t Size) : Data(Data), Size(Size) {}
  bool Empty() const { return Position >= Size; }
  std::size_t Left() const { return Empty() ? 0 : Size - Position; }
  std::uint8_t Byte() { return Empty() ? 0 : Data[Position++]; }
  std::string_view Bytes(std::size_t Count);
  std::string_view Rest() { return Bytes(Left()); }

 private:
  const std::uint8_t* Data;
  std::size_t Size;
  std::size_t Position = 0;
};

// Makes the target's directory current for as long as it lives, then
// gives the fuzzer its own current directory back (its paths may be
// relative to it).
class FuzzEnterDirectory {
 public:
  FuzzEnterDirectory();
  ~FuzzEnterDirectory();
  FuzzEnterDirectory(const FuzzEnterDirectory&) = delete;
  FuzzEnterDirectory& operator=(const FuzzEnterDirectory&) = delete;

 private:
  int Saved;
};

// Runs a step of the door: true when it ended the program (DosExit,
// RunError), with the exit code in Code.
template <typename Step>
bool FuzzRun(Step&& Action, int& Code) {
  try {
    Action();
  } catch (const TestHalt& Halt) {
    Code = Halt.Code;
    return true;
  }
  return false;
}

// A call as the start-up leaves it: the exit procedure armed, the caller
// on COM Port (when Baud is not 0) with the UART jumpered to Irq (0: the
// port's own line), the port open at Baud, 8N1, the start time taken, the
// screen cleared, the door's window on rows 1 to 23 and the status lines
// drawn. The caller is "Jane Doe" in "Post Office 1.0".
void FuzzStartCall(int Port, std::int16_t Irq, std::int32_t Baud);

// The connect speeds a target chooses from by a byte of its input, 300 to
// 115200 bit/s.
std::int32_t FuzzSpeed(std::uint8_t Choice);

// The receive ring is sound: both indices below 1024 and, while XON/XOFF
// flow control is on, no XON or XOFF among the bytes waiting. Checked at
// every advance of the clock once FuzzWatchRing has been called (after
// FuzzResetDoor), and whenever a target calls it.
void FuzzWatchRing();
void FuzzCheckRing();

// The two status rows (24 and 25) are all black on light grey, and the
// cursor stands in the door's window (rows 1 to 23).
void FuzzCheckScreen();

// The lines of a screen file as the file display reads them: a CR, or CR
// and LF, ends a line, a lone LF belongs to its line, 0x1A ends the file,
// 255 bytes of a line are kept; an empty file is one empty line.
std::vector<std::string> FuzzScreenLines(std::string_view File);

// The watchdog's ending message that stands at the start of a row of the
// door's window after DoorGetKey ended the call (row 22 with AnsiGraphics,
// below the cursor's row without), or "" when there is none.
std::string FuzzWatchdogMessage();

// Takes a watchdog's ending off the end of what the caller got: a line
// end, the message and a line end, as a plain (not ANSI) caller gets it.
// False when Sent does not end so.
bool FuzzStripWatchdogEnding(std::string& Sent);
