// The sysop's drop to the command interpreter (Alt+D): the caller is told,
// the sysop gets the interpreter that COMSPEC names on the local screen,
// and afterwards the door has its drive, its directory and both screens
// back, and the interrupted key wait starts over.
//
// Deliberate difference from the PC: there are no run-time interrupt
// vectors to exchange around the interpreter. The platform's DosShell
// hands the sysop's terminal to it and leaves the caller's line with the
// door, whose receive ring keeps filling meanwhile.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"

std::uint8_t ShellScreenSave[ScreenBlockBytes];

namespace {

constexpr std::uint8_t ShellAttr = 0x07;
constexpr std::string_view ShellBanner = "Type EXIT to return to the door.....";

// A line on the local console only, at the cursor.
void ConsoleLine(std::string_view Text) {
  for (char Byte : Text) ConsoleWriteByte(static_cast<std::uint8_t>(Byte));
  ConsoleWriteByte(13);
  ConsoleWriteByte(10);
}

// The drive letter of a directory in DOS form ("C:\BBS"), or 0.
char DriveOf(const char* Directory) {
  char Letter = Directory[0];
  bool IsLetter = (Letter >= 'A' && Letter <= 'Z') || (Letter >= 'a' && Letter <= 'z');
  return IsLetter && Directory[1] == ':' ? Letter : 0;
}

// Makes the remembered drive and directory current again; when that is
// not possible the program ends with the DOS error as its exit code.
void ReturnToDirectory(const char* Directory) {
  if (Directory[0] == 0) return;  // the directory could not be read before the drop
  if (char Drive = DriveOf(Directory)) {
    if (int Error = DosSetDrive(Drive); Error != DosOk) DosExit(Error);
  }
  if (int Error = DosChangeDirectory(Directory); Error != DosOk) DosExit(Error);
}

}  // namespace

// The drop to the command interpreter and the return from it.
void DropToDos() {
  int Column = ConsoleWhereX(), Row = ConsoleWhereY();
  std::int16_t Foreground = DoorForeground(), Background = DoorBackground();
  SaveScreenBlock(1, 1, ScreenColumns, ScreenRows, ShellScreenSave);

  DoorSetColor(14, 0);
  DoorWriteLn("");
  DoorWriteLn("Your sysop has dropped to DOS.....");

  char Directory[4096] = {};  // a host path may be longer than a DOS one
  if (DosCurrentDirectory(Directory, sizeof Directory) == 0) Directory[0] = 0;

  TextAttr = ShellAttr;
  ConsoleClearWindow();
  ConsoleLine(ShellBanner);
  const char* Interpreter = DosGetEnv("COMSPEC");
  DosShell(Interpreter != nullptr ? Interpreter : "");

  ReturnToDirectory(Directory);
  RestoreScreenBlock(1, 1, ScreenColumns, ScreenRows, ShellScreenSave);
  ConsoleGotoXY(Column, Row);
  DoorSetColor(Foreground, Background);
  DoorClearScreen();
  RepaintCallerScreen(ShellScreenSave);
  DoorSetColor(Foreground, Background);
  DoorWrite(" \b");
  DoorGotoXY(static_cast<std::int16_t>(Column), static_cast<std::int16_t>(Row));
}
