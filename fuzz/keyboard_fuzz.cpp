// The local keyboard under the fuzzer: the sysop's key bytes, 0 and a scan
// code for a key without a character, reach DoorGetKey and ReadLocalKey
// with their sysop keys (F6, F7, F9, Home, Alt+D; F10 opens a chat that
// takes keys of its own, and has a target of its own, fuzz_chat) and, for a local
// logon, the name input of LocalLogon through the whole start-up with
// "/L" on the command line. The keys come at scripted times, so the idle
// and time-limit watchdogs take part.
//
// Input: byte 0 the flags (bit 0 a local logon first, bit 1 "/l" in
// lower case), bytes 1 and 2 MinutesAllowed (low byte first; without the
// logon). Then events, each led by a byte whose top two bits say what it
// is:
//   00nnnnnn d  keys:     n+1 key bytes come d*10 ms after the last event
//   01nnnnnn    a pause:  (n+1) seconds pass
//   1ssskkkk    a key without a character: scan code kkkk of the table
//               below, 10*s ms after the last event
// A 0 always comes with the byte after it, as the keyboard gives them;
// a 0 at the very end has none and is left out.
//
// Checked: the logon, when it returns, leaves a name of 1 to 126 bytes,
// the one typed by the line input's rules, and its first word as the first
// name; DoorGetKey returns exactly the keys with a character, in order;
// MinutesAllowed changes only by 5 for each F7 and -5 for each F6 read;
// the door ends only with exit code 0, after F9 or with a watchdog's
// message, and the status rows keep their colour.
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

namespace {

constexpr std::uint8_t ScanF6 = 0x40, ScanF7 = 0x41, ScanF9 = 0x43;
constexpr std::uint8_t Scans[16] = {0x40, 0x41, 0x43, 0x47, 0x20, 0x3C, 0x42, 0x48,
                                    0x3B, 0x50, 0x4B, 0x4D, 0x40, 0x41, 0x47, 0x00};
constexpr std::size_t MostKeys = 1024;
constexpr int MostGetKeys = 2048;

struct TimedKey {
  std::uint64_t At;
  char Byte;
};

std::vector<TimedKey> ReadEvents(FuzzReader& Input) {
  std::vector<TimedKey> Keys;
  std::uint64_t Cursor = 0;
  while (!Input.Empty() && Keys.size() < MostKeys) {
    std::uint8_t Op = Input.Byte();
    if (Op & 0x80) {
      Cursor += ((Op >> 4) & 7) * 10ull;
      Keys.push_back({Cursor, 0});
      Keys.push_back({Cursor, static_cast<char>(Scans[Op & 0x0F])});
    } else if (Op & 0x40) {
      Cursor += ((Op & 0x3F) + 1ull) * 1000;
    } else {
      Cursor += Input.Byte() * 10ull;
      for (char Byte : Input.Bytes((Op & 0x3F) + 1u)) Keys.push_back({Cursor, Byte});
    }
  }
  // The scan code arrives with its 0.
  for (std::size_t Index = 0; Index + 1 < Keys.size(); ++Index)
    if (Keys[Index].Byte == 0) {
      Keys[Index + 1].At = Keys[Index].At;
      ++Index;
    }
  if (!Keys.empty() && Keys.back().Byte == 0) {
    std::size_t Index = 0;
    while (Index + 1 < Keys.size()) Index += Keys[Index].Byte == 0 ? 2 : 1;
    if (Index + 1 == Keys.size()) Keys.pop_back();
  }
  return Keys;
}

// The line input's rules: Enter ends, Backspace takes the last byte back,
// a key without a character is passed over, at most 126 bytes are kept.
// The logon asks again while the name is empty. Returns the name and
// the keys it leaves, or false when the keys end first.
bool ModelLogon(std::string_view Keys, std::string& Name, std::size_t& Used) {
  std::size_t At = 0;
  for (;;) {
    Name.clear();
    for (;;) {
      if (At >= Keys.size()) return false;
      char Key = Keys[At++];
      if (Key == '\r') break;
      if (Key == 0) {
        if (At >= Keys.size()) return false;
        ++At;
      } else if (Key == '\b') {
        if (!Name.empty()) Name.pop_back();
      } else if (Name.size() < 126) {
        Name.push_back(Key);
      }
    }
    if (!Name.empty()) break;
  }
  Used = At;
  return true;
}

struct KeyModel {
  std::string Returned;
  std::int16_t Minutes = 0;
  bool EndedByF9 = false;
};

// What DoorGetKey makes of the keys read: characters returned, F6 and F7
// moving the minutes, F9 ending the call.
KeyModel ModelKeys(std::string_view Keys, std::int16_t Minutes) {
  KeyModel Model;
  Model.Minutes = Minutes;
  for (std::size_t At = 0; At < Keys.size(); ++At) {
    if (Keys[At] != 0) {
      Model.Returned.push_back(Keys[At]);
      continue;
    }
    if (++At >= Keys.size()) break;
    auto Scan = static_cast<std::uint8_t>(Keys[At]);
    if (Scan == ScanF6) Model.Minutes = static_cast<std::int16_t>(Model.Minutes - 5);
    if (Scan == ScanF7) Model.Minutes = static_cast<std::int16_t>(Model.Minutes + 5);
    if (Scan == ScanF9) {
      Model.EndedByF9 = true;
      if (At + 1 != Keys.size()) FuzzFail("keys were read after F9");
    }
  }
  return Model;
}

std::string ConfigPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzWriteFile("door.cfg", "GAP\r\nC:\\\r\nThe Board\r\nSysop\r\n0\r\n");
  ConfigPath = FuzzDirectory() + "/door.cfg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzReader Input(Data, Size);
  std::uint8_t Flags = Input.Byte();
  std::uint8_t Low = Input.Byte();
  auto Minutes = static_cast<std::int16_t>(Low | (Input.Byte() << 8));
  std::vector<TimedKey> Script = ReadEvents(Input);
  std::string AllKeys;
  for (const TimedKey& Key : Script) AllKeys.push_back(Key.Byte);

