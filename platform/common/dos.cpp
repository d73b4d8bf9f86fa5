// The parts of DOS that both machines share: the command line, the
// environment, the exit procedure and the run-time error report.
#include <cstdio>
#include <cstdlib>

#include "platform/common/host.h"
#include "platform/platform.h"

void FindCurrentDrive();
void CloseAllFiles();
void ResetSettings();
void RecordInheritedDescriptors();

namespace {

int Count = 0;
// Borrowed from the caller of PlatformStart and not copied, so the array must outlive every
// ArgText call.
char** Arguments = nullptr;

void (*ExitProcedure)() = nullptr;
bool ExitProcedureRan = false;
int ExitCode = 0;

}  // namespace

void PlatformStart(int ArgumentCount, char** ArgumentTexts) {
  // Leaves out the program name at index 0: three entries give Count 2, and ArgText serves 1 and
  // 2.
  Count = ArgumentCount > 0 ? ArgumentCount - 1 : 0;
  Arguments = ArgumentTexts;
  // Before the platform opens a descriptor of its own.
  RecordInheritedDescriptors();
  FindCurrentDrive();
  HostStart();
}

int ArgCount() { return Count; }

const char* ArgText(int Index) {
  if (Index < 1 || Index > Count || Arguments == nullptr) return "";
  return Arguments[Index];
}

const char* DosGetEnv(const char* Name) { return std::getenv(Name); }

void SetExitProcedure(void (*Procedure)()) { ExitProcedure = Procedure; }

int DosExitCode() { return ExitCode; }

void RunExitProcedureOnce(int Code) {
  if (ExitProcedure == nullptr || ExitProcedureRan) return;
  // Set before the call, so a procedure that itself ends in RunError is not entered a second time.
  ExitProcedureRan = true;
  ExitCode = Code;
  ExitProcedure();
}

[[noreturn]] void RunError(int Code, std::uint16_t Segment, std::uint16_t Offset) {
  RunExitProcedureOnce(Code);
  // At most three digits and a sign of Code are printed, so the report stays far below 64 bytes
  // and Length is its true size.
  char Report[64];
  int Length = std::snprintf(Report, sizeof Report, "Runtime error %03d at %04X:%04X.\r\n",
                             Code % 1000, Segment, Offset);
  ConsoleWriteStandard(Report, static_cast<std::size_t>(Length));
  DosExit(Code);
}

void ResetSharedPlatform() {
  ResetConsoleModel();
  CloseAllFiles();
  ResetSettings();
  ExitProcedure = nullptr;
  ExitProcedureRan = false;
  ExitCode = 0;
  Count = 0;
  Arguments = nullptr;
  // Comes after ResetSettings because it matches the working directory against the drive map.
  FindCurrentDrive();
}
