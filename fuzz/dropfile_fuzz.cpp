// One drop-file reader under the fuzzer. The input becomes the drop file in
// the target's directory, under the name in capitals as the boards write
// it (for PCBOARD.SYS: the first 128 bytes, the rest becoming USERS); the
// reader runs on a fresh door. Whatever the bytes, the reader must return
// with the fields written and nothing on the console, or end with a
// failure message and exit code 0; the sanitizers catch any read past a
// buffer on the way.
//
// Built once per reader, with DROP_READER naming it, DROP_FILE the file's
// name on disk, and DROP_USERS set for the reader that needs USERS (1) or
// reads USERS.SYS in its place (2). For DOOR32.SYS the comm handle
// reaches the platform's COM1 setting, which only records it here.
#include <cstddef>
#include <cstdint>

#include "door/setup/setup.h"
#include "fuzz/fuzz_support.h"

#ifndef DROP_USERS
#define DROP_USERS 0
#endif

namespace {

constexpr std::size_t PcboardRecordBytes = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzResetDoor();
  if (DROP_USERS) {
    std::size_t First = Size < PcboardRecordBytes ? Size : PcboardRecordBytes;
    FuzzWriteFile(DROP_FILE, Data, First);
    FuzzWriteFile(DROP_USERS == 2 ? "USERS.SYS" : "USERS", Data + First, Size - First);
  } else {
    FuzzWriteFile(DROP_FILE, Data, Size);
  }
  TextAssign(Config.DropFilePath, FuzzDirectory() + "/");
  int Code = 0;
  bool Halted = FuzzRunStep(DROP_READER, Code);
  FuzzCheckSetupOutcome(Halted, Code);
  FuzzCheckRecords();
  return 0;
}
