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
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "postoffice/postoffice.h"
#include "tests/support/door_reset.h"

namespace {

// Stays empty until FuzzDirectory first runs; that emptiness is the test for whether the directory
// has been made. One directory then serves every input of the process, so a file lasts until a
// later write replaces it.
std::string Directory;

void RemoveDirectory() {
  std::error_code Ignored;
  if (!Directory.empty()) std::filesystem::remove_all(Directory, Ignored);
}

// The byte just past the counted characters must be 0, because a text is also read as a C string.
bool SoundText(const ShortText& Text) { return Text.Text[Text.Length] == 0; }

}  // namespace

const std::string& FuzzDirectory() {
  if (Directory.empty()) {
    char Template[] = "/tmp/postoffice-fuzz-XXXXXX";
    // mkdtemp writes the chosen name over the X's, hence a writable array and not a literal.
    if (mkdtemp(Template) == nullptr) FuzzFail("mkdtemp failed");
    Directory = Template;
    // Registered once, with the directory. FuzzFail ends through abort, which skips exit handlers,
    // so after a failed check the directory and its files stay on disk.
    std::atexit(RemoveDirectory);
  }
  return Directory;
}

void FuzzWriteFile(const std::string& Name, const std::uint8_t* Bytes, std::size_t Count) {
  std::string Path = FuzzDirectory() + "/" + Name;
  int Descriptor = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Descriptor < 0) FuzzFail("cannot write", Path);
  // write may take fewer bytes than asked, so the rest is offered again. With Count 0 the loop is
  // skipped and the file is left empty, already cut by O_TRUNC.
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

void FuzzResetDoor() { ResetDoor(); }

// A halt arrives here as a thrown TestHalt; any other exception passes through. Code is set only
// on a halt, so callers give it a value first.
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
    // Read as unsigned so that a high byte prints as two hex digits, such as \xFE, and not as a
    // negative number.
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
  // Four bytes of opening and two of line end make the least size of 6. Testing it first also
  // keeps Size - 2 from wrapping below zero in substr.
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

// A request past the end gets what is left, possibly nothing, so Position never passes the end.
// The view points into the fuzzer's input and copies nothing.
std::string_view FuzzReader::Bytes(std::size_t Count) {
  if (Count > Left()) Count = Left();
  std::string_view Taken(reinterpret_cast<const char*>(Data + Position), Count);
  Position += Count;
  return Taken;
}

void FuzzStartCall(int Port, std::int16_t Irq, std::int32_t Baud) {
  SetExitProcedure(DoorShutdown);
  TextAssign(Caller.UserName, "Jane Doe");
  TextAssign(Caller.FirstName, "Jane");
  TextAssign(Caller.DoorName, "Post Office 1.0");
  Caller.BaudRate = Baud;
  // Baud 0 makes the call local whatever Port says: the port becomes 0 and no line is opened
  // below.
  Caller.ComPort = static_cast<std::int16_t>(Baud != 0 ? Port : 0);
  IrqOverride = Irq;
  ConsoleSelect(Caller.ComPort);
  if (Baud != 0) {
    TestLineUse(Port);
    if (const char* Problem = OpenCallerLine(Port, Irq)) FuzzFail("cannot open the line", Problem);
  }
  ComOpen(Caller.ComPort);
  ComSetLine(Baud, 8, 0, 1);
  StartCallScreen();
}

std::int32_t FuzzSpeed(std::uint8_t Choice) {
  static constexpr std::int32_t Speeds[] = {2400,  9600,  19200, 38400, 57600, 115200,
                                            14400, 28800, 1200,  4800,  300,   2400};
  // The remainder keeps every byte in the table: 12 gives entry 0 (2400), 255 gives entry 3
  // (38400). No entry is 0, so a speed from here means a remote call.
  return Speeds[Choice % (sizeof Speeds / sizeof Speeds[0])];
}

