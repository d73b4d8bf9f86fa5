// The mailbox lookup and the launch of the mail system: the caller's name
// is looked up in the mailbox list; a caller with a mailbox is taken into
// the mail system's directory, offered the menu, and on "1" the mail
// system runs through the command interpreter ("COMSPEC", " /c " and the
// command line). Then the door goes back to its own directory and shows
// the closing screen.
//
// The list is matched line by line, exactly: same length, same bytes.
// Deliberate choice: an empty list name (a configuration of fewer than six
// lines) is a list that cannot be opened. The run-time would open standard
// input under that name, and on Linux standard input can be the caller's
// line: the caller would type the list that decides who has a mailbox.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "postoffice/postoffice.h"

ShortText SavedDirectory;

namespace {

constexpr std::uint8_t CarriageReturn = 13;
constexpr char Bullet = '\xFE';
// The command tail hands the command line to the interpreter to run.
constexpr std::string_view RunCommandSwitch = " /c ";

// Ends the program when the list cannot be opened: the searching message
// on row 4 is blanked and the error shown above it.
[[noreturn]] void MailboxListMissing() {
  WriteCentered(15, 7, MakeText("                                  "), 4);
  WriteCentered(14, 7, MakeText("Error : Can not locate the Mailboxes, halting..."), 3);
  DoorLog("mailbox list '", TextView(PostOffice.MailboxListFile), "' cannot be opened");
  DosExit(1);
}

// True when a line of the list is the caller's name; the first such line
// ends the search.
bool CallerHasMailbox() {
  TextFile List;
  if (PostOffice.MailboxListFile.Length == 0 || TextOpen(List, PostOffice.MailboxListFile) != DosOk)
    MailboxListMissing();
  bool Found = false;
  while (!TextEof(List) && !Found) {
    ShortText Line;
    TextReadLine(List, Line);
    if (List.Error != 0) DoorRunError(List.Error);
    Found = TextView(Line) == TextView(Caller.UserName);
  }
  if (int Error = TextClose(List); Error != DosOk) DoorRunError(Error);
  DoorLog(Found ? "mailbox found for " : "no mailbox for ", TextView(Caller.UserName));
  return Found;
}

ShortText CurrentDirectory() {
  char Path[ShortTextCapacity + 1];
  int Length = DosCurrentDirectory(Path, sizeof Path);
  return MakeText(std::string_view(Path, static_cast<std::size_t>(Length)));
}

// A text made of two parts.
ShortText Joined(std::string_view First, std::string_view Second) {
  ShortText Text = MakeText(First);
  TextAppend(Text, Second);
  return Text;
}

void WriteRipMenu() {
  std::string_view Bbs = TextView(Config.BbsName);
  DoorWriteLn("!|1B0000020QPI030F080F010900020E07000000|Y00000100|1U5R3R6B4B1D00<>1<>1");
  DoorWriteLn("!|Y06000100|c0F|@6N3OVelmora Network Host|c00|@6M3NVelmora Network Host|#|#|#");
  DoorWriteLn("!|1B0000020QPI030F080F010900020E07000000|W00");
  ShortText Line = Joined("!|Y00000100|1U5R4V6B5F1E00<>2<>2|Y06000100|c0F|@6P4R", Bbs);
  TextAppend(Line, "|c00");
  DoorWriteLn(Line);
  Line = Joined("!|@6O4Q", Bbs);
  TextAppend(Line, "|#|#|#");
  DoorWriteLn(Line);
}

void WriteAnsiMenu() {
  DoorGotoXY(1, 8);
  ShortText Line = Joined("^C", TextView(Caller.UserName));
  TextAppend(Line, "^A, Choose one of the following options : ");
  WriteCaretText(Line);
  DoorWriteLn("");
  DoorWriteLn("");
  Line = MakeText("^E");
  TextAppendChar(Line, Bullet);
  TextAppend(Line, " ^F1. ^9Velmora Network ");
  WriteCaretText(Line);
  DoorWriteLn("");
  Line = MakeText("^E");
  TextAppendChar(Line, Bullet);
  TextAppend(Line, " ^F2. ^9");
  TextAppend(Line, TextView(Config.BbsName));
  TextAppendChar(Line, ' ');
  WriteCaretText(Line);
  DoorWriteLn("");
  DoorWriteLn("");
  DoorSetColor(15, 0);
  DoorWrite("Your Choice : ");
  DoorSetColor(7, 0);
}

void WritePlainMenu() {
  DoorGotoXY(1, 8);
  DoorWriteLn(Joined(TextView(Caller.UserName), ", Choose one of the following options :"));
  DoorWriteLn("");
  ShortText Line;
  TextAppendChar(Line, Bullet);
  TextAppend(Line, " 1. Velmora Network");
  DoorWriteLn(Line);
  Line = ShortText{};
  TextAppendChar(Line, Bullet);
  TextAppend(Line, " 2. ");
  TextAppend(Line, TextView(Config.BbsName));
  DoorWriteLn(Line);
  DoorWriteLn("");
  DoorWrite("Your Choice : ");
}

}  // namespace

