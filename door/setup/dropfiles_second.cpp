// Drop files, second group: PCBOARD.SYS with the board's user file USERS,
// CHAIN.TXT and ZELMOR.SYS into the caller record, and TrimSpaces.
//
// PCBOARD.SYS is a file of 128-byte records of which the first is read;
// USERS a file of 400-byte records of which the one PCBOARD.SYS names is
// read. Offsets count from 0 within a record, numbers are little-endian,
// and text fields are runs of bytes filled out with blanks. Both files are
// tested before either is read, and no field is written unless both
// records were read. CHAIN.TXT and ZELMOR.SYS are text files read through
// the frame of dropfiles_first.cpp. Every failure writes its message on the
// local console only and ends the program with exit code 0.
#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

constexpr unsigned PcboardRecordSize = 128;
constexpr unsigned UsersRecordSize = 400;

// PCBOARD.SYS, first record.
constexpr int PcbErrorCorrected = 10;  // "1" when the connection corrects errors
constexpr int PcbGraphics = 11;        // "Y" when the caller uses graphics
constexpr int PcbConnectSpeed = 18;    // 5 bytes, text
constexpr int PcbUserRecord = 23;      // 16 bits, USERS record counted from 1
constexpr int PcbUserName = 84;        // 25 bytes
constexpr int PcbMinutesLeft = 109;    // 16 bits, signed
constexpr int PcbNodeNumber = 111;     // 0-255
constexpr int PcbComPort = 125;        // the port as a digit character

// USERS, the caller's record.
constexpr int UsersCity = 25;           // 24 bytes
constexpr int UsersPhone = 61;          // 13 bytes
constexpr int UsersSecurityLevel = 107; // 0-255

constexpr DropFileNames PcboardNames{"pcboard.sys", "pcboard.sys", "PCBOARD.SYS",
                                     "ERROR reading from file: ", "!"};
constexpr DropFileNames UsersNames{"USERS", "users", "USERS", "ERROR reading from file: ", "!"};

// A fixed-width text field: every byte of the run, then TrimSpaces.
ShortText FieldText(const std::uint8_t* Record, int Offset, int Width) {
  ShortText Text = MakeText(std::string_view(reinterpret_cast<const char*>(Record + Offset),
                                             static_cast<std::size_t>(Width)));
  TrimSpaces(Text);
  return Text;
}

// A 16-bit little-endian field.
std::uint16_t Field16(const std::uint8_t* Record, int Offset) {
  return static_cast<std::uint16_t>(Record[Offset] | Record[Offset + 1] << 8);
}

// Reads the first record of PCBOARD.SYS, or ends the program.
void ReadPcboardRecord(std::uint8_t* Record) {
  RecordFile File;
  if (RecordOpen(File, DropFileName(PcboardNames.Opened), PcboardRecordSize) != DosOk)
    DropFileFailure(DropFailure::CannotOpen, PcboardNames);
  int Error = RecordRead(File, Record);
  int CloseError = RecordClose(File);
  if (Error != DosOk || CloseError != DosOk) DropFileFailure(DropFailure::ReadError, PcboardNames);
}

// Reads record Number (counted from 1) of USERS, or ends the program. The
// position is Number - 1 in 16 bits taken as signed, so 0 and numbers
// above 32768 lie outside the file.
void ReadUsersRecord(std::uint16_t Number, std::uint8_t* Record) {
  RecordFile File;
  if (RecordOpen(File, DropFileName(UsersNames.Opened), UsersRecordSize) != DosOk)
    DropFileFailure(DropFailure::CannotOpen, UsersNames);
  auto Position = static_cast<std::int16_t>(static_cast<std::uint16_t>(Number - 1));
  int Error = RecordSeek(File, Position);
  if (Error == DosOk) Error = RecordRead(File, Record);
  int CloseError = RecordClose(File);
  if (Error != DosOk || CloseError != DosOk) DropFileFailure(DropFailure::ReadError, UsersNames);
}

}  // namespace

// Removes the blanks at the start of the text, then those at its end;
// tabs and zero bytes stay.
void TrimSpaces(ShortText& Text) {
  std::string_view View = TextView(Text);
  while (!View.empty() && View.front() == ' ') View.remove_prefix(1);
  while (!View.empty() && View.back() == ' ') View.remove_suffix(1);
  TextAssign(Text, View);
}

