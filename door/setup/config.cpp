// The door configuration file (lines 1 to 5, and the settings from line 8
// on), the settings of the command line, the local logon, and the small
// text and file helpers that the set-up shares (UpCaseChar, UpCaseText,
// TrimSpaces, FileExists).
//
// One configuration serves every node: the board puts what differs per
// node on the command line, as NAME=VALUE arguments after the DOS ones
// ("door.cfg /L", "door.cfg 5"), and these override lines 8 on. Both go
// through DoorSetting. DROPDIR overrides line 2, DROPFILE names the drop
// file; every other name is the platform's (COM1 to COM4, drives,
// CONSOLE).
//
// Every text here goes to the local console only, through standard
// output; the serial port is not open yet. A failure writes two bells, the
// bullet (CP437 0xFE and a blank) and its message, and ends the program
// with exit code 0.
#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view Bullet = "\xFE ";
constexpr std::string_view Bells = "\a\a";
constexpr std::string_view LineEnd = "\r\n";

void WriteStandard(std::string_view Bytes) { ConsoleWriteStandard(Bytes.data(), Bytes.size()); }

// A drop-file directory written the host's way: a "/" in it, and neither
// a drive letter nor a "\".
bool IsHostPath(const ShortText& Path) {
  std::string_view Text = TextView(Path);
  bool HasDrive = Text.size() >= 2 && Text[1] == ':';
  return !HasDrive && Text.find('/') != std::string_view::npos &&
         Text.find('\\') == std::string_view::npos;
}

// Splits "NAME = VALUE" into its two trimmed halves; false when the line
// has no "=" or no name.
bool SplitSetting(const ShortText& Line, ShortText& Name, ShortText& Value) {
  std::string_view Text = TextView(Line);
  std::size_t Equals = Text.find('=');
  if (Equals == std::string_view::npos) return false;
  TextAssign(Name, Text.substr(0, Equals));
  TextAssign(Value, Text.substr(Equals + 1));
  TrimSpaces(Name);
  TrimSpaces(Value);
  return Name.Length > 0 && TextView(Name).find(' ') == std::string_view::npos;
}

// NAME=VALUE with a name of a letter, then letters, digits, "_" or ":".
bool IsSettingArgument(std::string_view Text) {
  std::size_t Equals = Text.find('=');
  if (Equals == 0 || Equals == std::string_view::npos) return false;
  if (!((Text[0] >= 'A' && Text[0] <= 'Z') || (Text[0] >= 'a' && Text[0] <= 'z'))) return false;
  for (char Byte : Text.substr(0, Equals)) {
    bool Word = (Byte >= 'A' && Byte <= 'Z') || (Byte >= 'a' && Byte <= 'z') ||
                (Byte >= '0' && Byte <= '9') || Byte == '_' || Byte == ':';
    if (!Word) return false;
  }
  return true;
}

// A drop file's name is a name, not a path: DROPDIR says where it is.
bool IsPlainName(const ShortText& Name) {
  std::string_view Text = TextView(Name);
  return !Text.empty() && Text.find_first_of("/\\:") == std::string_view::npos &&
         Text != "." && Text != "..";
}

// The set-up failure of a setting that cannot be used: where it stands,
// its text and why.
[[noreturn]] void SettingFailure(std::string_view Where, std::string_view Text,
                                 std::string_view Problem) {
  ShortText Message = MakeText("ERROR: ");
  TextAppend(Message, Where);
  TextAppend(Message, " cannot be used: ");
  TextAppend(Message, Text);
  TextAppend(Message, " (");
  TextAppend(Message, Problem);
  TextAppend(Message, ")");
  SetupFailure(TextView(Message));
}

}  // namespace

[[noreturn]] void SetupFailure(std::string_view Message) {
  LogSetupFailure(Message);
  WriteStandard(Bells);
  WriteStandard(Bullet);
  WriteStandard(Message);
  WriteStandard(LineEnd);
  DosExit(0);
}

[[noreturn]] void SetupFailure(std::string_view First, std::string_view Second,
                               std::string_view Third) {
  ShortText Message = MakeText(First);
  TextAppend(Message, Second);
  TextAppend(Message, Third);
  SetupFailure(TextView(Message));
}

char UpCaseChar(char Byte) {
  return Byte >= 'a' && Byte <= 'z' ? static_cast<char>(Byte - 0x20) : Byte;
}

ShortText UpCaseText(const ShortText& Text) {
  ShortText Upper = Text;
  for (int Index = 0; Index < Upper.Length; ++Index)
    Upper.Text[Index] = UpCaseChar(Upper.Text[Index]);
  return Upper;
}

void TrimSpaces(ShortText& Text) {
  std::string_view View = TextView(Text);
  while (!View.empty() && View.front() == ' ') View.remove_prefix(1);
  while (!View.empty() && View.back() == ' ') View.remove_suffix(1);
  TextAssign(Text, View);
}

bool FileExists(const ShortText& Name) {
  RecordFile File;
  if (RecordOpen(File, Name, 128) != DosOk) return false;
  return RecordClose(File) == DosOk && Name.Length > 0;
}

void LocalLogon() {
  WriteStandard(Bullet);
  WriteStandard("Local Logon");
  WriteStandard(LineEnd);
  do {
    WriteStandard(Bullet);
    WriteStandard("Please enter your name: ");
    char Typed[ShortTextCapacity];
    int Length = ConsoleReadLine(Typed, ShortTextCapacity);
    TextAssign(Caller.UserName, std::string_view(Typed, static_cast<std::size_t>(Length)));
  } while (Caller.UserName.Length == 0);
}

