// Door set-up: the caller record and the door configuration, the text and
// record files the readers use, the configuration file and the local
// logon, the eight drop-file readers, and the door's start-up and shutdown.
#pragma once

#include <cstdint>

#include "door/shorttext.h"

// ---------------------------------------------------------------------------
// caller.cpp: the records that live for the whole run.

struct CallerRecord {
  ShortText UserName;
  ShortText FirstName;
  ShortText DoorName;
  ShortText UserLocation;
  ShortText UserPhone;
  bool AnsiGraphics = true;
  std::int16_t SecurityLevel = 0;
  std::int32_t BaudRate = 0;
  std::int16_t MinutesAllowed = 60;
  ShortText UserAlias;
  bool ErrorCorrected = false;
  std::int16_t NodeNumber = 1;
  std::int16_t ComPort = 0;
};

struct DoorConfig {
  ShortText BbsName;
  std::int32_t LockedBaud = 0;
  ShortText DropFilePath;
  ShortText BbsType;
  // DROPFILE=: the drop file's name where the board names it per node
  // (DORINFO2.DEF on node 2); empty: the format's own name.
  ShortText DropFile;
  // A COM1 setting names the caller's line, so DOOR32.SYS's handle is not
  // taken in its place.
  bool CallerLineSet = false;
};

extern CallerRecord Caller;
extern DoorConfig Config;
extern std::int16_t IrqOverride;

// Puts every record of the set-up back to its value at program start.
void ResetSetupRecords();

// ---------------------------------------------------------------------------
// files.cpp: text files read by the door's reading conventions, and files
// of fixed-size records.
//
// A line ends at CR (an LF right after it belongs to the line end), or at
// an LF that follows no CR; 0x1A or the physical end ends the file. A text
// keeps at most 255 bytes of its line. A number passes over bytes 0x00 to
// 0x20, takes the run of bytes above 0x20 and converts it as a signed
// decimal whole number; a run that is not one is a read error. After a
// read error every further read gives an empty text or 0 and leaves the
// file alone; TextError tells the error after the last read.

struct TextFile {
  int Handle = -1;
  bool Open = false;
  bool LoneLfEndsLine = true;  // the file display keeps a lone LF in its line
  int Error = 0;               // latched: the first error of any read
  bool AtEnd = false;          // 0x1A or the physical end was met
  unsigned Position = 0, Filled = 0;
  std::uint32_t Taken = 0;     // bytes read from the file so far
  std::uint8_t Buffer[512];
};

// Opens Name for reading; returns the DOS error code (0: open).
int TextOpen(TextFile& File, const ShortText& Name, bool LoneLfEndsLine = true);
// True at the end of the file: nothing but an end mark or nothing is left.
bool TextEof(TextFile& File);
// Reads the rest of the current line (at most 255 bytes of it) and moves
// to the start of the next one.
void TextReadLine(TextFile& File, ShortText& Line);
// Reads a number as the conventions say; 0 at the end of the file.
std::int32_t TextReadNumber(TextFile& File);
// Moves to the start of the next line.
void TextSkipLine(TextFile& File);
// Closes the file; returns the latched read error, or the close's own.
int TextClose(TextFile& File);

struct RecordFile {
  int Handle = -1;
  bool Open = false;
  unsigned RecordSize = 128;
};

// Opens a file of fixed-size records with read and write access.
int RecordOpen(RecordFile& File, const ShortText& Name, unsigned RecordSize);
// Positions at a record number counted from 0.
int RecordSeek(RecordFile& File, std::int32_t Record);
// Reads one whole record; a short record is a read error (100).
int RecordRead(RecordFile& File, void* Buffer);
int RecordClose(RecordFile& File);

// How ConvertNumber reads a whole number. Every form passes over blanks at
// the front, takes an optional + or - sign and at least one digit, and
// lets nothing follow; by default the digits are decimal and a number
// outside the signed 32 bits does not convert.
struct NumberForm {
  bool DollarHex = false;  // "$" and hexadecimal digits may stand for the decimal ones
  bool Fraction = false;   // a "." and decimal digits after the number are passed over
  bool Low16 = false;      // the low 16 bits are kept, taken as signed, whatever the size
};
// The door's one number parser: the whole of Text as a whole number by
// Form. False, with Number unchanged, when it does not convert.
bool ConvertNumber(std::string_view Text, NumberForm Form, std::int32_t& Number);

// Ends the program as a run-time error at a place chosen by the file and
// line of the call (the place is the same in every run of a build).
[[noreturn]] void DoorRunError(int Code, const char* File = __builtin_FILE(),
                               int Line = __builtin_LINE());

// ---------------------------------------------------------------------------
// config.cpp: the configuration file and the local logon.

void ReadDoorConfig();
void LocalLogon();
// A byte from "a" to "z" as its capital; every other byte as it is.
char UpCaseChar(char Byte);
// A copy of the text with UpCaseChar applied to every byte.
ShortText UpCaseText(const ShortText& Text);
// Removes the blanks at the start of the text, then those at its end;
// tabs and zero bytes stay.
void TrimSpaces(ShortText& Text);
bool FileExists(const ShortText& Name);

// Writes a set-up failure (two bells, the bullet, the message, a line end)
// to the local console and ends the program with exit code 0.
[[noreturn]] void SetupFailure(std::string_view Message);
// The same with the message made of parts.
[[noreturn]] void SetupFailure(std::string_view First, std::string_view Second,
                               std::string_view Third = {});