// Looks the caller up and, with a mailbox, serves the menu and the mail
// system; ends the program with exit code 1 when the list cannot be opened.
void FindMailbox() {
  if (!CallerHasMailbox()) {
    WriteCentered(4, 7, MakeText("You do not have a Velmora box at the Post Office..."), 4);
    Delay(1000);
    return;
  }
  WriteCentered(1, 7, MakeText("Your Mail Box was located, Entering Velmora System..."), 4);
  for (int Count = 0; Count < 3; ++Count) DoorWriteLn("");
  SavedDirectory = CurrentDirectory();
  ChangeDirectoryTo(MailDirectory(PostOffice.MailCommand));
  DoorSetColor(7, 0);
  if (ChooseOption()) {
    DoorClearScreen();
    LaunchMailSystem(PostOffice.MailCommand);
    DoorClearScreen();
  }
  ChangeDirectoryTo(SavedDirectory);
  ShowReturnScreen();
}

// The command line's text before the eight characters in front of its
// first blank: the program's directory when the line starts with its full
// path and an 8.3 name of 3 + 1 + 3 characters ("D:\MAIL\RUN.BAT 1").
ShortText MailDirectory(const ShortText& CommandLine) {
  std::size_t Blank = TextView(CommandLine).find(' ');
  int Position = Blank == std::string_view::npos ? 0 : static_cast<int>(Blank) + 1;
  int Count = Position - 9;
  ShortText Directory;
  if (Count > 0) TextAssign(Directory, TextView(CommandLine).substr(0, Count));
  // A line end on the run-time's standard output: the local console only.
  ConsoleWriteStandard("\r\n", 2);
  return Directory;
}

// Makes a drive and directory current: a drive letter and colon first
// select the drive, then the whole text is the directory. Failures end the
// program as run-time errors 15 (invalid drive) and 3 (path not found).
void ChangeDirectoryTo(const ShortText& Directory) {
  if (Directory.Length == 0) return;
  if (Directory.Length >= 2 && Directory.Text[1] == ':') {
    if (DosSetDrive(Directory.Text[0]) != DosOk) DoorRunError(DosInvalidDrive);
    if (Directory.Length == 2) return;
  }
  int Error = DosChangeDirectory(Directory.Text);
  if (Error == DosInvalidDrive) DoorRunError(DosInvalidDrive);
  if (Error != DosOk) DoorRunError(DosPathNotFound);
}

// The menu: the mail network or back to the board. Only "1" and "2" are
// taken; the answer is echoed with a line end.
bool ChooseOption() {
  if (DetectRip())
    WriteRipMenu();
  else if (Caller.AnsiGraphics)
    WriteAnsiMenu();
  else
    WritePlainMenu();
  std::uint8_t Key;
  do Key = DoorGetKey();
  while (Key != '1' && Key != '2');
  DoorWriteLn(std::string_view(reinterpret_cast<const char*>(&Key), 1));
  return Key == '1';
}

// Runs the mail system through the command interpreter in the current
// directory; when it cannot be started, says so and waits for Enter.
void LaunchMailSystem(const ShortText& CommandLine) {
  SpawnSetup("C:\\", 255, 0, 0);
  const char* Interpreter = DosGetEnv("COMSPEC");
  if (Interpreter == nullptr) Interpreter = "";
  ShortText Arguments = Joined(RunCommandSwitch, TextView(CommandLine));
  // The environment segment is the platform's to choose: the mail system
  // gets the door's own environment.
  DoorLog("mail program started: ", TextView(CommandLine));
  if (LogMailExit(SpawnRun(Interpreter, Arguments.Text, 0)) >= 0) return;
  DoorWriteLn("");
  DoorWriteLn(Joined("ERROR : COULD NOT SPAWN TO, ", TextView(CommandLine)));
  DoorWriteLn("");
  DoorWriteLn("Press ENTER to Return to BBS System");
  while (DoorGetKey() != CarriageReturn) {
  }
}
