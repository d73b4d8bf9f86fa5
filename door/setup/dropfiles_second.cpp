// Drop files, second group: PCBOARD.SYS with the board's user file USERS,
// CHAIN.TXT and ZELMOR.SYS into the caller record.
//
// PCBOARD.SYS is a file of 128-byte records of which the first is read;
// USERS a file of 400-byte records of which the one PCBOARD.SYS names is
// read. Offsets count from 0 within a record, numbers are little-endian,
// and text fields are runs of bytes filled out with blanks. Both files are
// tested before either is read, and no field is written unless both
// records were read. CHAIN.TXT and ZELMOR.SYS are text files read through
// the frame of dropfiles_first.cpp. Every failure writes its message on the
// local console only and ends the program with exit code 0.
//
// Taken as today's boards write them (a DOS-era file reads as before):
//  - a text field ends at its first NUL, then its blanks are trimmed;
//  - a connect speed that is neither "Local" nor digits and blanks (a
//    connection's name such as "Telne", or "3840" cut short by a NUL)
//    gives the DTE speed at its own offset;
//  - without USERS, USERS.SYS: one caller's record in PCBoard 15's layout;
//  - CHAIN.TXT's speed "KB" is a local logon, and its numbers may carry a
//    decimal fraction ("3540.00").
#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

constexpr unsigned PcboardRecordSize = 128;
constexpr unsigned UsersRecordSize = 400;

// PCBOARD.SYS, first record.
constexpr int PcbErrorCorrected = 10;  // "1" when the connection corrects errors
constexpr int PcbGraphics = 11;        // "Y" when the caller uses graphics
constexpr int PcbDteSpeed = 13;        // PcbSpeedWidth bytes, text: the port's speed
constexpr int PcbConnectSpeed = 18;    // PcbSpeedWidth bytes, text
constexpr int PcbUserRecord = 23;      // 16 bits, USERS record counted from 1
constexpr int PcbUserName = 84;        // PcbUserNameWidth bytes
constexpr int PcbMinutesLeft = 109;    // 16 bits, signed
constexpr int PcbNodeNumber = 111;     // 0-255
constexpr int PcbComPort = 125;        // the port as a digit character
constexpr int PcbSpeedWidth = 5;
constexpr int PcbUserNameWidth = 25;

// USERS, the caller's record.
constexpr int UsersCity = 25;           // UsersCityWidth bytes
constexpr int UsersPhone = 61;          // UsersPhoneWidth bytes
constexpr int UsersSecurityLevel = 107; // 0-255
constexpr int UsersCityWidth = 24;
constexpr int UsersPhoneWidth = 13;

// USERS.SYS: a header, then the one caller's record, its texts ending at a
// NUL.
constexpr unsigned UsersSysHeaderSize = 40;
constexpr int UsersSysCity = 26;           // UsersSysCityWidth bytes
constexpr int UsersSysPhone = 78;          // UsersSysPhoneWidth bytes, home and voice
constexpr int UsersSysSecurityLevel = 105; // 16 bits
constexpr int UsersSysCityWidth = 25;
constexpr int UsersSysPhoneWidth = 14;
constexpr unsigned UsersSysReadSize = UsersSysHeaderSize + UsersSysSecurityLevel + 2;
static_assert(UsersSysReadSize <= UsersRecordSize, "USERS.SYS is read into USERS's buffer");

// CHAIN.TXT lines.
constexpr int ChainLineAlias = 2;
constexpr int ChainLineUserName = 3;
constexpr int ChainLineSecurityLevel = 11;
constexpr int ChainLineGraphics = 14;     // "1"
constexpr int ChainLineSecondsLeft = 16;
constexpr int ChainLineSpeed = 20;        // "KB" for a local logon
constexpr int ChainLinePort = 21;

// ZELMOR.SYS lines.
constexpr int ZelmorLineUserName = 2;
constexpr int ZelmorLineSecurityLevel = 4;
constexpr int ZelmorLineGraphics = 6;        // "Y"
constexpr int ZelmorLineMinutesLeft = 7;
constexpr int ZelmorLineNode = 11;
constexpr int ZelmorLinePort = 12;
constexpr int ZelmorLineSpeed = 13;
constexpr int ZelmorLineErrorCorrected = 16; // "Y"
constexpr int ZelmorLineAlias = 19;