// Reads the platform settings, lines 8 on of the configuration file.
void ReadPlatformSettings(const ShortText& ConfigName);
// The one path of every setting, from line 8 on of the configuration file
// or from the command line: the door's own (DROPDIR, DROPFILE), then the
// platform's. Returns 0 when taken or not a setting at all, otherwise why
// the value cannot be used.
const char* DoorSetting(const ShortText& Name, const ShortText& Value);
// The DOS arguments: argument 1, and those after it up to the first
// NAME=VALUE argument (the command-line settings follow them).
int DoorArgCount();
// Takes the command-line settings through DoorSetting, or ends the
// program with the message of the first one that cannot be used.
void ReadCommandSettings();

// ---------------------------------------------------------------------------
// dropfiles_first.cpp: DOOR.SYS, DORINFO1.DEF, CALLINFO.BBS, SFDOORS.DAT.

void ReadDoorSys();
void ReadDorinfoDef();
void ReadCallinfoBbs();
void ReadSfdoorsDat();
std::int16_t PortFromText(const ShortText& Text);

// The frame every drop-file reader shares. A drop file's names: the one
// given to FileExists and the one opened (both appended to DropFilePath),
// the one shown in capitals in the messages, and the read-error message's
// text before dir and after the shown name.
struct DropFileNames {
  std::string_view Tested, Opened, Shown, ReadLead, ReadEnd;
};
// The read-error message's lead of every format but DOOR.SYS.
inline constexpr std::string_view DropFileReadingLead = "ERROR reading from file: ";
enum class DropFailure { NotFound, CannotOpen, ReadError };
// DropFilePath followed by Name.
ShortText DropFileName(std::string_view Name);
// Writes the failure's message, with dir the upper-cased DropFilePath, and
// ends the program with exit code 0.
[[noreturn]] void DropFileFailure(DropFailure Kind, const DropFileNames& Names);
// A text drop file read by its layout: its names, the file, and the line
// of the layout that the next read takes, counted from 1. Each read names
// its line and passes over the lines before it; a number counts as one
// line of the layout even when it passed over blank lines on its way.
struct DropFile {
  DropFileNames Names;
  TextFile File;
  int NextLine = 1;
};
// Tests for the text drop file of the format's names (or the DROPFILE
// setting's) and opens it, or ends the program.
void DropFileOpen(DropFile& Drop, const DropFileNames& Names);
// Closes it; a read that failed, or the close, ends the program.
void DropFileClose(DropFile& Drop);
// Passes over the lines before Line.
void DropFileSkipTo(DropFile& Drop, int Line);
// Line as a text (at most 255 bytes of it).
void DropFileText(DropFile& Drop, int Line, ShortText& Text);
// The run of bytes above 0x20 where the number rule finds the number of
// Line (blanks and empty lines passed over), and its line passed over.
void DropFileToken(DropFile& Drop, int Line, ShortText& Token);
// The number of Line by the number rule, with one addition: a decimal
// fraction after the whole number is passed over ("3540.00" gives 3540).
// Anything else that is not a whole number is a read error, latched in
// the file as the number rule latches it.
std::int32_t DropFileNumber(DropFile& Drop, int Line);
// Converts a token as DropFileNumber does: 0 for the empty token, and a
// latched read error with 0 when it does not convert.
std::int32_t DropFileConvert(DropFile& Drop, const ShortText& Token);
// Latches a read error in the file, as a number that does not convert
// does.
void DropFileReadError(DropFile& Drop);
// The format's names, with the DROPFILE setting's name in place of the
// drop file's own when one is set.
DropFileNames DropFileNamed(const DropFileNames& Names);

// dropfiles_second.cpp: PCBOARD.SYS with USERS or USERS.SYS, CHAIN.TXT,
// ZELMOR.SYS.

void ReadPcboardSys();
void ReadChainTxt();
void ReadZelmorSys();

// dropfiles_door32.cpp: DOOR32.SYS, the drop file of native doors.

void ReadDoor32Sys();

// ---------------------------------------------------------------------------
// startup.cpp: the door layer's start and end.

void DoorStartUp();
void DoorShutdown();
// The start-up's last steps: the start time, the local screen cleared,
// the door's window of rows 1 to 23 and the status lines drawn.
void StartCallScreen();
// The interrupt-line argument as ConvertNumber reads it with "$" and
// hexadecimal digits allowed and the low 16 bits kept; a text that does
// not convert in full gives 0.
std::int16_t IrqFromText(const ShortText& Text);

// ---------------------------------------------------------------------------
// log.cpp: the door's log, one line per event, when LOG= names a file.

// Takes a setting of lines 8 on: true when it is LOG, which opens the log
// (a log that cannot be opened is said on the console, and the door goes
// on). COM1 to COM4 are noted for the start line and left to the platform.
bool LogSetting(const ShortText& Name, const ShortText& Value);
// Appends one line: the date, the time, the node and the event's parts.
void DoorLog(std::string_view First, std::string_view Second = {}, std::string_view Third = {});
// The start: board type, caller, port and speed, the line's far end.
void LogStart();
// A set-up failure with its message; looks the LOG setting up first when
// the failure comes before it was read.
void LogSetupFailure(std::string_view Message);
// The mail program's exit status (negative: it could not be started);
// returns Result.
std::int16_t LogMailExit(std::int16_t Result);
// A sysop key by its scan code (other codes are not logged); returns Scan.
std::uint8_t LogSysopKey(std::uint8_t Scan);
// A watchdog's ending, with its message.
void LogEnding(std::string_view Message);
// The exit code the program ends with, after a carrier loss that no
// watchdog has told.
void LogExit(int Code);
// Closes the log and forgets the settings, as at program start.
void ResetLog();
