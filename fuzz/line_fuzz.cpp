// The caller's line under the fuzzer: whatever a remote caller sends, and
// when, goes through the scripted modem into the UART model, the door's
// interrupt handler and the receive ring, and is taken by one of the
// door's readers of the line: the terminal probes, DoorGetKey, the menu
// (ChooseOption, which probes for RIP first) or the more prompt of the file
// display. The port is opened as the start-up opens it.
//
// Input: byte 0 the flags (bits 0-1 the reader: 0 the two probes, 1 the
// menu, 2 DoorGetKey up to 64 times, 3 a 60-line file with the more
// prompt; bit 2 AnsiGraphics; bit 3 the terminal answers the ANSI query,
// bit 4 the RIP query, each answer given by [delay in 10 ms][length][bytes]
// after the header; bits 5-7 how many half seconds the door is busy
// elsewhere before it reads, so the ring fills), byte 1 the port (bits
// 0-1) and the interrupt line (bits 2-5, 0 the port's own), byte 2 the
// speed, byte 3 (bits 0-3) the seconds less 1 from the end of the script
// to the hang-up that ends every call. Then events, each led by a byte
// whose top two bits say what it is:
//   00nnnnnn d  bytes:   the caller sends n+1 bytes d ms after the last event
//   01nnnnnn    a pause: (n+1) seconds pass
//   10nnnnnc    carrier: on (c=1) or off (c=0), then 10*n ms pass
//   11nnnnnn    CTS drops for 20*(n+1) ms
//
// Whatever comes, the door must not touch memory outside its buffers, must
// end only with exit code 0 (a watchdog or the carrier) or return, and the
// ring must stay sound at every advance of the clock: both indices below
// 1024, no XON or XOFF in it. The keys DoorGetKey returns are the bytes
// the caller sent without XON and XOFF, in order, from the first on (a
// subsequence once the full ring has dropped bytes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "postoffice/postoffice.h"

namespace {

constexpr std::uint8_t Xon = 0x11, Xoff = 0x13;
constexpr int KeysTaken = 64;

std::string ScreenFile;

enum Reader { ReadProbes = 0, ReadMenu = 1, ReadKeys = 2, ReadMorePrompt = 3 };

struct Script {
  std::string Sent;  // every byte the caller sends, in the order of the wire
  std::uint64_t End = 0;
};

// Reads the events from the input and puts them on the line; times are
// kept in order, so the wire carries the bytes in the order read.
Script ScheduleEvents(FuzzReader& Input) {
  Script Line;
  std::uint64_t Cursor = 0;
  while (!Input.Empty()) {
    std::uint8_t Op = Input.Byte();
    unsigned Count = (Op & 0x3F) + 1u;
    switch (Op >> 6) {
      case 0: {
        Cursor += Input.Byte();
        std::string_view Bytes = Input.Bytes(Count);
        TestLineSendAt(Cursor, Bytes);
        Line.Sent.append(Bytes);
        break;
      }
      case 1: Cursor += Count * 1000ull; break;
      case 2:
        TestLineCarrierAt(Cursor, (Op & 1) != 0);
        Cursor += ((Op >> 1) & 0x1F) * 10ull;
        break;
      default:
        TestLineCtsAt(Cursor, false);
        TestLineCtsAt(Cursor + Count * 20ull, true);
        break;
    }
  }
  Line.End = Cursor;
  return Line;
}

void ScheduleAnswer(FuzzReader& Input, std::string_view Query) {
  std::uint64_t After = Input.Byte() * 10ull;
  std::size_t Length = Input.Byte();
  TestLineAnswer(Query, After, Input.Bytes(Length));
}

// Keys is a subsequence of Sent; from the start of Sent when Exact.
void CheckKeys(const std::string& Keys, const std::string& Sent, bool Exact) {
  std::string Stream;
  for (char Byte : Sent)
    if (Byte != Xon && Byte != Xoff) Stream.push_back(Byte);
  if (Exact) {
    if (Stream.compare(0, Keys.size(), Keys) != 0)
      FuzzFail("keys are not what the caller sent", Keys);
    return;
  }
  std::size_t At = 0;
  for (char Key : Keys) {
    At = Stream.find(Key, At);
    if (At == std::string::npos) FuzzFail("a key the caller never sent", Keys);
    ++At;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string Lines;
  for (int Number = 1; Number <= 60; ++Number) Lines += "Line " + std::to_string(Number) + "\r\n";
  FuzzWriteFile("SCREEN.TXT", Lines);
  ScreenFile = FuzzDirectory() + "/SCREEN.TXT";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzReader Input(Data, Size);
  std::uint8_t Flags = Input.Byte();
  std::uint8_t Wiring = Input.Byte();
  std::int32_t Baud = FuzzSpeed(Input.Byte());
  std::uint64_t HangUpAfter = ((Input.Byte() & 15) + 1ull) * 1000;

  FuzzResetDoor();
  FuzzWatchRing();
  FuzzStartCall((Wiring & 3) + 1, static_cast<std::int16_t>((Wiring >> 2) & 0x0F), Baud);
  Caller.AnsiGraphics = (Flags & 0x04) != 0;
  TextAssign(Config.BbsName, "The Board");
  if (Flags & 0x08) ScheduleAnswer(Input, "\x1b[6n");
  if (Flags & 0x10) ScheduleAnswer(Input, "\x1b[!");
  Script Line = ScheduleEvents(Input);
  // Every call ends: a caller's XOFF holds the door's next byte until the
  // carrier drops.
  TestLineCarrierAt(Line.End + HangUpAfter, false);

  std::string Keys;
  int Code = 0;
  bool Halted = FuzzRun(
      [&] {
        Delay(((Flags >> 5) & 7) * 500u);
        switch (Flags & 3) {
          case ReadProbes:
            DetectAnsi();
            DetectRip();
            break;
          case ReadMenu: ChooseOption(); break;
          case ReadKeys:
            for (int Count = 0; Count < KeysTaken; ++Count)
              Keys.push_back(static_cast<char>(DoorGetKey()));
            break;
          case ReadMorePrompt: DisplayFile(MakeText(ScreenFile), true); break;
        }
      },
      Code);

  FuzzCheckRing();
  if (Halted && Code != 0) FuzzFail("the call ended with an exit code other than 0");
  if (Halted && FuzzWatchdogMessage().empty() && (Flags & 3) != ReadProbes &&
      (Flags & 3) != ReadMenu)
    FuzzFail("the call ended without a watchdog's message");
  if (!Halted) FuzzCheckScreen();
  CheckKeys(Keys, Line.Sent, RingDropped.load() == 0);
  return 0;
}