constexpr DropFileNames PcboardNames{"pcboard.sys", "pcboard.sys", "PCBOARD.SYS",
                                     DropFileReadingLead, "!"};
constexpr DropFileNames UsersNames{"USERS", "users", "USERS", DropFileReadingLead, "!"};
constexpr DropFileNames ChainNames{"CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT", DropFileReadingLead, "!"};
constexpr DropFileNames ZelmorNames{"zelmor.sys", "ZELMOR.SYS", "ZELMOR.SYS", DropFileReadingLead,
                                    "!"};
constexpr DropFileNames UsersSysNames{"USERS.SYS", "users.sys", "USERS.SYS",
                                      DropFileReadingLead, "!"};

// The bytes of a fixed-width field.
std::string_view FieldBytes(const std::uint8_t* Record, int Offset, int Width) {
  return std::string_view(reinterpret_cast<const char*>(Record + Offset),
                          static_cast<std::size_t>(Width));
}

// A fixed-width text field: its bytes up to the first NUL, then
// TrimSpaces.
ShortText FieldText(const std::uint8_t* Record, int Offset, int Width) {
  std::string_view Bytes = FieldBytes(Record, Offset, Width);
  ShortText Text = MakeText(Bytes.substr(0, Bytes.find('\0')));
  TrimSpaces(Text);
  return Text;
}

// A speed field as a number; 0, a local caller, when it is none.
std::int32_t SpeedField(const std::uint8_t* Record, int Offset) {
  std::int32_t Speed = 0;
  ConvertNumber(TextView(FieldText(Record, Offset, PcbSpeedWidth)), {}, Speed);
  return Speed;
}

// "Local", or digits and blanks, read as they always were; anything else
// is a board's own text there, and the DTE speed tells the line's speed.
std::int32_t ConnectSpeed(const std::uint8_t* Record) {
  std::string_view Bytes = FieldBytes(Record, PcbConnectSpeed, PcbSpeedWidth);
  if (Bytes == "Local") return 0;
  if (Bytes.find_first_not_of("0123456789 ") == std::string_view::npos)
    return SpeedField(Record, PcbConnectSpeed);
  return SpeedField(Record, PcbDteSpeed);
}

// A 16-bit little-endian field.
std::uint16_t Field16(const std::uint8_t* Record, int Offset) {
  return static_cast<std::uint16_t>(Record[Offset] | Record[Offset + 1] << 8);
}

// Reads record Position (counted from 0) of the file of Size-byte records
// that Names opens, or ends the program with its open or read failure.
void ReadRecordAt(const DropFileNames& Names, unsigned Size, std::int32_t Position,
                  std::uint8_t* Record) {
  RecordFile File;
  if (RecordOpen(File, DropFileName(Names.Opened), Size) != DosOk)
    DropFileFailure(DropFailure::CannotOpen, Names);
  int Error = RecordSeek(File, Position);
  if (Error == DosOk) Error = RecordRead(File, Record);
  int CloseError = RecordClose(File);
  if (Error != DosOk || CloseError != DosOk) DropFileFailure(DropFailure::ReadError, Names);
}

// The USERS position of record Number (counted from 1): Number - 1 in 16
// bits taken as signed, so 0 and numbers above 32768 lie outside the file.
std::int32_t UsersPosition(std::uint16_t Number) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(Number - 1));
}

}  // namespace

