// Drop files, first group: DOOR.SYS, DORINFO1.DEF, CALLINFO.BBS and
// SFDOORS.DAT into the caller record, and the frame that every drop-file
// reader shares (existence test, open, messages, close).
//
// The four are text files, read line by line by the door's reading
// conventions (files.cpp). A read error latches: the reads after it give
// empty texts and zeros, which are stored as usual, and the error shows
// once the file is closed, so the fields before the failing line keep what
// they got. A file shorter than its table is no failure. Names are opened
// in small letters and shown in capitals; the platform finds a file
// whatever the case of its name on disk (DOOR.SYS, door.sys, Door.Sys).
// Every failure writes its message on the local console only (the port is
// not open yet) and ends the program with exit code 0.
//
// Taken as today's boards write them, where the DOS rules would give a
// read error or a wrong record (a DOS-era file reads as before):
//  - a number with a decimal fraction gives its whole part ("3540.00");
//  - CALLINFO.BBS speed code 6 is 38400;
//  - DORINFO1.DEF line 10 of any number but 0 gives ANSI graphics ("2").
#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

// A 16-bit field keeps the low 16 bits of the number read.
std::int16_t Low16(std::int32_t Number) { return static_cast<std::int16_t>(Number); }

// Boards that write CALLINFO.BBS give the connect speed as a code.
void StoreSpeedCode(const ShortText& Line) {
  std::int32_t Code = 0;
  if (!NumberFromText(Line, Code)) Code = 0;
  switch (Code) {
    case 0: Caller.BaudRate = 2400; break;
    case 1: Caller.BaudRate = 300; break;
    case 2: Caller.BaudRate = 1200; break;
    case 3: Caller.BaudRate = 9600; break;
    case 4: Caller.BaudRate = 19200; break;
    case 5: Caller.BaudRate = 0; break;  // a local caller
    case 6: Caller.BaudRate = 38400; break;
    default: break;                      // an unknown code leaves the speed alone
  }
}

constexpr std::string_view ReadingLead = "ERROR reading from file: ";
constexpr int InvalidNumericFormat = 106;

// DORINFO1.DEF's graphics line: a number of digits alone, not 0.
bool GraphicsNumber(const ShortText& Line) {
  std::string_view Text = TextView(Line);
  if (Text.empty()) return false;
  bool NotZero = false;
  for (char Byte : Text) {
    if (Byte < '0' || Byte > '9') return false;
    if (Byte != '0') NotZero = true;
  }
  return NotZero;
}

}  // namespace

DropFileNames DropFileNamed(const DropFileNames& Names) {
  static ShortText Shown;
  if (Config.DropFile.Length == 0) return Names;
  Shown = UpCaseText(Config.DropFile);
  DropFileNames Named = Names;
  Named.Tested = Named.Opened = TextView(Config.DropFile);
  Named.Shown = TextView(Shown);
  return Named;
}

void DropFileToken(TextFile& File, ShortText& Token) {
  Token = ShortText{};
  ShortText Line;
  while (!TextEof(File)) {
    TextReadLine(File, Line);
    std::string_view Rest = TextView(Line);
    while (!Rest.empty() && static_cast<std::uint8_t>(Rest.front()) <= 0x20) Rest.remove_prefix(1);
    if (Rest.empty()) continue;
    std::size_t Run = 0;
    while (Run < Rest.size() && static_cast<std::uint8_t>(Rest[Run]) > 0x20) ++Run;
    TextAssign(Token, Rest.substr(0, Run));
    return;
  }
}

std::int32_t DropFileConvert(TextFile& File, const ShortText& Token) {
  std::string_view Text = TextView(Token);
  if (Text.empty()) return 0;
  std::size_t Point = Text.find('.');
  bool Converts = true;
  if (Point != std::string_view::npos) {
    std::string_view Fraction = Text.substr(Point + 1);
    Converts = !Fraction.empty() &&
               Fraction.find_first_not_of("0123456789") == std::string_view::npos;
    Text = Text.substr(0, Point);
  }
  std::int32_t Number = 0;
  if (Converts && NumberFromText(MakeText(Text), Number)) return Number;
  DropFileReadError(File);
  return 0;
}

void DropFileReadError(TextFile& File) {
  if (File.Error == 0) File.Error = InvalidNumericFormat;
}

