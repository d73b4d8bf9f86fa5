// Text files read by the door's reading conventions, files of fixed-size
// records, and the run-time error report's place.
//
// The conventions are those of the run-time's text files: a line ends at
// CR with an optional LF after it, 0x1A ends the file, a text keeps 255
// bytes of its line, a number passes over blanks and line ends. One
// deliberate addition: an LF that follows no CR ends a line as well, since
// files written on Linux end their lines that way (the file display turns
// this off, because screen files use a lone LF to move down a row).
//
// Reading stops at TextFileLimit bytes with a read error (100): no
// configuration, drop file, mailbox list or screen file of a board comes
// near it, and a file that grows while it is read cannot keep the door
// reading for ever. Each read of the file also looks at the clock, which
// hears the sysop's signals.
#include <cstring>

#include "door/setup/setup.h"
#include "platform/platform.h"

namespace {

constexpr std::uint8_t EndOfFileMark = 0x1A;
constexpr int InvalidNumericFormat = 106;
constexpr std::uint32_t TextFileLimit = 16u << 20;

// Makes a byte available at Position; false at the end of the file.
bool FillBuffer(TextFile& File) {
  if (File.AtEnd) return false;
  if (File.Position < File.Filled) {
    if (File.Buffer[File.Position] != EndOfFileMark) return true;
    File.AtEnd = true;
    return false;
  }
  BiosTicks();
  unsigned Got = 0;
  int Error = File.Taken >= TextFileLimit
                  ? DosReadFault
                  : DosRead(File.Handle, File.Buffer, sizeof File.Buffer, Got);
  File.Position = 0;
  File.Filled = Got;
  File.Taken += Got;
  if (Error != DosOk && File.Error == 0) File.Error = Error;
  if (Error != DosOk || Got == 0) {
    File.AtEnd = true;
    return false;
  }
  return FillBuffer(File);
}

// Takes the line end at Position, if one stands there; true when it did.
bool TakeLineEnd(TextFile& File) {
  std::uint8_t Byte = File.Buffer[File.Position];
  if (Byte == '\r') {
    ++File.Position;
    if (FillBuffer(File) && File.Buffer[File.Position] == '\n') ++File.Position;
    return true;
  }
  if (Byte == '\n' && File.LoneLfEndsLine) {
    ++File.Position;
    return true;
  }
  return false;
}

// Converts a run of bytes as a signed decimal whole number of 32 bits.
bool ConvertNumber(const char* Run, int Length, std::int32_t& Number) {
  int Index = 0;
  bool Negative = false;
  if (Index < Length && (Run[Index] == '+' || Run[Index] == '-')) Negative = Run[Index++] == '-';
  if (Index == Length) return false;
  std::int64_t Value = 0;
  for (; Index < Length; ++Index) {
    if (Run[Index] < '0' || Run[Index] > '9') return false;
    Value = Value * 10 + (Run[Index] - '0');
    if (Value > 2147483648ll) return false;
  }
  if (Negative) Value = -Value;
  if (Value > 2147483647ll) return false;
  Number = static_cast<std::int32_t>(Value);
  return true;
}

}  // namespace

int TextOpen(TextFile& File, const ShortText& Name, bool LoneLfEndsLine) {
  File = TextFile{};
  File.LoneLfEndsLine = LoneLfEndsLine;
  int Error = DosOpen(Name.Text, DosOpenRead, File.Handle);
  File.Open = Error == DosOk;
  return Error;
}

bool TextEof(TextFile& File) { return File.Error != 0 || !FillBuffer(File); }

void TextReadLine(TextFile& File, ShortText& Line) {
  Line = ShortText{};
  if (File.Error != 0) return;
  while (FillBuffer(File)) {
    if (TakeLineEnd(File)) return;
    TextAppendChar(Line, static_cast<char>(File.Buffer[File.Position++]));
  }
}

void TextSkipLine(TextFile& File) {
  if (File.Error != 0) return;
  while (FillBuffer(File))
    if (!TakeLineEnd(File)) ++File.Position;
    else return;
}

std::int32_t TextReadNumber(TextFile& File) {
  if (File.Error != 0) return 0;
  while (FillBuffer(File) && File.Buffer[File.Position] <= 0x20) ++File.Position;
  char Run[ShortTextCapacity + 1];
  int Length = 0;
  bool TooLong = false;
  while (FillBuffer(File) && File.Buffer[File.Position] > 0x20) {
    if (Length < ShortTextCapacity) Run[Length++] = static_cast<char>(File.Buffer[File.Position]);
    else TooLong = true;
    ++File.Position;
  }
  if (Length == 0) return 0;
  std::int32_t Number = 0;
  if (TooLong || !ConvertNumber(Run, Length, Number)) {
    File.Error = InvalidNumericFormat;
    return 0;
  }
  TextSkipLine(File);
  return Number;
}

int TextClose(TextFile& File) {
  int Error = File.Open ? DosClose(File.Handle) : 6;
  File.Open = false;
  return File.Error != 0 ? File.Error : Error;
}

int RecordOpen(RecordFile& File, const ShortText& Name, unsigned RecordSize) {
  File = RecordFile{};
  File.RecordSize = RecordSize;
  int Error = DosOpen(Name.Text, DosOpenReadWrite, File.Handle);
  File.Open = Error == DosOk;
  return Error;
}

int RecordSeek(RecordFile& File, std::int32_t Record) {
  if (!File.Open) return 103;
  if (Record < 0) return 131;
  return DosSeek(File.Handle, static_cast<std::uint32_t>(Record) * File.RecordSize);
}

int RecordRead(RecordFile& File, void* Buffer) {
  if (!File.Open) return 103;
  unsigned Got = 0;
  int Error = DosRead(File.Handle, Buffer, File.RecordSize, Got);
  if (Error != DosOk) return Error;
  return Got == File.RecordSize ? DosOk : DosReadFault;
}

int RecordClose(RecordFile& File) {
  if (!File.Open) return 103;
  File.Open = false;
  return DosClose(File.Handle);
}

[[noreturn]] void DoorRunError(int Code, const char* File, int Line) {
  // The segment names the source file, the offset its line.
  const char* Name = File;
  if (const char* Slash = std::strrchr(Name, '/')) Name = Slash + 1;
  std::uint32_t Hash = 2166136261u;
  for (; *Name != 0; ++Name) Hash = (Hash ^ static_cast<std::uint8_t>(*Name)) * 16777619u;
  RunError(Code, static_cast<std::uint16_t>(Hash ^ (Hash >> 16)),
           static_cast<std::uint16_t>(Line));
}
