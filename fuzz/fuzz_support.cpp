// Shared parts of the fuzz targets (see fuzz_support.h).
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/test/testing.h"

namespace {

std::string Directory;

void RemoveDirectory() {
  std::error_code Ignored;
  if (!Directory.empty()) std::filesystem::remove_all(Directory, Ignored);
}

bool SoundText(const ShortText& Text) { return Text.Text[Text.Length] == 0; }

}  // namespace

const std::string& FuzzDirectory() {
  if (Directory.empty()) {
    char Template[] = "/tmp/postoffice-fuzz-XXXXXX";
    if (mkdtemp(Template) == nullptr) FuzzFail("mkdtemp failed");
    Directory = Template;
    std::atexit(RemoveDirectory);
  }
  return Directory;
}

void FuzzWriteFile(const std::string& Name, const std::uint8_t* Bytes, std::size_t Count) {
  std::string Path = FuzzDirectory() + "/" + Name;
  int Descriptor = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Descriptor < 0) FuzzFail("cannot write", Path);
  while (Count > 0) {
    ssize_t Written = write(Descriptor, Bytes, Count);
    if (Written <= 0) FuzzFail("cannot write", Path);
    Bytes += Written;
    Count -= static_cast<std::size_t>(Written);
  }
  close(Descriptor);
}

void FuzzWriteFile(const std::string& Name, std::string_view Bytes) {
  FuzzWriteFile(Name, reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size());
}

void FuzzResetDoor() {
  TestReset();
  ResetSetupRecords();
  ResetAnsi();
  ResetSupervision();
}

bool FuzzRunStep(void (*Step)(), int& Code) {
  try {
    Step();
  } catch (const TestHalt& Halt) {
    Code = Halt.Code;
    return true;
  }
  return false;
}

[[noreturn]] void FuzzFail(const char* What, std::string_view Detail) {
  std::fprintf(stderr, "fuzz check failed: %s", What);
  if (!Detail.empty()) {
    std::fprintf(stderr, ": \"");
    for (unsigned char Byte : Detail)
      std::fprintf(stderr, Byte >= 0x20 && Byte < 0x7F ? "%c" : "\\x%02X", Byte);
    std::fprintf(stderr, "\"");
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

void FuzzCheckSetupOutcome(bool Halted, int Code, bool QuietReturn) {
  const std::string& Output = TestStandardText();
  if (!Halted) {
    if (QuietReturn && !Output.empty()) FuzzFail("returned with output", Output);
    return;
  }
  if (Code != 0) FuzzFail("exit code is not 0", Output);
  std::string_view Text = Output;
  if (Text.size() < 6 || Text.substr(0, 4) != "\a\a\xFE " || Text.substr(Text.size() - 2) != "\r\n")
    FuzzFail("ended without a failure message", Output);
}

void FuzzCheckRecords() {
  const ShortText* Texts[] = {&Caller.UserName,    &Caller.FirstName, &Caller.DoorName,
                              &Caller.UserLocation, &Caller.UserPhone, &Caller.UserAlias,
                              &Config.BbsName,      &Config.DropFilePath, &Config.BbsType};
  for (const ShortText* Text : Texts)
    if (!SoundText(*Text)) FuzzFail("text without its closing 0 byte");
}