// PCBOARD.SYS and USERS: both must exist before either is read.
void ReadPcboardSys() {
  if (!FileExists(DropFileName(PcboardNames.Tested)))
    DropFileFailure(DropFailure::NotFound, PcboardNames);
  if (!FileExists(DropFileName(UsersNames.Tested)))
    DropFileFailure(DropFailure::NotFound, UsersNames);
  std::uint8_t Pcboard[PcboardRecordSize];
  std::uint8_t Users[UsersRecordSize];
  ReadPcboardRecord(Pcboard);
  ReadUsersRecord(Field16(Pcboard, PcbUserRecord), Users);

  Caller.ComPort = static_cast<std::int16_t>(Pcboard[PcbComPort] - '0');
  Caller.ErrorCorrected = Pcboard[PcbErrorCorrected] == '1';
  Caller.NodeNumber = Pcboard[PcbNodeNumber];
  // "Local", or anything else that is not a number, is a local caller.
  std::int32_t Speed = 0;
  if (!NumberFromText(FieldText(Pcboard, PcbConnectSpeed, 5), Speed)) Speed = 0;
  Caller.BaudRate = Speed;
  Caller.UserName = FieldText(Pcboard, PcbUserName, 25);
  Caller.UserAlias = Caller.UserName;
  Caller.UserLocation = FieldText(Users, UsersCity, 24);
  Caller.AnsiGraphics = Pcboard[PcbGraphics] == 'Y';
  Caller.SecurityLevel = Users[UsersSecurityLevel];
  Caller.MinutesAllowed = static_cast<std::int16_t>(Field16(Pcboard, PcbMinutesLeft));
  Caller.UserPhone = FieldText(Users, UsersPhone, 13);
}

// CHAIN.TXT: the alias comes before the real name, and the time left in
// seconds.
void ReadChainTxt() {
  static constexpr DropFileNames Names{"CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT",
                                       "ERROR reading from file: ", "!"};
  TextFile File;
  ShortText Line;
  DropFileOpen(File, Names);
  TextSkipLine(File);
  TextReadLine(File, Caller.UserAlias);
  TextReadLine(File, Caller.UserName);
  DropFileSkip(File, 7);
  Caller.SecurityLevel = static_cast<std::int16_t>(TextReadNumber(File));
  DropFileSkip(File, 2);
  TextReadLine(File, Line);
  Caller.AnsiGraphics = TextEquals(Line, "1");
  TextSkipLine(File);
  Caller.MinutesAllowed = static_cast<std::int16_t>(TextReadNumber(File) / 60);
  DropFileSkip(File, 3);
  Caller.BaudRate = TextReadNumber(File);
  Caller.ComPort = static_cast<std::int16_t>(TextReadNumber(File));
  DropFileClose(File, Names);
}

// ZELMOR.SYS: the flags are "Y" or "N".
void ReadZelmorSys() {
  static constexpr DropFileNames Names{"zelmor.sys", "ZELMOR.SYS", "ZELMOR.SYS",
                                       "ERROR reading from file: ", "!"};
  TextFile File;
  ShortText Line;
  DropFileOpen(File, Names);
  TextSkipLine(File);
  TextReadLine(File, Caller.UserName);
  TextSkipLine(File);
  Caller.SecurityLevel = static_cast<std::int16_t>(TextReadNumber(File));
  TextSkipLine(File);
  TextReadLine(File, Line);
  Caller.AnsiGraphics = TextEquals(Line, "Y");
  Caller.MinutesAllowed = static_cast<std::int16_t>(TextReadNumber(File));
  DropFileSkip(File, 3);
  Caller.NodeNumber = static_cast<std::int16_t>(TextReadNumber(File));
  Caller.ComPort = static_cast<std::int16_t>(TextReadNumber(File));
  Caller.BaudRate = TextReadNumber(File);
  DropFileSkip(File, 2);
  TextReadLine(File, Line);
  if (TextEquals(Line, "Y")) Caller.ErrorCorrected = true;
  DropFileSkip(File, 2);
  TextReadLine(File, Caller.UserAlias);
  DropFileClose(File, Names);
}
