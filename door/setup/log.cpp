// The door's log: with LOG=path among the settings, one line per event is
// appended to that file, "YYYY-MM-DD HH:MM:SS node N: event"; without it
// nothing is written anywhere.
//
// The events: the start (board type, caller, port, speed and the line's
// far end), every set-up failure with its message, the mailbox found or
// not, the mail program's start and its exit status, each ending by a
// watchdog (carrier loss among them), the sysop's keys, and the exit code.
//
// The log is a host file shared by every node of a board, so:
//  - it is opened once, for appending, never through a symbolic link and
//    only when it is a regular file, and is not handed to the mail
//    program; a log that cannot be opened is said on the console and the
//    door goes on without it;
//  - each line goes out in one write, so lines of nodes writing at once
//    do not interleave; a line keeps at most 255 bytes, and control bytes
//    from outside (a name, a configuration line) are written as "?" so
//    that an event stays one line;
//  - a set-up failure before the LOG line has been read (configuration
//    lines 1 to 5, a bad setting above it) looks the LOG line up first, so
//    that a board that throws the door's output away still finds it.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

int LogHandle = -1;
bool LogLookedUp = false;  // the LOG setting has been read or looked for
bool EndingLogged = false; // a watchdog's ending is in the log
ShortText PortLines[4];    // COM1 to COM4 as the settings name their far end

constexpr int FirstSettingLine = 8;

void CloseLog() {
  if (LogHandle >= 0) DosClose(LogHandle);
  LogHandle = -1;
}

// Opens Path for appending; a failure is noted on the console.
void OpenLog(const ShortText& Path) {
  CloseLog();
  LogLookedUp = true;
  if (Path.Length == 0) return;
  const char* Problem = nullptr;
  if (DosOpenAppend(Path.Text, LogHandle, Problem) == DosOk) return;
  LogHandle = -1;
  // Said the way set-up messages are, but without the bells: it is not fatal.
  ShortText Note = MakeText("\xFE Log '");
  TextAppend(Note, TextView(Path));
  TextAppend(Note, "' cannot be opened (");
  TextAppend(Note, Problem);
  TextAppend(Note, "); going on without a log");
  if (Note.Length > ShortTextCapacity - 2) Note.Length = ShortTextCapacity - 2;
  TextAppend(Note, "\r\n");
  ConsoleWriteStandard(Note.Text, Note.Length);
}

// Appends Part to Line with control bytes written as "?".
void AppendClean(ShortText& Line, std::string_view Part) {
  for (char Byte : Part) {
    auto Code = static_cast<std::uint8_t>(Byte);
    TextAppendChar(Line, Code < 0x20 || Code == 0x7F ? '?' : Byte);
  }
}

void AppendTwoDigits(ShortText& Line, int Number) {
  TextAppendChar(Line, static_cast<char>('0' + Number / 10 % 10));
  TextAppendChar(Line, static_cast<char>('0' + Number % 10));
}

// Looks for LOG= in lines 8 on of the configuration file, for a set-up
// failure that comes before the settings have been read.
void LookUpLogSetting() {
  LogLookedUp = true;
  if (ArgCount() < 1) return;
  TextFile File;
  if (TextOpen(File, MakeText(ArgText(1))) != DosOk) return;
  for (int LineNumber = 1; !TextEof(File); ++LineNumber) {
    ShortText Line;
    TextReadLine(File, Line);
    std::string_view Text = TextView(Line);
    std::size_t Equals = Text.find('=');
    if (LineNumber < FirstSettingLine || Equals == std::string_view::npos) continue;
    ShortText Name = MakeText(Text.substr(0, Equals));
    ShortText Value = MakeText(Text.substr(Equals + 1));
    TrimSpaces(Name);
    TrimSpaces(Value);
    if (TextEquals(UpCaseText(Name), "LOG")) OpenLog(Value);
  }
  TextClose(File);
}

// Looks for LOG= among the settings of the command line, which override
// the file's; true when one is there.
bool LookUpCommandLog() {
  bool Found = false;
  for (int Index = DoorArgCount() + 1; Index <= ArgCount(); ++Index) {
    std::string_view Text = ArgText(Index);
    std::size_t Equals = Text.find('=');
    if (Equals == std::string_view::npos || Text.size() > ShortTextCapacity) continue;
    ShortText Name = MakeText(Text.substr(0, Equals));
    TrimSpaces(Name);
    if (!TextEquals(UpCaseText(Name), "LOG")) continue;
    OpenLog(MakeText(Text.substr(Equals + 1)));
    Found = true;
  }
  return Found;
}

}  // namespace

