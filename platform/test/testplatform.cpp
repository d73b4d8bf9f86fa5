// The deterministic platform: a settable clock, scripted keys, a spawn
// service that records what it was asked, and an exit that throws, so the
// door's own code runs under tests exactly as it runs for a caller.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"  // the scripted caller line: ResetTestLine

namespace {

// One byte of input, not one keystroke: a key without a character takes two entries, 0 and its
// scan code.
struct ScriptedKey {
  std::uint64_t At;
  std::uint8_t Byte;
};

std::uint64_t Now = 0;
// Read strictly in the order pushed: KeyDue and ReadKey look only at the front, so a key further
// back waits for those before it even when its own time has come.
std::deque<ScriptedKey> Keys;
// Set by a KeyPressed call that found nothing due at its start, and cleared by a key found there
// or read. It separates a single look at the keyboard from a polling loop, which alone moves the
// clock.
bool LastPollEmpty = false;
std::string Standard;
int Bells = 0;
int SelectedPort = -1;
std::vector<std::uint64_t (*)()> Sources;
TestSpawnRecord LastSpawn;
int SpawnResult = 0;
bool SpawnReal = false;
std::vector<std::string> ArgumentStore;
std::vector<char*> ArgumentPointers;
std::string FailingName;
int OpensBeforeFailing = 0;

// Counts down only on opens of the named file. After TestFailOpen("list.txt", 1), the first open
// of "/tmp/LIST.TXT" takes the count from 1 to 0 and goes through; the second and later ones are
// denied until TestFailOpen or TestReset changes the name.
int OpenFaultCheck(const char* Path) {
  if (FailingName.empty()) return DosOk;
  std::string_view Last = Path;
  if (std::size_t Slash = Last.rfind('/'); Slash != std::string_view::npos) Last.remove_prefix(Slash + 1);
  // The lengths must match first: strncasecmp compares no more than Last.size() characters, so
  // without this check a name that is only the beginning of the other would match.
  if (Last.size() != FailingName.size() ||
      strncasecmp(Last.data(), FailingName.data(), Last.size()) != 0)
    return DosOk;
  if (OpensBeforeFailing > 0) {
    --OpensBeforeFailing;
    return DosOk;
  }
  return DosAccessDenied;
}

bool KeyDue() { return !Keys.empty() && Keys.front().At <= Now; }

}  // namespace

void HostBell() { ++Bells; }
void HostStart() {}
void HostOutputTick() {}

void HostStandardText(const char* Bytes, std::size_t Count) { Standard.append(Bytes, Count); }

void TestReset() {
  ResetSharedPlatform();
  Now = 0;
  Keys.clear();
  LastPollEmpty = false;
  Standard.clear();
  Bells = 0;
  SelectedPort = -1;
  Sources.clear();
  LastSpawn = TestSpawnRecord{};
  SpawnResult = 0;
  SpawnReal = false;
  ArgumentStore.clear();
  ArgumentPointers.clear();
  FailingName.clear();
  SetOpenFault(OpenFaultCheck);
  // Sources is already empty here, so an event source registered during this call stays in the
  // list.
  ResetTestLine();  // the scripted caller line and the machine (platform/test/line.cpp)
}

void TestSetArgs(std::initializer_list<const char*> Args) {
  ArgumentStore.assign(1, "postoffice");
  for (const char* Arg : Args) ArgumentStore.emplace_back(Arg);
  ArgumentPointers.clear();
  // Pointers are taken only once ArgumentStore is complete, because growing the vector can move
  // its strings and leave earlier pointers dangling. Both vectors outlive this call, so the
  // argument array stays valid until the next TestSetArgs or TestReset.
  for (std::string& Arg : ArgumentStore) ArgumentPointers.push_back(Arg.data());
  PlatformStart(static_cast<int>(ArgumentPointers.size()), ArgumentPointers.data());
}

void TestSetTime(int Hour, int Minute, int Second, int Hundredths) {
  // Keeps the day and replaces only the time within it, so the clock can go backwards: at 90000000
  // ms (01:00 on the second day), setting 00:30 gives 86400000 + 1800000 = 88200000.
  std::uint64_t Day = Now / 86400000ull;
  Now = Day * 86400000ull + (Hour * 3600ull + Minute * 60ull + Second) * 1000ull +
        Hundredths * 10ull;
}

void TestAdvance(std::uint64_t Milliseconds) { Now += Milliseconds; }
std::uint64_t TestNow() { return Now; }

void TestPushKeys(std::string_view Bytes) { TestPushKeysAt(Now, Bytes); }

void TestPushKeysAt(std::uint64_t Milliseconds, std::string_view Bytes) {
  for (char Byte : Bytes) Keys.push_back({Milliseconds, static_cast<std::uint8_t>(Byte)});
}

std::size_t TestKeysLeft() { return Keys.size(); }

void TestAddEventSource(std::uint64_t (*Next)()) { Sources.push_back(Next); }

std::uint64_t TestNextEvent() {
  std::uint64_t Next = UINT64_MAX;
  // Scans the whole queue, as it need not be sorted by time. Times equal to Now are left out, so a
  // result other than UINT64_MAX lies ahead and KeyPressed can step towards it.
  for (const ScriptedKey& Key : Keys)
    if (Key.At > Now && Key.At < Next) Next = Key.At;
  for (auto Source : Sources) {
    std::uint64_t At = Source();
    if (At > Now && At < Next) Next = At;
  }
  return Next;
}

