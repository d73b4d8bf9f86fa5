// Drop files, first group: DOOR.SYS, DORINFO1.DEF, CALLINFO.BBS and
// SFDOORS.DAT into the caller record, and the frame that every drop-file
// reader shares (existence test, open, reads by line number, messages,
// close). Each reader names the lines of its file's layout and reads them
// in order; the lines it does not name are passed over.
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
#include <cassert>

#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

// DOOR.SYS lines.
constexpr int DoorSysLinePort = 1;            // "COM2:", "COM0:" for a local caller
constexpr int DoorSysLineSpeed = 2;           // read only when the port is not 0
constexpr int DoorSysLineNode = 4;
constexpr int DoorSysLineUserName = 10;
constexpr int DoorSysLineLocation = 11;
constexpr int DoorSysLinePhone = 12;
constexpr int DoorSysLineSecurityLevel = 15;
constexpr int DoorSysLineMinutesLeft = 19;
constexpr int DoorSysLineGraphics = 20;       // "GR"
constexpr int DoorSysLineAlias = 36;
constexpr int DoorSysLineErrorCorrected = 38; // "Y"

// DORINFO1.DEF lines.
constexpr int DorinfoLinePort = 4;            // "COM1"
constexpr int DorinfoLineSpeed = 5;           // "19200 BAUD,N,8,1"
constexpr int DorinfoLineFirstName = 7;
constexpr int DorinfoLineLastName = 8;
constexpr int DorinfoLineLocation = 9;
constexpr int DorinfoLineGraphics = 10;       // a number, not 0 for graphics
constexpr int DorinfoLineSecurityLevel = 11;
constexpr int DorinfoLineMinutesLeft = 12;

// CALLINFO.BBS lines.
constexpr int CallinfoLineUserName = 1;
constexpr int CallinfoLineSpeedCode = 2;
constexpr int CallinfoLineLocation = 3;
constexpr int CallinfoLineSecurityLevel = 4;
constexpr int CallinfoLineMinutesLeft = 5;
constexpr int CallinfoLineGraphics = 6;       // "COLOR"
constexpr int CallinfoLinePhone = 17;
constexpr int CallinfoLinePort = 29;          // "COM3"
constexpr int CallinfoLineConnection = 33;    // "Normal Connection" unless error-correcting
constexpr int CallinfoLineNode = 35;

// SFDOORS.DAT lines.
constexpr int SfdoorsLineUserName = 2;
constexpr int SfdoorsLineSpeed = 5;
constexpr int SfdoorsLinePort = 6;
constexpr int SfdoorsLineMinutesLeft = 7;
constexpr int SfdoorsLineGraphics = 10;       // "TRUE"
constexpr int SfdoorsLineSecurityLevel = 11;
constexpr int SfdoorsLineErrorCorrected = 21; // "TRUE"
constexpr int SfdoorsLineNode = 24;

constexpr DropFileNames DoorSysNames{"door.sys", "door.sys", "DOOR.SYS",
                                     "ERROR: Could not read from file: ", ""};
constexpr DropFileNames DorinfoNames{"dorinfo1.def", "dorinfo1.def", "DORINFO1.DEF",
                                     DropFileReadingLead, ""};
constexpr DropFileNames CallinfoNames{"callinfo.bbs", "callinfo.bbs", "CALLINFO.BBS",
                                      DropFileReadingLead, "!"};
constexpr DropFileNames SfdoorsNames{"sfdoors.dat", "sfdoors.dat", "SFDOORS.DAT",
                                     DropFileReadingLead, "!"};
constexpr int InvalidNumericFormat = 106;

// A 16-bit field keeps the low 16 bits of the number read.
std::int16_t Low16(std::int32_t Number) { return static_cast<std::int16_t>(Number); }