void FuzzCheckRing() {
  std::uint16_t Head = RingHead.load(), Tail = RingTail.load();
  // Must come before the walk below, which ends only if Tail is an index the wrap at 1023 can
  // reach.
  if (Head >= 1024 || Tail >= 1024) FuzzFail("a ring index left the ring");
  // Without this flow control, 0x11 and 0x13 are ordinary data and may stand in the ring.
  if (!XonXoffFlow) return;
  for (std::uint16_t Index = Head; Index != Tail; Index = (Index + 1) & 1023)
    if (ReceiveRing[Index] == 0x11 || ReceiveRing[Index] == 0x13)
      FuzzFail("XON or XOFF reached the ring");
}

void FuzzWatchRing() {
  TestAddEventSource([]() -> std::uint64_t {
    FuzzCheckRing();
    return UINT64_MAX;
  });
}

void FuzzCheckScreen() {
  for (int Row = 24; Row <= 25; ++Row)
    for (int Column = 1; Column <= ScreenColumns; ++Column)
      if (TestAttrAt(Column, Row) != 0x70)
        FuzzFail("a status row lost its colour", TestScreenRow(Row));
  if (ConsoleWhereX() < 1 || ConsoleWhereX() > ScreenColumns || ConsoleWhereY() < 1 ||
      ConsoleWhereY() > 23)
    FuzzFail("the cursor left the door's window");
}

namespace {

const char* const WatchdogMessages[] = {"Loss of Carrier Detected!  Returning to BBS!",
                                        "Keyboard input time has expired!",
                                        "Sorry, your time has expired!"};

}  // namespace

std::string FuzzWatchdogMessage() {
  // Without AnsiGraphics the message is written where the cursor was.
  for (int Row = 23; Row >= 1; --Row) {
    // A message counts only when it starts at column 1; the lowest matching row wins.
    std::string Text = TestScreenRow(Row);
    for (const char* Message : WatchdogMessages)
      if (Text.rfind(Message, 0) == 0) return Message;
  }
  return {};
}

bool FuzzStripWatchdogEnding(std::string& Sent) {
  for (std::string_view Message : WatchdogMessages) {
    std::string Ending = "\r\n" + std::string(Message) + "\r\n";
    if (Sent.size() >= Ending.size() &&
        Sent.compare(Sent.size() - Ending.size(), Ending.size(), Ending) == 0) {
      // Cuts one ending at most, in place, so the caller can compare what was sent before it.
      Sent.resize(Sent.size() - Ending.size());
      return true;
    }
  }
  return false;
}

std::vector<std::string> FuzzScreenLines(std::string_view File) {
  File = File.substr(0, File.find('\x1A'));
  std::vector<std::string> Lines;
  std::size_t At = 0;
  // The body runs once even for an empty file, which gives one empty line. "A\r\n" gives just "A",
  // since the end is reached after the LF; a LF without a CR before it stays in the line.
  do {
    std::string Line;
    while (At < File.size() && File[At] != '\r') {
      // Bytes past 255 are skipped up to the CR, so a line of 300 gives one line of 255, not two.
      if (Line.size() < 255) Line.push_back(File[At]);
      ++At;
    }
    if (At < File.size()) {
      ++At;
      if (At < File.size() && File[At] == '\n') ++At;
    }
    Lines.push_back(Line);
  } while (At < File.size());
  return Lines;
}

// The old directory is held as a descriptor, opened before chdir, so the destructor can return to
// it without knowing its path, also when a TestHalt unwinds the scope.
FuzzEnterDirectory::FuzzEnterDirectory() : Saved(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (Saved < 0 || chdir(FuzzDirectory().c_str()) != 0)
    FuzzFail("cannot enter the directory", FuzzDirectory());
}

FuzzEnterDirectory::~FuzzEnterDirectory() {
  if (fchdir(Saved) != 0) FuzzFail("cannot go back to the fuzzer's directory");
  close(Saved);
}