void TestFailOpen(std::string_view Name, int Succeed) {
  FailingName = Name;
  OpensBeforeFailing = Succeed;
}

const std::string& TestStandardText() { return Standard; }
int TestBells() { return Bells; }
int TestSelectedPort() { return SelectedPort; }

std::string TestScreenRow(int Row) {
  std::string Text;
  const std::uint8_t* Cells = VideoMemory() + (Row - 1) * ScreenColumns * 2;
  for (int Column = 0; Column < ScreenColumns; ++Column)
    Text.push_back(static_cast<char>(Cells[Column * 2]));
  return Text;
}

std::string TestScreenText() {
  std::string Text;
  for (int Row = 1; Row <= ScreenRows; ++Row) {
    if (Row > 1) Text.push_back('\n');
    Text += TestScreenRow(Row);
  }
  return Text;
}

std::uint8_t TestAttrAt(int Column, int Row) {
  // A cell is two bytes, the character and then its attribute. Column 3 of row 2 on the 80-column
  // screen is 1 * 160 + 2 * 2 + 1 = byte 165.
  return VideoMemory()[(Row - 1) * ScreenColumns * 2 + (Column - 1) * 2 + 1];
}

const TestSpawnRecord& TestLastSpawn() { return LastSpawn; }
void TestSetSpawnResult(int Result) { SpawnResult = Result; }
void TestSetSpawnReal(bool Real) { SpawnReal = Real; }

// ---------------------------------------------------------------------------
// The platform interface.

void ConsoleSelect(int CallerPort) {
  if (SelectedPort < 0) SelectedPort = CallerPort;
}

void ConsoleRefresh() {}

bool KeyPressed() {
  if (KeyDue()) {
    LastPollEmpty = false;
    return true;
  }
  // The first empty poll leaves the clock alone; later ones step it. With Now at 100 and a key due
  // at 104, the first call returns false, and the second moves the clock by 4 and returns true.
  // With no event ahead the difference is huge and the step is 10, so a loop waiting for a timeout
  // still ends.
  if (LastPollEmpty) {
    std::uint64_t Next = TestNextEvent();
    std::uint64_t Step = Next - Now < 10 ? Next - Now : 10;
    Now += Step;
  }
  LastPollEmpty = true;
  return KeyDue();
}

// The scripted clock moves only where the door polls (KeyPressed, the
// line's registers) or delays: a halt changes nothing.
void IdleHalt() {}

std::uint8_t ReadKey() {
  if (Keys.empty()) throw TestHalt{-1};  // the script ran out: a test that would hang
  // Stands in for blocking: the clock jumps straight to the key's arrival, passing over events of
  // other sources in between. It is never moved back for a key already due.
  if (Keys.front().At > Now) Now = Keys.front().At;
  std::uint8_t Byte = Keys.front().Byte;
  Keys.pop_front();
  LastPollEmpty = false;
  return Byte;
}

int ConsoleReadLine(char* Line, int Capacity) {
  return ConsoleEditLine(Line, Capacity < 126 ? Capacity : 126);
}

void Delay(unsigned Milliseconds) { Now += Milliseconds; }

// The test clock's day is always the same one.
void DosGetDate(std::uint16_t& Year, std::uint16_t& Month, std::uint16_t& Day) {
  Year = 1999;
  Month = 12;
  Day = 31;
}

void DosGetTime(std::uint16_t& Hour, std::uint16_t& Minute, std::uint16_t& Second,
                std::uint16_t& Hundredths) {
  // The remainder drops whole days, so the time wraps at midnight. For example, 49530250 ms reads
  // as 13:45:30.25.
  std::uint64_t OfDay = Now % 86400000ull;
  Hour = static_cast<std::uint16_t>(OfDay / 3600000ull);
  Minute = static_cast<std::uint16_t>(OfDay / 60000ull % 60);
  Second = static_cast<std::uint16_t>(OfDay / 1000ull % 60);
  Hundredths = static_cast<std::uint16_t>(OfDay / 10ull % 100);
}

std::uint16_t BiosTicks() { return TicksFromMilliseconds(Now); }

void SpawnSetup(const char*, std::uint16_t, std::uint16_t, std::uint16_t) {}

std::int16_t SpawnRun(const char* Program, const char* ArgumentText, std::uint16_t) {
  LastSpawn.Program = Program;
  LastSpawn.Arguments = ArgumentText;
  char Here[4096];
  LastSpawn.Directory = getcwd(Here, sizeof Here) != nullptr ? Here : "";
  ++LastSpawn.Runs;
  if (!SpawnReal) return static_cast<std::int16_t>(SpawnResult);
  pid_t Child = fork();
  if (Child < 0) return -1;
  if (Child == 0) {
    // The argument text is handed over whole as the one argument after "-c"; splitting it into
    // words is left to the started program.
    execl(Program, Program, "-c", ArgumentText, static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit ends the child without running the exit handlers or
    // flushing the output buffers it copied from the test process. The parent then sees exit code
    // 127, not a negative result.
    _exit(127);
  }
  int Status = 0;
  if (waitpid(Child, &Status, 0) < 0) return -1;
  // A child ended by a signal has no exit code, so 128 is returned for it.
  return static_cast<std::int16_t>(WIFEXITED(Status) ? WEXITSTATUS(Status) : 128);
}

[[noreturn]] void DosExit(int Code) {
  // The exit procedure runs before the throw, while the objects of the calling functions still
  // exist; the exception then unwinds them on its way to the test.
  RunExitProcedureOnce(Code);
  throw TestHalt{Code};
}
