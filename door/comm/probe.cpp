// Terminal probes: a timed wait for one byte from the caller, and the ANSI
// and RIP queries built on it.
//
// Each probe throws away what the caller typed before, sends its query
// (with erasers for a terminal that echoes it as text), waits 3 seconds, 6
// below 2400 bit/s, for the first byte of an answer, and swallows the rest
// of the answer until a second passes without a byte. Waits count changes
// of the BIOS tick counter, 18 to the second. A caller who hangs up during
// a wait ends the program with exit code 0.
//
// Deliberate differences from the PC:
//  - throwing away old input and swallowing an answer each stop after a
//    ring's worth of bytes (1023), so a caller who floods the line cannot
//    hold the door in either loop for as long as the flood lasts;
//  - a pass of the wait that finds nothing ends with IdleHalt, which
//    sleeps until a byte, a carrier change or the next tick.
#include <string_view>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

inline constexpr int TicksPerSecond = 18;
inline constexpr std::uint8_t ProbeEscape = 27;
inline constexpr std::uint8_t ProbeRipAnswer = 'R';
// The most bytes the ring can hold: more than this was not typed before
// the probe, nor is it an answer.
inline constexpr int ProbeMostBytes = 1023;

// ESC[6n asks for the cursor position; ESC[! asks a RIP terminal for its
// version. To an ECMA-48 terminal (an xterm-like one) "!" is only an
// intermediate byte, so the RIP query ends in "~", a final byte that
// closes the sequence there and means nothing; a terminal that ends the
// sequence at "!" shows the "~" as text, and one eraser more wipes it. The
// BS, blank, BS groups wipe the query where it shows as text.
inline constexpr std::string_view AnsiQuery = "\x1b[6n\b \b\b \b\b \b\b \b";
inline constexpr std::string_view RipQuery = "\x1b[!~\b \b\b \b\b \b\b \b";

// Sends a query and tells whether the answer begins with Expected; the
// rest of a matching answer is read and thrown away.
bool Probe(std::string_view Query, std::uint8_t Expected) {
  for (int Dropped = 0; Dropped < ProbeMostBytes && CarrierDetected() && ComCharWaiting(); ++Dropped)
    ComReadChar();
  DoorWrite(Query);
  std::int16_t First = WaitRemoteChar(Caller.BaudRate < 2400 ? 6 : 3);
  if (First != Expected) return false;
  for (int Swallowed = 0; Swallowed < ProbeMostBytes && CarrierDetected(); ++Swallowed)
    if (WaitRemoteChar(1) == -1) break;
  return true;
}

}  // namespace

// Waits up to Seconds for a byte from the caller: the byte, or -1 when the
// time runs out. A lost carrier ends the program.
std::int16_t WaitRemoteChar(std::int16_t Seconds) {
  std::uint16_t Last = BiosTicks();
  auto Budget = static_cast<std::int16_t>(Seconds * TicksPerSecond);
  for (;;) {
    if (!CarrierDetected()) DosExit(0);
    if (ComCharWaiting()) return ComReadChar();
    std::uint16_t Now = BiosTicks();
    if (Now != Last) {
      Last = Now;
      Budget = static_cast<std::int16_t>(Budget - 1);
      if (Budget <= 0) return -1;
      continue;
    }
    IdleHalt();
  }
}

// True when the caller's terminal answers the ANSI query, or the logon is
// local.
bool DetectAnsi() {
  if (Caller.BaudRate == 0) return true;
  return Probe(AnsiQuery, ProbeEscape);
}

// True when the caller's terminal answers the RIP query; false locally.
bool DetectRip() {
  if (Caller.BaudRate == 0) return false;
  return Probe(RipQuery, ProbeRipAnswer);
}