std::int32_t DropFileNumber(TextFile& File) {
  ShortText Token;
  DropFileToken(File, Token);
  return DropFileConvert(File, Token);
}

// The drop file's name: the directory as configured, then Name.
ShortText DropFileName(std::string_view Name) {
  ShortText Path = Config.DropFilePath;
  TextAppend(Path, Name);
  return Path;
}

// Writes "ERROR: ", dir, the name and " not found!" (or the open or read
// failure's texts) and ends the program with exit code 0.
[[noreturn]] void DropFileFailure(DropFailure Kind, const DropFileNames& Names) {
  std::string_view Lead = "ERROR: ", End = " not found!";
  if (Kind == DropFailure::CannotOpen) {
    Lead = "ERROR opening file:  ";
    End = "!";
  } else if (Kind == DropFailure::ReadError) {
    Lead = Names.ReadLead;
    End = Names.ReadEnd;
  }
  ShortText Message = MakeText(Lead);
  TextAppend(Message, TextView(UpCaseText(Config.DropFilePath)));
  TextAppend(Message, Names.Shown);
  TextAppend(Message, End);
  SetupFailure(TextView(Message));
}

// A file that cannot be opened for reading and writing counts as absent.
void DropFileOpen(TextFile& File, const DropFileNames& Names) {
  if (!FileExists(DropFileName(Names.Tested))) DropFileFailure(DropFailure::NotFound, Names);
  if (TextOpen(File, DropFileName(Names.Opened)) != DosOk)
    DropFileFailure(DropFailure::CannotOpen, Names);
}

// The latched read error shows here, after the last read of the table.
void DropFileClose(TextFile& File, const DropFileNames& Names) {
  if (TextClose(File) != DosOk) DropFileFailure(DropFailure::ReadError, Names);
}

// Passes over Count lines.
void DropFileSkip(TextFile& File, int Count) {
  for (int Line = 0; Line < Count; ++Line) TextSkipLine(File);
}

// A whole text as a signed decimal number: blanks may lead, nothing may follow.
bool NumberFromText(const ShortText& Text, std::int32_t& Number) {
  std::string_view Rest = TextView(Text);
  while (!Rest.empty() && Rest.front() == ' ') Rest.remove_prefix(1);
  bool Negative = false;
  if (!Rest.empty() && (Rest.front() == '+' || Rest.front() == '-')) {
    Negative = Rest.front() == '-';
    Rest.remove_prefix(1);
  }
  if (Rest.empty()) return false;
  std::int64_t Value = 0;
  for (char Byte : Rest) {
    if (Byte < '0' || Byte > '9') return false;
    Value = Value * 10 + (Byte - '0');
    if (Value > 2147483648ll) return false;
  }
  if (Negative) Value = -Value;
  if (Value > 2147483647ll) return false;
  Number = static_cast<std::int32_t>(Value);
  return true;
}

// The port of a line such as "COM2:" or "COM2": its fourth character as a
// digit. Anything else there, or a line shorter than four characters,
// gives 0, which opens no port.
std::int16_t PortFromText(const ShortText& Text) {
  if (Text.Length < 4) return 0;
  char Digit = Text.Text[3];
  return Digit >= '0' && Digit <= '9' ? static_cast<std::int16_t>(Digit - '0') : 0;
}

// DOOR.SYS: port 0 means a local caller, and line 2 is then not read.
void ReadDoorSys() {
  static constexpr DropFileNames Own{"door.sys", "door.sys", "DOOR.SYS",
                                       "ERROR: Could not read from file: ", ""};
  const DropFileNames Names = DropFileNamed(Own);
  TextFile File;
  ShortText Line;
  DropFileOpen(File, Names);
  TextReadLine(File, Line);
  Caller.ComPort = PortFromText(Line);
  if (Caller.ComPort != 0) {
    Caller.BaudRate = DropFileNumber(File);
  } else {
    TextSkipLine(File);
    Caller.BaudRate = 0;
  }
  TextSkipLine(File);
  Caller.NodeNumber = Low16(DropFileNumber(File));
  DropFileSkip(File, 5);
  TextReadLine(File, Caller.UserName);
  TextReadLine(File, Caller.UserLocation);
  TextReadLine(File, Caller.UserPhone);
  DropFileSkip(File, 2);
  Caller.SecurityLevel = Low16(DropFileNumber(File));
  DropFileSkip(File, 3);
  Caller.MinutesAllowed = Low16(DropFileNumber(File));
  TextReadLine(File, Line);
  Caller.AnsiGraphics = TextEquals(Line, "GR");
  DropFileSkip(File, 15);
  TextReadLine(File, Caller.UserAlias);
  TextSkipLine(File);
  TextReadLine(File, Line);
  if (TextEquals(Line, "Y")) Caller.ErrorCorrected = true;
  DropFileClose(File, Names);
}