// Boards that write CALLINFO.BBS give the connect speed as a code.
void StoreSpeedCode(const ShortText& Line) {
  std::int32_t Code = 0;  // a line that is not a number counts as code 0
  ConvertNumber(TextView(Line), {}, Code);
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

void DropFileSkipTo(DropFile& Drop, int Line) {
  assert(Line >= Drop.NextLine && "a layout's lines are read in order");
  for (; Drop.NextLine < Line; ++Drop.NextLine) TextSkipLine(Drop.File);
}

void DropFileText(DropFile& Drop, int Line, ShortText& Text) {
  DropFileSkipTo(Drop, Line);
  TextReadLine(Drop.File, Text);
  ++Drop.NextLine;
}

void DropFileToken(DropFile& Drop, int Line, ShortText& Token) {
  DropFileSkipTo(Drop, Line);
  ++Drop.NextLine;
  Token = ShortText{};
  ShortText Text;
  while (!TextEof(Drop.File)) {
    TextReadLine(Drop.File, Text);
    std::string_view Rest = TextView(Text);
    while (!Rest.empty() && static_cast<std::uint8_t>(Rest.front()) <= 0x20) Rest.remove_prefix(1);
    if (Rest.empty()) continue;
    std::size_t Run = 0;
    while (Run < Rest.size() && static_cast<std::uint8_t>(Rest[Run]) > 0x20) ++Run;
    TextAssign(Token, Rest.substr(0, Run));
    return;
  }
}

std::int32_t DropFileConvert(DropFile& Drop, const ShortText& Token) {
  static constexpr NumberForm WithFraction{.Fraction = true};
  if (Token.Length == 0) return 0;
  std::int32_t Number = 0;
  if (ConvertNumber(TextView(Token), WithFraction, Number)) return Number;
  DropFileReadError(Drop);
  return 0;
}

void DropFileReadError(DropFile& Drop) {
  if (Drop.File.Error == 0) Drop.File.Error = InvalidNumericFormat;
}

std::int32_t DropFileNumber(DropFile& Drop, int Line) {
  ShortText Token;
  DropFileToken(Drop, Line, Token);
  return DropFileConvert(Drop, Token);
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
void DropFileOpen(DropFile& Drop, const DropFileNames& Names) {
  Drop.Names = DropFileNamed(Names);
  Drop.NextLine = 1;
  if (!FileExists(DropFileName(Drop.Names.Tested)))
    DropFileFailure(DropFailure::NotFound, Drop.Names);
  if (TextOpen(Drop.File, DropFileName(Drop.Names.Opened)) != DosOk)
    DropFileFailure(DropFailure::CannotOpen, Drop.Names);
}

// The latched read error shows here, after the last read of the layout.
void DropFileClose(DropFile& Drop) {
  if (TextClose(Drop.File) != DosOk) DropFileFailure(DropFailure::ReadError, Drop.Names);
}

// The port of a line such as "COM2:" or "COM2": its fourth character as a
// digit. Anything else there, or a line shorter than four characters,
// gives 0, which opens no port.
std::int16_t PortFromText(const ShortText& Text) {
  if (Text.Length < 4) return 0;
  char Digit = Text.Text[3];
  return Digit >= '0' && Digit <= '9' ? static_cast<std::int16_t>(Digit - '0') : 0;
}

// DOOR.SYS: port 0 means a local caller, and the speed line is then not
// read.
void ReadDoorSys() {
  DropFile Drop;
  ShortText Line;
  DropFileOpen(Drop, DoorSysNames);
  DropFileText(Drop, DoorSysLinePort, Line);
  Caller.ComPort = PortFromText(Line);
  Caller.BaudRate = Caller.ComPort != 0 ? DropFileNumber(Drop, DoorSysLineSpeed) : 0;
  Caller.NodeNumber = Low16(DropFileNumber(Drop, DoorSysLineNode));
  DropFileText(Drop, DoorSysLineUserName, Caller.UserName);
  DropFileText(Drop, DoorSysLineLocation, Caller.UserLocation);
  DropFileText(Drop, DoorSysLinePhone, Caller.UserPhone);
  Caller.SecurityLevel = Low16(DropFileNumber(Drop, DoorSysLineSecurityLevel));
  Caller.MinutesAllowed = Low16(DropFileNumber(Drop, DoorSysLineMinutesLeft));
  DropFileText(Drop, DoorSysLineGraphics, Line);
  Caller.AnsiGraphics = TextEquals(Line, "GR");
  DropFileText(Drop, DoorSysLineAlias, Caller.UserAlias);
  DropFileText(Drop, DoorSysLineErrorCorrected, Line);
  if (TextEquals(Line, "Y")) Caller.ErrorCorrected = true;
  DropFileClose(Drop);
}

// DORINFO1.DEF: the name comes as first and last name on two lines.
void ReadDorinfoDef() {
  DropFile Drop;
  ShortText Line, LastName;
  DropFileOpen(Drop, DorinfoNames);
  DropFileText(Drop, DorinfoLinePort, Line);
  Caller.ComPort = PortFromText(Line);
  // "19200 BAUD,N,8,1": the number ends at the blank, the rest is passed over.
  Caller.BaudRate = DropFileNumber(Drop, DorinfoLineSpeed);
  DropFileText(Drop, DorinfoLineFirstName, Caller.UserName);
  DropFileText(Drop, DorinfoLineLastName, LastName);
  TextAppendChar(Caller.UserName, ' ');
  TextAppend(Caller.UserName, TextView(LastName));
  Caller.UserAlias = Caller.UserName;
  DropFileText(Drop, DorinfoLineLocation, Caller.UserLocation);
  DropFileText(Drop, DorinfoLineGraphics, Line);
  Caller.AnsiGraphics = GraphicsNumber(Line);
  Caller.SecurityLevel = Low16(DropFileNumber(Drop, DorinfoLineSecurityLevel));
  Caller.MinutesAllowed = Low16(DropFileNumber(Drop, DorinfoLineMinutesLeft));
  DropFileClose(Drop);
}

// CALLINFO.BBS: the speed is a code, and any connection but "Normal
// Connection" is error-correcting.
void ReadCallinfoBbs() {
  DropFile Drop;
  ShortText Line;
  DropFileOpen(Drop, CallinfoNames);
  DropFileText(Drop, CallinfoLineUserName, Caller.UserName);
  Caller.UserAlias = Caller.UserName;
  DropFileText(Drop, CallinfoLineSpeedCode, Line);
  StoreSpeedCode(Line);
  DropFileText(Drop, CallinfoLineLocation, Caller.UserLocation);
  Caller.SecurityLevel = Low16(DropFileNumber(Drop, CallinfoLineSecurityLevel));
  Caller.MinutesAllowed = Low16(DropFileNumber(Drop, CallinfoLineMinutesLeft));
  DropFileText(Drop, CallinfoLineGraphics, Line);
  Caller.AnsiGraphics = TextEquals(Line, "COLOR");
  DropFileText(Drop, CallinfoLinePhone, Caller.UserPhone);
  DropFileText(Drop, CallinfoLinePort, Line);
  Caller.ComPort = PortFromText(Line);
  DropFileText(Drop, CallinfoLineConnection, Line);
  if (!TextEquals(Line, "Normal Connection")) Caller.ErrorCorrected = true;
  Caller.NodeNumber = Low16(DropFileNumber(Drop, CallinfoLineNode));
  DropFileClose(Drop);
}

// SFDOORS.DAT: the port is a plain number, the flags are "TRUE" or "FALSE".
void ReadSfdoorsDat() {
  DropFile Drop;
  ShortText Line;
  DropFileOpen(Drop, SfdoorsNames);
  DropFileText(Drop, SfdoorsLineUserName, Caller.UserName);
  Caller.UserAlias = Caller.UserName;
  Caller.BaudRate = DropFileNumber(Drop, SfdoorsLineSpeed);
  Caller.ComPort = Low16(DropFileNumber(Drop, SfdoorsLinePort));
  Caller.MinutesAllowed = Low16(DropFileNumber(Drop, SfdoorsLineMinutesLeft));
  DropFileText(Drop, SfdoorsLineGraphics, Line);
  Caller.AnsiGraphics = TextEquals(Line, "TRUE");
  Caller.SecurityLevel = Low16(DropFileNumber(Drop, SfdoorsLineSecurityLevel));
  DropFileText(Drop, SfdoorsLineErrorCorrected, Line);
  if (TextEquals(Line, "TRUE")) Caller.ErrorCorrected = true;
  Caller.NodeNumber = Low16(DropFileNumber(Drop, SfdoorsLineNode));
  DropFileClose(Drop);
}
