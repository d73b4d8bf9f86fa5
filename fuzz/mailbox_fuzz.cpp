// The mailbox list under the fuzzer: the input is the list file and the
// caller's name, and FindMailbox looks the name up, then, with a mailbox,
// serves the menu, the launch and the way back.
//
// Input: byte 0 the flags (bit 0 AnsiGraphics, bit 1 the answer "1" (the
// mail system runs) rather than "2", bit 2 the mail system cannot be
// started, bit 3 the mail command names its directory on drive D:,
// bit 4 the list is named in capitals, bit 5 the list is missing), byte 1
// the length of the name, which follows; the rest is the list.
//
// Checked: nothing touches memory outside its buffers; FindMailbox returns
// or ends the program with exit code 1 (only when the list is missing) or
// a run-time error; it finds a mailbox exactly when a line of the list,
// read by the text-file rules (CR, CR LF or a lone LF ends a line, 0x1A
// ends the file, 255 bytes kept), is the name; and the current directory
// is the door's own again afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "postoffice/postoffice.h"

namespace {

// A line of the list is the name.
bool ListHolds(std::string_view List, std::string_view Name) {
  List = List.substr(0, List.find('\x1A'));
  std::size_t At = 0;
  while (At < List.size()) {
    std::string Line;
    while (At < List.size() && List[At] != '\r' && List[At] != '\n') {
      if (Line.size() < 255) Line.push_back(List[At]);
      ++At;
    }
    if (At < List.size()) {
      if (List[At] == '\r' && At + 1 < List.size() && List[At + 1] == '\n') ++At;
      ++At;
    }
    if (Line == Name) return true;
  }
  return false;
}

std::string Home;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Home = FuzzDirectory();
  if (mkdir((Home + "/MAIL").c_str(), 0700) != 0) FuzzFail("cannot make the mail directory");
  // The interpreter is never started: the spawn service only records.
  setenv("COMSPEC", "C:\\COMMAND.COM", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzReader Input(Data, Size);
  std::uint8_t Flags = Input.Byte();
  std::string Name(Input.Bytes(Input.Byte()));
  std::string_view List = Input.Rest();
  bool Missing = (Flags & 32) != 0;

  FuzzResetDoor();
  FuzzEnterDirectory Directory;
  PlatformSetting("D:", Home.c_str());
  FuzzWriteFile("mailbox.lst", List);
  FuzzStartCall(0, 0, 0);
  Caller.AnsiGraphics = (Flags & 1) != 0;
  TextAssign(Caller.UserName, Name);
  TextAssign(Config.BbsName, "The Board");
  TextAssign(PostOffice.MailboxListFile, Missing        ? "nolist.lst"
                                         : (Flags & 16) ? "MAILBOX.LST"
                                                        : "mailbox.lst");
  TextAssign(PostOffice.MailCommand, (Flags & 8) ? "D:\\MAIL\\RUN.BAT 1" : "RUN.BAT 1");
  TestSetSpawnResult((Flags & 4) ? -1 : 0);
  // The menu's answer and, when the launch fails, the Enter it waits for:
  // read only when a mailbox is found.
  TestPushKeys((Flags & 2) ? "1" : "2");
  if (Flags & 4) TestPushKeys("\r");
  std::size_t Keys = TestKeysLeft();

  int Code = 0;
  bool Halted = FuzzRun(FindMailbox, Code);
  bool Found = TestKeysLeft() < Keys;
  if (Halted) {
    bool RunTimeError = TestStandardText().find("Runtime error ") != std::string::npos;
    if (Code == 1 ? !Missing : !RunTimeError)
      FuzzFail("the lookup ended the program", TestStandardText());
    return 0;
  }
  if (Missing) FuzzFail("a missing list was looked through");
  // The name as the door holds it: at most 255 bytes.
  if (Found != ListHolds(List, TextView(Caller.UserName)))
    FuzzFail(Found ? "found a name the list does not hold" : "missed a name the list holds",
             TextView(Caller.UserName));
  if (Found && (Flags & 2) && TestLastSpawn().Runs != 1) FuzzFail("the mail system did not run");
  char Here[4096];
  if (getcwd(Here, sizeof Here) == nullptr || Home != Here)
    FuzzFail("the directory was not given back", Here);
  return 0;
}