const char* DoorSetting(const ShortText& Name, const ShortText& Value) {
  if (LogSetting(Name, Value)) return nullptr;
  ShortText Upper = UpCaseText(Name);
  if (TextEquals(Upper, "DROPDIR")) {
    Config.DropFilePath = Value;
    return nullptr;
  }
  if (TextEquals(Upper, "DROPFILE")) {
    if (!IsPlainName(Value)) return "a file name without a directory is expected";
    Config.DropFile = Value;
    return nullptr;
  }
  const char* Problem = PlatformSetting(Name.Text, Value.Text);
  if (Problem == nullptr && TextEquals(Upper, "COM1")) Config.CallerLineSet = true;
  return Problem;
}

void ReadPlatformSettings(const ShortText& ConfigName) {
  TextFile File;
  if (TextOpen(File, ConfigName) != DosOk) return;
  int LineNumber = 0;
  while (!TextEof(File)) {
    ShortText Line, Name, Value;
    TextReadLine(File, Line);
    if (++LineNumber < 8 || !SplitSetting(Line, Name, Value)) continue;
    const char* Problem = DoorSetting(Name, Value);
    if (Problem == nullptr) continue;
    TextClose(File);
    ShortText Where = MakeText("Line ");
    TextAppendNumber(Where, LineNumber);
    TextAppend(Where, " of '");
    TextAppend(Where, ArgText(1));
    TextAppend(Where, "'");
    SettingFailure(TextView(Where), TextView(Line), Problem);
  }
  TextClose(File);
}

int DoorArgCount() {
  for (int Index = 2; Index <= ArgCount(); ++Index)
    if (IsSettingArgument(ArgText(Index))) return Index - 1;
  return ArgCount();
}

void ReadCommandSettings() {
  for (int Index = DoorArgCount() + 1; Index <= ArgCount(); ++Index) {
    std::string_view Text = ArgText(Index);
    ShortText Line = MakeText(Text), Name, Value;
    const char* Problem = nullptr;
    if (Text.size() > ShortTextCapacity)
      Problem = "longer than 255 characters";
    else if (!IsSettingArgument(Text) || !SplitSetting(Line, Name, Value))
      Problem = "NAME=VALUE is expected";
    else
      Problem = DoorSetting(Name, Value);
    if (Problem == nullptr) continue;
    ShortText Where = MakeText("Argument ");
    TextAppendNumber(Where, Index);
    // The start of an over-long argument leaves room for the reason.
    std::string_view Shown = TextView(Line);
    if (Text.size() > ShortTextCapacity) Shown = Shown.substr(0, 60);
    SettingFailure(TextView(Where), Shown, Problem);
  }
}

void ReadDoorConfig() {
  if (ArgCount() < 1) SetupFailure("ERROR: Config file name not specified on command line!");
  ShortText ConfigName = MakeText(ArgText(1));
  TextFile File;
  if (TextOpen(File, ConfigName) != DosOk)
    SetupFailure("ERROR: Unable to open file '", TextView(ConfigName), "'!");
  ShortText Unused;
  TextReadLine(File, Config.BbsType);
  TextReadLine(File, Config.DropFilePath);
  TextReadLine(File, Config.BbsName);
  TextReadLine(File, Unused);
  Config.LockedBaud = TextReadNumber(File);
  if (File.Error != 0) {
    TextClose(File);
    SetupFailure("Error in configuration file '", TextView(ConfigName), "'!");
  }
  TextClose(File);
  ReadPlatformSettings(ConfigName);
  ReadCommandSettings();

  if (DoorArgCount() >= 2 && TextEquals(UpCaseText(MakeText(ArgText(2))), "/L")) {
    ConsoleSelect(0);
    LocalLogon();
    return;
  }

  std::string_view Path = TextView(Config.DropFilePath);
  if (IsHostPath(Config.DropFilePath)) {
    if (Path.back() != '/') TextAppendChar(Config.DropFilePath, '/');
  } else if (Path.empty() || (Path.back() != '\\' && Path.back() != '/')) {
    TextAppendChar(Config.DropFilePath, '\\');
  }

  struct BoardType {
    std::string_view Keyword;
    void (*Reader)();
  };
  static constexpr BoardType BoardTypes[] = {
      {"GAP", ReadDoorSys},       {"PCB", ReadPcboardSys},   {"SF", ReadSfdoorsDat},
      {"RBBS", ReadDorinfoDef},   {"WC", ReadCallinfoBbs},   {"ZELMOR", ReadZelmorSys},
      {"WWIV", ReadChainTxt},     {"DOOR32", ReadDoor32Sys},
  };
  ShortText Type = UpCaseText(Config.BbsType);
  const BoardType* Chosen = nullptr;
  for (const BoardType& Board : BoardTypes)
    if (TextEquals(Type, Board.Keyword)) {
      Chosen = &Board;
      break;
    }
  if (Chosen == nullptr)
    SetupFailure("Error in configuration--invalid BBS type '", TextView(Type), "'!");
  Chosen->Reader();

  if (Config.LockedBaud != 0) {
    ShortText Message = MakeText(Bullet);
    TextAppend(Message, "Serial port locked at: ");
    TextAppendNumber(Message, Config.LockedBaud);
    TextAppend(Message, LineEnd);
    WriteStandard(TextView(Message));
  }
}
