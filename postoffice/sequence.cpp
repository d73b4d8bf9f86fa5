// The program's sequence, from the door layer's start to the exit code,
// and the post office's own two lines of the configuration file.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"
#include "postoffice/postoffice.h"

PostOfficeConfig PostOffice;

void ReadPostOfficeConfig() {
  TextFile File;
  int Error = TextOpen(File, MakeText(ArgText(1)));
  if (Error != DosOk) DoorRunError(Error);
  int LineNumber = 1;
  while (!TextEof(File)) {
    ShortText Line;
    TextReadLine(File, Line);
    if (File.Error != 0) DoorRunError(File.Error);
    if (LineNumber == 6) PostOffice.MailboxListFile = Line;
    if (LineNumber == 7) PostOffice.MailCommand = Line;
    ++LineNumber;
  }
  Error = TextClose(File);
  if (Error != DosOk) DoorRunError(Error);
}

[[noreturn]] void RunPostOffice() {
  DoorStartUp();
  TextAssign(Caller.DoorName, "Post Office 1.0");
  DoorClearScreen();
  ShowOpeningScreen();
  ReadPostOfficeConfig();
  FindMailbox();
  DosExit(0);
}
