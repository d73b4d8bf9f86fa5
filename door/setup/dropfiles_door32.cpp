// DOOR32.SYS, the drop file that boards write for doors native to their
// own system, into the caller record.
//
// Eleven lines, read by the door's reading conventions through the frame
// of dropfiles_first.cpp: comm type (0 local, 1 serial, 2 telnet), comm
// handle, baud rate, BBS id, user record number, real name, alias,
// security level, minutes left, emulation (0 ASCII, 1 ANSI, 2 AVATAR,
// 3 RIP, 4 MAX GRAPHICS), node number. A caller on a serial device or a
// socket comes as a descriptor that the board leaves open for the door:
// it becomes COM1's far end ("fd:N", or "telnet:N" for comm type 2)
// through the platform's settings, unless a COM1 setting names the line.
//
// Deliberate choices:
//  - a comm type other than 0, 1 and 2 is a read error, since the door
//    cannot tell where the caller is;
//  - a remote caller whose baud rate is 0 is taken at 38400, the speed
//    boards give a telnet caller, as 0 would mean local mode.
#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

constexpr std::int32_t CommLocal = 0;
constexpr std::int32_t CommSerial = 1;
constexpr std::int32_t CommTelnet = 2;

constexpr std::int16_t Door32Port = 1;            // the caller's line is COM1
constexpr std::int32_t RemoteSpeedUnknown = 38400;

// DOOR32.SYS lines.
constexpr int Door32LineCommType = 1;
constexpr int Door32LineCommHandle = 2;
constexpr int Door32LineSpeed = 3;
constexpr int Door32LineUserName = 6;      // after the board's id and the caller's record number
constexpr int Door32LineAlias = 7;
constexpr int Door32LineSecurityLevel = 8;
constexpr int Door32LineMinutesLeft = 9;
constexpr int Door32LineEmulation = 10;
constexpr int Door32LineNode = 11;

constexpr DropFileNames Door32Names{"door32.sys", "door32.sys", "DOOR32.SYS",
                                    DropFileReadingLead, "!"};

// COM1's far end: the board's descriptor, or the COM1 setting.
void TakeCommHandle(std::int32_t CommType, std::int32_t Handle, const DropFileNames& Names) {
  if (Config.CallerLineSet) return;
  ShortText Value = MakeText(CommType == CommTelnet ? "telnet:" : "fd:");
  TextAppendNumber(Value, Handle);
  const char* Problem = Handle < 0 ? "a descriptor number is expected"
                                   : PlatformSetting("COM1", Value.Text);
  if (Problem == nullptr) return;
  ShortText Message = MakeText("ERROR: Comm handle ");
  TextAppendNumber(Message, Handle);
  TextAppend(Message, " of ");
  TextAppend(Message, TextView(UpCaseText(Config.DropFilePath)));
  TextAppend(Message, Names.Shown);
  TextAppend(Message, " cannot be used (");
  TextAppend(Message, Problem);
  TextAppend(Message, ")");
  SetupFailure(TextView(Message));
}

}  // namespace

// DOOR32.SYS: comm type 0 is local mode, 1 and 2 a caller on the handle.
void ReadDoor32Sys() {
  DropFile Drop;
  DropFileOpen(Drop, Door32Names);
  std::int32_t CommType = DropFileNumber(Drop, Door32LineCommType);
  std::int32_t Handle = DropFileNumber(Drop, Door32LineCommHandle);
  std::int32_t Speed = DropFileNumber(Drop, Door32LineSpeed);
  DropFileText(Drop, Door32LineUserName, Caller.UserName);
  DropFileText(Drop, Door32LineAlias, Caller.UserAlias);
  Caller.SecurityLevel = static_cast<std::int16_t>(DropFileNumber(Drop, Door32LineSecurityLevel));
  Caller.MinutesAllowed = static_cast<std::int16_t>(DropFileNumber(Drop, Door32LineMinutesLeft));
  Caller.AnsiGraphics = DropFileNumber(Drop, Door32LineEmulation) >= 1;
  Caller.NodeNumber = static_cast<std::int16_t>(DropFileNumber(Drop, Door32LineNode));
  bool Known = CommType == CommLocal || CommType == CommSerial || CommType == CommTelnet;
  if (!Known) DropFileReadError(Drop);  // no caller the door can reach
  DropFileClose(Drop);

  if (CommType == CommLocal) {
    Caller.ComPort = 0;
    Caller.BaudRate = 0;
    return;
  }
  Caller.ComPort = Door32Port;
  Caller.BaudRate = Speed > 0 ? Speed : RemoteSpeedUnknown;
  TakeCommHandle(CommType, Handle, Drop.Names);
}
