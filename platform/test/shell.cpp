// The recording shell of the deterministic platform (testshell.h).
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testshell.h"

namespace {

TestShellRecord LastShell;
int ShellResult = 0;
void (*ShellAction)() = nullptr;

}  // namespace

void TestShellReset() {
  LastShell = TestShellRecord{};
  ShellResult = 0;
  ShellAction = nullptr;
}

const TestShellRecord& TestLastShell() { return LastShell; }
void TestSetShellResult(int Result) { ShellResult = Result; }
void TestSetShellAction(void (*Action)()) { ShellAction = Action; }

int DosShell(const char* Program) {
  // The record is filled in before the result is looked at, so a run that a negative ShellResult
  // turns into a failed start still counts in Runs and leaves its directory, screen and cursor
  // behind.
  LastShell.Program = Program;
  char Here[4096];
  LastShell.Directory = getcwd(Here, sizeof Here) != nullptr ? Here : "";
  LastShell.Screen = TestScreenText();
  ConsoleCursorOnScreen(LastShell.Column, LastShell.Row);
  ++LastShell.Runs;
  if (ShellResult < 0) return ShellResult;
  // Runs after the snapshot, so what it draws is missing from LastShell.Screen.
  if (ShellAction != nullptr) ShellAction();
  return ShellResult;
}
