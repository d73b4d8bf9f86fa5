// The file display under the fuzzer: the input is a screen file shown by
// DisplayFile, with or without the more prompt, with AnsiGraphics on or
// off, for a local or a remote caller; the answers to the more prompt come
// from the local keyboard or from the caller's line.
//
// Input: byte 0 the flags (bit 0 the more prompt, bit 1 AnsiGraphics,
// bit 2 a remote caller, bit 3 the keys come from the caller's line),
// byte 1 the number of key bytes, which follow; the rest is the file.
//
// Checked: nothing touches memory outside its buffers; the display returns
// or ends the call with exit code 0; the status rows keep their colour and
// the cursor stays in the door's window. For a remote caller without
// AnsiGraphics the bytes on the line are checked against a model of the
// display written from its description: each line of the file (a CR, or
// CR LF, ends it; 0x1A ends the file; 255 bytes kept) and a line end, the
// prompt after every 24 lines, taking "S", "N" or Enter in either case,
// erased with BS blank BS unless the answer is "S". A call that ended must
// have ended at a prompt (with the watchdog's message when one ended it).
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

namespace {

constexpr std::string_view Prompt = "<S>top, <N>onstop, <ENTER> to continue";
constexpr std::uint8_t ScanF9 = 0x43;
constexpr std::uint8_t ScanF10 = 0x44;
constexpr std::uint8_t ScanAltD = 0x20;

std::string FilePath;

// The keys DoorGetKey returns, in order, and whether F9 ends them.
std::string KeysReturned(std::string_view Keys, bool FromLine) {
  std::string Returned;
  for (std::size_t At = 0; At < Keys.size(); ++At) {
    char Key = Keys[At];
    if (FromLine) {
      if (Key != 0x11 && Key != 0x13) Returned.push_back(Key);
    } else if (Key != 0) {
      Returned.push_back(Key);
    } else if (++At < Keys.size() && static_cast<std::uint8_t>(Keys[At]) == ScanF9) {
      break;
    }
  }
  return Returned;
}

struct Expected {
  std::string Sent;
  std::vector<std::size_t> Waits;  // where the prompt waits for a key
  bool KeysRanOut = false;
};

Expected ModelDisplay(std::string_view File, bool More, std::string_view Keys) {
  Expected Model;
  std::size_t Key = 0;
  bool NonStop = false;
  int Count = 0;
  for (const std::string& Line : FuzzScreenLines(File)) {
    Model.Sent += Line + "\r\n";
    if (++Count < 24 || !More || NonStop) continue;
    Count = 0;
    Model.Sent += Prompt;
    Model.Waits.push_back(Model.Sent.size());
    char Answer = 0;
    while (Answer != 'S' && Answer != 'N' && Answer != '\r') {
      if (Key >= Keys.size()) {
        Model.KeysRanOut = true;
        return Model;
      }
      Answer = Keys[Key++];
      if (Answer >= 'a' && Answer <= 'z') Answer = static_cast<char>(Answer - 0x20);
    }
    if (Answer == 'S') break;
    for (std::size_t Index = 0; Index < Prompt.size(); ++Index) Model.Sent += "\b \b";
    NonStop = Answer == 'N';
  }
  return Model;
}

void CheckSent(const Expected& Model, bool Halted) {
  std::string Sent = TestLineSent();
  if (!Halted) {
    if (Model.KeysRanOut || Sent != Model.Sent) FuzzFail("the caller got other bytes", Sent);
    return;
  }
  // A watchdog writes its message to the caller; F9 ends the call without.
  FuzzStripWatchdogEnding(Sent);
  for (std::size_t Wait : Model.Waits)
    if (Sent.size() == Wait && Model.Sent.compare(0, Wait, Sent) == 0) return;
  FuzzFail("the call ended elsewhere than at a prompt", Sent);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FilePath = FuzzDirectory() + "/SCREEN.ANS";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzReader Input(Data, Size);
  std::uint8_t Flags = Input.Byte();
  std::string Keys(Input.Bytes(Input.Byte()));
  std::string_view File = Input.Rest();
  bool More = (Flags & 1) != 0, Ansi = (Flags & 2) != 0, Remote = (Flags & 4) != 0;
  bool FromLine = Remote && (Flags & 8) != 0;

  FuzzResetDoor();
  FuzzWatchRing();
  FuzzWriteFile("SCREEN.ANS", File);
  FuzzStartCall(1, 0, Remote ? 38400 : 0);
  Caller.AnsiGraphics = Ansi;
  if (FromLine) {
    TestLineSend(Keys);
    // An XOFF as the last key holds the display until the carrier drops;
    // every key is in the ring long before.
    TestLineCarrierAt(TestNow() + 20000, false);
  } else {
    // A 0 has its scan code; one left at the end is left out. F10 and
    // Alt+D leave the display for a chat or the shell, which have fuzz
    // targets and tests of their own: they are left out too.
    std::string Pressed;
    for (std::size_t At = 0; At < Keys.size(); ++At) {
      if (Keys[At] != 0) {
        Pressed.push_back(Keys[At]);
      } else if (At + 1 < Keys.size()) {
        auto Scan = static_cast<std::uint8_t>(Keys[++At]);
        if (Scan != ScanF10 && Scan != ScanAltD) Pressed += std::string{'\0', Keys[At]};
      }
    }
    Keys = Pressed;
    TestPushKeys(Keys);
  }
  TestLineTakeSent();

  int Code = 0;
  bool Halted = FuzzRun([&] { DisplayFile(MakeText(FilePath), More); }, Code);
  if (Halted && Code != 0) FuzzFail("the display ended with an exit code other than 0");
  FuzzCheckRing();
  if (!Halted) FuzzCheckScreen();
  if (Remote && !Ansi) CheckSent(ModelDisplay(File, More, KeysReturned(Keys, FromLine)), Halted);
  return 0;
}
