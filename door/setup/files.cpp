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

constexpr std::uint64_t Signed32Limit = 2147483648ull;  // the magnitude of the smallest number

// A digit of any base up to 16; -1 for any other byte.
int DigitValue(char Byte) {
  if (Byte >= '0' && Byte <= '9') return Byte - '0';
  if (Byte >= 'a' && Byte <= 'f') return Byte - 'a' + 10;
  if (Byte >= 'A' && Byte <= 'F') return Byte - 'A' + 10;
  return -1;
}

// Takes the digits of Base at the front of Rest into Low (modulo 2^32)
// and Exact (which stops growing once it passes 2^31); false when there
// is none.
bool TakeDigits(std::string_view& Rest, int Base, std::uint32_t& Low, std::uint64_t& Exact) {
  std::size_t Count = 0;
  for (; Count < Rest.size(); ++Count) {
    int Digit = DigitValue(Rest[Count]);
    if (Digit < 0 || Digit >= Base) break;
    Low = Low * static_cast<std::uint32_t>(Base) + static_cast<std::uint32_t>(Digit);
    if (Exact <= Signed32Limit) Exact = Exact * static_cast<std::uint64_t>(Base) + Digit;
  }
  Rest.remove_prefix(Count);
  return Count > 0;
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

bool ConvertNumber(std::string_view Text, NumberForm Form, std::int32_t& Number) {
  std::string_view Rest = Text;
  while (!Rest.empty() && Rest.front() == ' ') Rest.remove_prefix(1);
  bool Negative = false;
  if (!Rest.empty() && (Rest.front() == '+' || Rest.front() == '-')) {
    Negative = Rest.front() == '-';
    Rest.remove_prefix(1);
  }
  int Base = 10;
  if (Form.DollarHex && !Rest.empty() && Rest.front() == '$') {
    Base = 16;
    Rest.remove_prefix(1);
  }
  std::uint32_t Low = 0;
  std::uint64_t Exact = 0;
  if (!TakeDigits(Rest, Base, Low, Exact)) return false;
  if (Form.Fraction && !Rest.empty() && Rest.front() == '.') {
    Rest.remove_prefix(1);
    std::uint32_t Unused = 0;
    std::uint64_t UnusedExact = 0;
    if (!TakeDigits(Rest, 10, Unused, UnusedExact)) return false;
  }
  if (!Rest.empty()) return false;
  if (Form.Low16) {
    std::uint32_t Value = Negative ? 0u - Low : Low;
    Number = static_cast<std::int16_t>(static_cast<std::uint16_t>(Value));
    return true;
  }
  if (Exact > Signed32Limit || (!Negative && Exact == Signed32Limit)) return false;
  Number = static_cast<std::int32_t>(Negative ? -static_cast<std::int64_t>(Exact)
                                              : static_cast<std::int64_t>(Exact));
  return true;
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
  std::string_view Digits(Run, static_cast<std::size_t>(Length));
  if (TooLong || !ConvertNumber(Digits, {}, Number)) {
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