bool LogSetting(const ShortText& Name, const ShortText& Value) {
  ShortText Upper = UpCaseText(Name);
  if (Upper.Length == 4 && TextView(Upper).substr(0, 3) == "COM" && Upper.Text[3] >= '1' &&
      Upper.Text[3] <= '4')
    PortLines[Upper.Text[3] - '1'] = Value;
  if (!TextEquals(Upper, "LOG")) return false;
  OpenLog(Value);
  return true;
}

void DoorLog(std::string_view First, std::string_view Second, std::string_view Third) {
  if (LogHandle < 0) return;
  std::uint16_t Year, Month, Day, Hour, Minute, Seconds, Hundredths;
  DosGetDate(Year, Month, Day);
  DosGetTime(Hour, Minute, Seconds, Hundredths);
  ShortText Line;
  TextAppendNumber(Line, Year);
  TextAppendChar(Line, '-');
  AppendTwoDigits(Line, Month);
  TextAppendChar(Line, '-');
  AppendTwoDigits(Line, Day);
  TextAppendChar(Line, ' ');
  AppendTwoDigits(Line, Hour);
  TextAppendChar(Line, ':');
  AppendTwoDigits(Line, Minute);
  TextAppendChar(Line, ':');
  AppendTwoDigits(Line, Seconds);
  TextAppend(Line, " node ");
  TextAppendNumber(Line, Caller.NodeNumber);
  TextAppend(Line, ": ");
  AppendClean(Line, First);
  AppendClean(Line, Second);
  AppendClean(Line, Third);
  if (Line.Length == ShortTextCapacity) --Line.Length;  // room for the line end
  TextAppendChar(Line, '\n');
  DosWrite(LogHandle, Line.Text, Line.Length);
}

void LogStart() {
  ShortText Event = MakeText("start: board ");
  TextAppend(Event, TextView(Config.BbsType));
  TextAppend(Event, ", caller ");
  TextAppend(Event, TextView(Caller.UserName));
  if (Caller.BaudRate == 0) {
    TextAppend(Event, ", local logon");
  } else {
    TextAppend(Event, ", COM");
    TextAppendNumber(Event, Caller.ComPort);
    TextAppend(Event, " at ");
    TextAppendNumber(Event, Caller.BaudRate);
    TextAppend(Event, " bit/s");
    if (Config.LockedBaud != 0) {
      TextAppend(Event, " (locked at ");
      TextAppendNumber(Event, Config.LockedBaud);
      TextAppend(Event, ")");
    }
    TextAppend(Event, ", line ");
    bool Named = Caller.ComPort >= 1 && Caller.ComPort <= 4 &&
                 PortLines[Caller.ComPort - 1].Length > 0;
    TextAppend(Event, Named ? TextView(PortLines[Caller.ComPort - 1]) : "stdio");
  }
  DoorLog(TextView(Event));
}

void LogSetupFailure(std::string_view Message) {
  if (!LogLookedUp && !LookUpCommandLog()) LookUpLogSetting();
  DoorLog("set-up error: ", Message);
}

std::int16_t LogMailExit(std::int16_t Result) {
  ShortText Event = MakeText("mail program ended with exit code ");
  TextAppendNumber(Event, Result);
  DoorLog(Result < 0 ? std::string_view("mail program could not be started") : TextView(Event));
  return Result;
}

std::uint8_t LogSysopKey(std::uint8_t Scan) {
  struct KeyName {
    std::uint8_t Scan;
    std::string_view Name;
  };
  static constexpr KeyName Keys[] = {{0x40, "F6 (take 5 minutes)"}, {0x41, "F7 (give 5 minutes)"},
                                     {0x43, "F9 (quit)"},           {0x44, "F10 (chat)"},
                                     {0x20, "Alt+D (drop to DOS)"}, {0x47, "Home (help)"}};
  for (const KeyName& Key : Keys)
    if (Key.Scan == Scan) DoorLog("sysop key ", Key.Name);
  return Scan;
}

void LogEnding(std::string_view Message) {
  EndingLogged = true;
  DoorLog("call ended: ", Message);
}

void LogExit(int Code) {
  if (LogHandle < 0) return;
  // A carrier lost where no watchdog looks (a probe's wait) ends the
  // program at once; it is told here, while the port is still open.
  if (!EndingLogged && Caller.BaudRate != 0 && PortOpen && !CarrierDetected())
    DoorLog("call ended: carrier lost");
  ShortText Event = MakeText("exit code ");
  TextAppendNumber(Event, Code);
  DoorLog(TextView(Event));
}

void ResetLog() {
  CloseLog();
  LogLookedUp = false;
  EndingLogged = false;
  for (ShortText& Line : PortLines) Line = ShortText{};
}
