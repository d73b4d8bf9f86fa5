// Controls of the deterministic platform, for tests only.
//
// The clock is a number of milliseconds that only the test and the door's
// own waits move: Delay advances it, and a key poll that finds nothing
// after another that found nothing advances it by up to 10 ms, to the next
// scripted event at the most (the Linux platform sleeps there). Keys are
// scripted with the time at which they arrive. DosExit does not end the
// process: it runs the exit procedure and throws TestHalt.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

struct TestHalt {
  int Code;
};

// Back to the state at program start: cells, window, attribute, clock
// 00:00:00.00, no keys, no arguments, no exit procedure, no settings.
void TestReset();

// The command line after the program's name.
void TestSetArgs(std::initializer_list<const char*> Args);

// The clock.
void TestSetTime(int Hour, int Minute, int Second, int Hundredths = 0);
void TestAdvance(std::uint64_t Milliseconds);
std::uint64_t TestNow();  // milliseconds since midnight of the first day

// Local keys: Bytes arrive now, or at a time on the clock. A key without a
// character is the two bytes 0 and its scan code.
void TestPushKeys(std::string_view Bytes);
void TestPushKeysAt(std::uint64_t Milliseconds, std::string_view Bytes);
// How many scripted key bytes have not been read yet.
std::size_t TestKeysLeft();

// The earliest time of a scripted event not yet due (keys, and whatever
// else registers through TestAddEventSource), or UINT64_MAX.
std::uint64_t TestNextEvent();
// Lets another scripted source (the caller's line) take part in the
// clock's advance: Next gives its next event time, or UINT64_MAX.
void TestAddEventSource(std::uint64_t (*Next)());

// What went to the run-time's standard output since the last reset, and
// how often the bell rang.
const std::string& TestStandardText();
int TestBells();

// Makes opens of the file whose name (the last part of its path, in any
// case) is Name fail with "access denied", after Succeed opens of it that
// go through. An empty Name lets every open through again.
void TestFailOpen(std::string_view Name, int Succeed = 0);


// The port last given to ConsoleSelect (-1: not called).
int TestSelectedPort();

// The screen as text: one row of 80 characters, or the whole screen as 25
// lines joined by '\n'; and the attribute of a cell (column, row from 1).
std::string TestScreenRow(int Row);
std::string TestScreenText();
std::uint8_t TestAttrAt(int Column, int Row);

// The swap-and-spawn service: what the last run was given, and what runs
// return (a negative value: the program cannot be run). When a real run is
// asked for, the program is started on the host and its exit code
// returned.
struct TestSpawnRecord {
  std::string Program, Arguments, Directory;
  int Runs = 0;
};
const TestSpawnRecord& TestLastSpawn();
void TestSetSpawnResult(int Result);
void TestSetSpawnReal(bool Real);
