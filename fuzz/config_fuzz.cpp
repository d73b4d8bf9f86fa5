// The configuration file and the command line under the fuzzer: the input
// up to its first NUL is the file that argument 1 names, and each NUL-ended
// run after it one more argument (at most three: a DOS argument or a
// setting); ReadDoorConfig runs on a fresh door. Drive D: is
// mapped to the target's directory, which holds one board's file of every
// drop-file format, so a configuration naming "D:\" reaches the readers.
// ReadDoorConfig must return (a reader filled the record) or end with a
// failure message and exit code 0.
//
// Inputs that name the CONSOLE or the LOG setting are refused: their values
// are a device and a file that the door opens, and a fuzzer must not open
// devices or create files on the host.
// So are those whose argument 2 is "/L": the local logon reads keys.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "door/setup/setup.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "platform/test/testing.h"

namespace {

const char* const DropFiles[] = {"DOOR.SYS",    "DORINFO1.DEF", "CALLINFO.BBS", "SFDOORS.DAT",
                                 "PCBOARD.SYS", "USERS",        "CHAIN.TXT",    "ZELMOR.SYS",
                                 "DOOR32.SYS"};

void PlaceDropFiles() {
  for (const char* Name : DropFiles) {
    std::ifstream In(std::string(POSTOFFICE_SOURCE_DIR) + "/tests/data/dropfiles/" + Name,
                     std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    FuzzWriteFile(Name, Bytes.str());
  }
}

bool Names(std::string_view Word, const std::uint8_t* Data, std::size_t Size) {
  auto Same = [](std::uint8_t Byte, char Letter) { return std::tolower(Byte) == Letter; };
  return std::search(Data, Data + Size, Word.begin(), Word.end(), Same) != Data + Size;
}

std::string ConfigPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PlaceDropFiles();
  ConfigPath = FuzzDirectory() + "/door.cfg";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Names("console", Data, Size) || Names("log", Data, Size)) return -1;
  FuzzResetDoor();
  const std::uint8_t* End = std::find(Data, Data + Size, 0);
  FuzzWriteFile("door.cfg", Data, static_cast<std::size_t>(End - Data));
  std::string Arguments[3];
  int Count = 0;
  for (const std::uint8_t* At = End; At < Data + Size && Count < 3; ++Count) {
    const std::uint8_t* Next = std::find(At + 1, Data + Size, 0);
    Arguments[Count].assign(At + 1, Next);
    At = Next;
  }
  // "/L" is the local logon, which waits for the sysop's keys.
  if (Count > 0 && Arguments[0].size() == 2 && Arguments[0][0] == '/' &&
      std::tolower(static_cast<unsigned char>(Arguments[0][1])) == 'l')
    return -1;
  switch (Count) {
    case 0: TestSetArgs({ConfigPath.c_str()}); break;
    case 1: TestSetArgs({ConfigPath.c_str(), Arguments[0].c_str()}); break;
    case 2: TestSetArgs({ConfigPath.c_str(), Arguments[0].c_str(), Arguments[1].c_str()}); break;
    default:
      TestSetArgs({ConfigPath.c_str(), Arguments[0].c_str(), Arguments[1].c_str(),
                   Arguments[2].c_str()});
      break;
  }
  PlatformSetting("D:", FuzzDirectory().c_str());
  int Code = 0;
  bool Halted = FuzzRunStep(ReadDoorConfig, Code);
  // A reader that returned may be followed by the locked-speed line.
  FuzzCheckSetupOutcome(Halted, Code, false);
  if (!Halted && !TestStandardText().empty() &&
      TestStandardText().rfind("\xFE Serial port locked at: ", 0) != 0)
    FuzzFail("unexpected output", TestStandardText());
  FuzzCheckRecords();
  return 0;
}