  FuzzResetDoor();
  TestSetTime(10, 0, 0);
  for (const TimedKey& Key : Script)
    TestPushKeysAt(TestNow() + Key.At, std::string_view(&Key.Byte, 1));

  bool Logon = (Flags & 1) != 0;
  std::size_t LogonKeys = 0;
  int Code = 0;
  if (Logon) {
    TestSetArgs({ConfigPath.c_str(), (Flags & 2) ? "/l" : "/L"});
    bool Halted = FuzzRun(DoorStartUp, Code);
    std::string Name;
    bool Typed = ModelLogon(AllKeys, Name, LogonKeys);
    if (Halted) {
      // The scripted keyboard ran out during the name input.
      if (Code != -1 || Typed || TestKeysLeft() != 0) FuzzFail("the logon ended the program");
      return 0;
    }
    if (!Typed) FuzzFail("the logon returned without Enter");
    if (Caller.UserName.Length < 1 || Caller.UserName.Length > 126)
      FuzzFail("the logon left a name of a wrong length", TextView(Caller.UserName));
    if (TextView(Caller.UserName) != Name)
      FuzzFail("the name is not the one typed", TextView(Caller.UserName));
    if (TextView(Caller.FirstName) != Name.substr(0, Name.find(' ')))
      FuzzFail("the first name is not the name's first word", TextView(Caller.FirstName));
    if (AllKeys.size() - LogonKeys != TestKeysLeft())
      FuzzFail("the logon read other keys than its own");
    if (Caller.MinutesAllowed != 60) FuzzFail("the logon moved MinutesAllowed");
    FuzzCheckScreen();
  } else {
    FuzzStartCall(0, 0, 0);
    Caller.MinutesAllowed = Minutes;
  }
  std::int16_t Before = Caller.MinutesAllowed;

  std::string Returned;
  bool Halted = FuzzRun(
      [&] {
        for (int Count = 0; Count < MostGetKeys && TestKeysLeft() > 0; ++Count)
          Returned.push_back(static_cast<char>(DoorGetKey()));
      },
      Code);
  std::string_view Read = std::string_view(AllKeys).substr(LogonKeys);
  Read = Read.substr(0, Read.size() - TestKeysLeft());
  KeyModel Model = ModelKeys(Read, Before);
  if (Returned != Model.Returned) FuzzFail("DoorGetKey returned other keys", Returned);
  if (Caller.MinutesAllowed != Model.Minutes)
    FuzzFail("MinutesAllowed moved by other than F6 and F7");
  if (Halted) {
    if (Code != 0) FuzzFail("the call ended with an exit code other than 0");
    if (!Model.EndedByF9 && FuzzWatchdogMessage().empty())
      FuzzFail("the call ended without F9 or a watchdog's message");
  } else {
    if (Model.EndedByF9) FuzzFail("F9 did not end the call");
    FuzzCheckScreen();
  }
  return 0;
}