// DORINFO1.DEF: the name comes as first and last name on two lines.
void ReadDorinfoDef() {
  static constexpr DropFileNames Own{"dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF",
                                       ReadingLead, ""};
  const DropFileNames Names = DropFileNamed(Own);
  TextFile File;
  ShortText Line, LastName;
  DropFileOpen(File, Names);
  DropFileSkip(File, 3);
  TextReadLine(File, Line);
  Caller.ComPort = PortFromText(Line);
  // "19200 BAUD,N,8,1": the number ends at the blank, the rest is passed over.
  Caller.BaudRate = DropFileNumber(File);
  TextSkipLine(File);
  TextReadLine(File, Caller.UserName);
  TextReadLine(File, LastName);
  TextAppendChar(Caller.UserName, ' ');
  TextAppend(Caller.UserName, TextView(LastName));
  Caller.UserAlias = Caller.UserName;
  TextReadLine(File, Caller.UserLocation);
  TextReadLine(File, Line);
  Caller.AnsiGraphics = GraphicsNumber(Line);
  Caller.SecurityLevel = Low16(DropFileNumber(File));
  Caller.MinutesAllowed = Low16(DropFileNumber(File));
  DropFileClose(File, Names);
}

// CALLINFO.BBS: the speed is a code, and any connection but "Normal
// Connection" is error-correcting.
void ReadCallinfoBbs() {
  static constexpr DropFileNames Own{"callinfo.bbs", "callinfo.bbs", "CALLINFO.BBS",
                                       ReadingLead, "!"};
  const DropFileNames Names = DropFileNamed(Own);
  TextFile File;
  ShortText Line;
  DropFileOpen(File, Names);
  TextReadLine(File, Caller.UserName);
  Caller.UserAlias = Caller.UserName;
  TextReadLine(File, Line);
  StoreSpeedCode(Line);
  TextReadLine(File, Caller.UserLocation);
  Caller.SecurityLevel = Low16(DropFileNumber(File));
  Caller.MinutesAllowed = Low16(DropFileNumber(File));
  TextReadLine(File, Line);
  Caller.AnsiGraphics = TextEquals(Line, "COLOR");
  DropFileSkip(File, 10);
  TextReadLine(File, Caller.UserPhone);
  DropFileSkip(File, 11);
  TextReadLine(File, Line);
  Caller.ComPort = PortFromText(Line);
  DropFileSkip(File, 3);
  TextReadLine(File, Line);
  if (!TextEquals(Line, "Normal Connection")) Caller.ErrorCorrected = true;
  TextSkipLine(File);
  Caller.NodeNumber = Low16(DropFileNumber(File));
  DropFileClose(File, Names);
}

// SFDOORS.DAT: the port is a plain number, the flags are "TRUE" or "FALSE".
void ReadSfdoorsDat() {
  static constexpr DropFileNames Own{"sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT",
                                       ReadingLead, "!"};
  const DropFileNames Names = DropFileNamed(Own);
  TextFile File;
  ShortText Line;
  DropFileOpen(File, Names);
  TextSkipLine(File);
  TextReadLine(File, Caller.UserName);
  Caller.UserAlias = Caller.UserName;
  DropFileSkip(File, 2);
  Caller.BaudRate = DropFileNumber(File);
  Caller.ComPort = Low16(DropFileNumber(File));
  Caller.MinutesAllowed = Low16(DropFileNumber(File));
  DropFileSkip(File, 2);
  TextReadLine(File, Line);
  Caller.AnsiGraphics = TextEquals(Line, "TRUE");
  Caller.SecurityLevel = Low16(DropFileNumber(File));
  DropFileSkip(File, 9);
  TextReadLine(File, Line);
  if (TextEquals(Line, "TRUE")) Caller.ErrorCorrected = true;
  DropFileSkip(File, 2);
  Caller.NodeNumber = Low16(DropFileNumber(File));
  DropFileClose(File, Names);
}