// PCBOARD.SYS and USERS (or USERS.SYS): both must exist before either is
// read.
void ReadPcboardSys() {
  const DropFileNames Names = DropFileNamed(PcboardNames);
  if (!FileExists(DropFileName(Names.Tested))) DropFileFailure(DropFailure::NotFound, Names);
  bool UsersSys = !FileExists(DropFileName(UsersNames.Tested));
  if (UsersSys && !FileExists(DropFileName(UsersSysNames.Tested)))
    DropFileFailure(DropFailure::NotFound, UsersNames);
  std::uint8_t Pcboard[PcboardRecordSize];
  std::uint8_t Users[UsersRecordSize];
  ReadRecordAt(Names, PcboardRecordSize, 0, Pcboard);
  // USERS.SYS is read from its start: its header, then the caller's record.
  if (UsersSys)
    ReadRecordAt(UsersSysNames, UsersSysReadSize, 0, Users);
  else
    ReadRecordAt(UsersNames, UsersRecordSize, UsersPosition(Field16(Pcboard, PcbUserRecord)),
                 Users);

  Caller.ComPort = static_cast<std::int16_t>(Pcboard[PcbComPort] - '0');
  Caller.ErrorCorrected = Pcboard[PcbErrorCorrected] == '1';
  Caller.NodeNumber = Pcboard[PcbNodeNumber];
  Caller.BaudRate = ConnectSpeed(Pcboard);
  Caller.UserName = FieldText(Pcboard, PcbUserName, PcbUserNameWidth);
  Caller.UserAlias = Caller.UserName;
  Caller.AnsiGraphics = Pcboard[PcbGraphics] == 'Y';
  Caller.MinutesAllowed = static_cast<std::int16_t>(Field16(Pcboard, PcbMinutesLeft));
  if (UsersSys) {
    const std::uint8_t* Record = Users + UsersSysHeaderSize;
    Caller.UserLocation = FieldText(Record, UsersSysCity, UsersSysCityWidth);
    Caller.SecurityLevel = static_cast<std::int16_t>(Field16(Record, UsersSysSecurityLevel));
    Caller.UserPhone = FieldText(Record, UsersSysPhone, UsersSysPhoneWidth);
  } else {
    Caller.UserLocation = FieldText(Users, UsersCity, UsersCityWidth);
    Caller.SecurityLevel = Users[UsersSecurityLevel];
    Caller.UserPhone = FieldText(Users, UsersPhone, UsersPhoneWidth);
  }
}

// CHAIN.TXT: the alias comes before the real name, and the time left in
// seconds.
void ReadChainTxt() {
  DropFile Drop;
  ShortText Line;
  DropFileOpen(Drop, ChainNames);
  DropFileText(Drop, ChainLineAlias, Caller.UserAlias);
  DropFileText(Drop, ChainLineUserName, Caller.UserName);
  Caller.SecurityLevel = static_cast<std::int16_t>(DropFileNumber(Drop, ChainLineSecurityLevel));
  DropFileText(Drop, ChainLineGraphics, Line);
  Caller.AnsiGraphics = TextEquals(Line, "1");
  std::int32_t SecondsLeft = DropFileNumber(Drop, ChainLineSecondsLeft);
  Caller.MinutesAllowed = static_cast<std::int16_t>(SecondsLeft / 60);
  // "KB" (the keyboard) is the board's local logon.
  DropFileToken(Drop, ChainLineSpeed, Line);
  Caller.BaudRate = TextEquals(Line, "KB") ? 0 : DropFileConvert(Drop, Line);
  Caller.ComPort = static_cast<std::int16_t>(DropFileNumber(Drop, ChainLinePort));
  DropFileClose(Drop);
}

// ZELMOR.SYS: the flags are "Y" or "N".
void ReadZelmorSys() {
  DropFile Drop;
  ShortText Line;
  DropFileOpen(Drop, ZelmorNames);
  DropFileText(Drop, ZelmorLineUserName, Caller.UserName);
  Caller.SecurityLevel = static_cast<std::int16_t>(DropFileNumber(Drop, ZelmorLineSecurityLevel));
  DropFileText(Drop, ZelmorLineGraphics, Line);
  Caller.AnsiGraphics = TextEquals(Line, "Y");
  Caller.MinutesAllowed = static_cast<std::int16_t>(DropFileNumber(Drop, ZelmorLineMinutesLeft));
  Caller.NodeNumber = static_cast<std::int16_t>(DropFileNumber(Drop, ZelmorLineNode));
  Caller.ComPort = static_cast<std::int16_t>(DropFileNumber(Drop, ZelmorLinePort));
  Caller.BaudRate = DropFileNumber(Drop, ZelmorLineSpeed);
  DropFileText(Drop, ZelmorLineErrorCorrected, Line);
  if (TextEquals(Line, "Y")) Caller.ErrorCorrected = true;
  DropFileText(Drop, ZelmorLineAlias, Caller.UserAlias);
  DropFileClose(Drop);
}
