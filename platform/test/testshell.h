// The sysop's shell on the deterministic platform, for tests only: DosShell
// records what it was asked and what the door looked like at that moment,
// runs the test's stand-in for the sysop's commands, and returns the
// result the test chose.
#pragma once

#include <string>

struct TestShellRecord {
  std::string Program, Directory, Screen;
  int Runs = 0;
  int Column = 0, Row = 0;  // the console's cursor on the whole screen
};

// No runs recorded, result 0, no stand-in.
void TestShellReset();
const TestShellRecord& TestLastShell();
// What DosShell returns (negative: the interpreter cannot be started; the
// stand-in is then not run).
void TestSetShellResult(int Result);
// Runs inside the shell, as the sysop's commands would (0: none).
void TestSetShellAction(void (*Action)());
