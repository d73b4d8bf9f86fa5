// Chat mode under the fuzzer: whatever the caller sends during a chat, and
// whatever the sysop types, in either form of the chat, goes through the
// door's readers of both sides: DoorGetKey in the split-screen chat,
// ReadLocalKey and ComReadChar in the line-by-line one, with the sysop
// keys (Alt+D on the recording shell, F6, F7, Home, F10 in a chat) among
// them. The sysop presses F10 at once; every script ends with the
// sysop's ESC and F9.
//
// Input: byte 0 the flags (bit 0 AnsiGraphics, bit 1 the terminal answers
// the ANSI probe, bit 2 a local logon), byte 1 the speed. Then events,
// each led by a byte whose top bits say what it is:
//   0nnnnnnn d  the caller sends n+1 bytes, d*10 ms after the last event
//   10nnnnnn d  the sysop types n+1 key bytes, d*10 ms after the last event
//   11sssiii    a sysop key without a character (table below), 10*s ms on
//
// Checked: the door ends with exit code 0 only (F9, or the carrier), and
// once every chat is over (and no watchdog wrote its message) the door's
// window shows what it showed before F10. (The exit procedure clears the
// status rows, so their colour is not looked at.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "platform/test/testshell.h"

namespace {

constexpr std::uint8_t Scans[8] = {0x40, 0x41, 0x47, 0x20, 0x44, 0x42, 0x48, 0x3B};
constexpr int MostGetKeys = 4096;

std::string WindowText() {
  std::string Text;
  for (int Row = 1; Row <= 22; ++Row) Text += TestScreenRow(Row);
  return Text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzReader Input(Data, Size);
  std::uint8_t Flags = Input.Byte();
  std::int32_t Speed = FuzzSpeed(Input.Byte());
  bool Local = (Flags & 4) != 0;

  FuzzResetDoor();
  TestShellReset();
  TestSetTime(10, 0, 0);
  FuzzStartCall(Local ? 0 : 1, 0, Local ? 0 : Speed);
  Caller.AnsiGraphics = (Flags & 1) != 0;
  if (!Local && (Flags & 2)) TestLineAnswer("\b \b\b \b\b \b\b \b", 30, "\x1b[1;1R");
  std::string Before = WindowText();

  std::uint64_t Start = TestNow(), At = Start;
  TestPushKeysAt(At, std::string_view("\0\x44", 2));
  while (!Input.Empty()) {
    std::uint8_t Op = Input.Byte();
    if ((Op & 0x80) == 0) {
      At += Input.Byte() * 10ull;
      std::string_view Bytes = Input.Bytes((Op & 0x7F) + 1u);
      if (!Local) TestLineSendAt(At, Bytes);
    } else if ((Op & 0x40) == 0) {
      At += Input.Byte() * 10ull;
      TestPushKeysAt(At, Input.Bytes((Op & 0x3F) + 1u));
    } else {
      At += ((Op >> 3) & 7) * 10ull;
      char Key[2] = {0, static_cast<char>(Scans[Op & 7])};
      TestPushKeysAt(At, std::string_view(Key, 2));
    }
  }
  TestPushKeysAt(At + 100, "\x1b");
  TestPushKeysAt(At + 200, std::string_view("\0\x43", 2));

  int Code = 0;
  bool Halted = FuzzRun(
      [&] {
        for (int Count = 0; Count < MostGetKeys && TestKeysLeft() > 0; ++Count) DoorGetKey();
      },
      Code);
  if (!Halted) FuzzFail("F9 did not end the door");
  if (Code != 0) FuzzFail("the door ended with an exit code other than 0");
  if (!InChat && FuzzWatchdogMessage().empty() && WindowText() != Before)
    FuzzFail("the chat did not give the screen back", WindowText());
  return 0;
}
