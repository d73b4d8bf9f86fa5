// The text-file reader under the fuzzer, checked against a model of the
// reading conventions written straight from their description: a line ends
// at CR with an optional LF after it (or at a lone LF when the file is
// opened that way), 0x1A or the physical end ends the file, a text keeps
// 255 bytes of its line, a number passes over bytes 0x00 to 0x20 and takes
// the run of bytes above 0x20, a run that is no signed 32-bit decimal
// number latches a read error, and after it every read gives "" or 0.
//
// Input: byte 0 holds the open mode (bit 0: a lone LF ends a line), byte 1
// the number of scripted reads (up to 63), then one byte per read (0 line,
// 1 number, 2 skip, 3 end test); the rest is the file. After the script the
// file is read line by line to its end, and the close must report the
// model's error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/setup/setup.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Model {
  std::string_view Bytes;
  bool LoneLfEndsLine = true;
  std::size_t Position = 0;
  int Error = 0;

  bool AtEnd() const { return Position >= Bytes.size(); }

  bool TakeLineEnd() {
    if (Bytes[Position] == '\r') {
      ++Position;
      if (!AtEnd() && Bytes[Position] == '\n') ++Position;
      return true;
    }
    if (Bytes[Position] == '\n' && LoneLfEndsLine) {
      ++Position;
      return true;
    }
    return false;
  }

  std::string ReadLine() {
    std::string Line;
    if (Error != 0) return Line;
    while (!AtEnd() && !TakeLineEnd()) {
      if (Line.size() < 255) Line.push_back(Bytes[Position]);
      ++Position;
    }
    return Line;
  }

  void SkipLine() {
    if (Error != 0) return;
    while (!AtEnd() && !TakeLineEnd()) ++Position;
  }

  // A signed decimal whole number of 32 bits, leading zeros allowed.
  static bool Convert(std::string_view Run, std::int32_t& Number) {
    bool Negative = false;
    if (!Run.empty() && (Run[0] == '+' || Run[0] == '-')) {
      Negative = Run[0] == '-';
      Run.remove_prefix(1);
    }
    if (Run.empty()) return false;
    for (char Byte : Run)
      if (Byte < '0' || Byte > '9') return false;
    while (Run.size() > 1 && Run[0] == '0') Run.remove_prefix(1);
    if (Run.size() > 10) return false;
    std::int64_t Value = 0;
    for (char Byte : Run) Value = Value * 10 + (Byte - '0');
    if (Negative) Value = -Value;
    if (Value < INT32_MIN || Value > INT32_MAX) return false;
    Number = static_cast<std::int32_t>(Value);
    return true;
  }

  // A run longer than a text (255 bytes) is no number either.
  std::int32_t ReadNumber() {
    if (Error != 0) return 0;
    while (!AtEnd() && static_cast<std::uint8_t>(Bytes[Position]) <= 0x20) ++Position;
    std::size_t Start = Position;
    while (!AtEnd() && static_cast<std::uint8_t>(Bytes[Position]) > 0x20) ++Position;
    if (Position == Start) return 0;
    std::int32_t Number = 0;
    if (Position - Start > 255 || !Convert(Bytes.substr(Start, Position - Start), Number)) {
      Error = 106;
      return 0;
    }
    SkipLine();
    return Number;
  }

  bool Eof() const { return Error != 0 || AtEnd(); }
};

void Compare(bool Same, const char* What, std::string_view Detail = {}) {
  if (!Same) FuzzFail(What, Detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  bool LoneLf = (Data[0] & 1) != 0;
  std::size_t Reads = Data[1] % 64;
  if (Size < 2 + Reads) return 0;
  const std::uint8_t* Script = Data + 2;
  const std::uint8_t* Content = Script + Reads;
  std::size_t ContentSize = Size - 2 - Reads;
  FuzzResetDoor();
  FuzzWriteFile("TEXT.TXT", Content, ContentSize);

  Model Expect;
  Expect.Bytes = std::string_view(reinterpret_cast<const char*>(Content), ContentSize);
  Expect.Bytes = Expect.Bytes.substr(0, Expect.Bytes.find('\x1A'));
  Expect.LoneLfEndsLine = LoneLf;

  TextFile File;
  if (TextOpen(File, MakeText(FuzzDirectory() + "/text.txt"), LoneLf) != 0)
    FuzzFail("cannot open the file");
  ShortText Line;
  for (std::size_t Index = 0; Index < Reads; ++Index) {
    switch (Script[Index] % 4) {
      case 0:
        TextReadLine(File, Line);
        Compare(TextView(Line) == Expect.ReadLine(), "line differs", TextView(Line));
        Compare(Line.Text[Line.Length] == 0, "line without its closing 0 byte");
        break;
      case 1: {
        std::int32_t Number = TextReadNumber(File);
        Compare(Number == Expect.ReadNumber(), "number differs");
        break;
      }
      case 2:
        TextSkipLine(File);
        Expect.SkipLine();
        break;
      case 3: Compare(TextEof(File) == Expect.Eof(), "end test differs"); break;
    }
    Compare((File.Error != 0) == (Expect.Error != 0), "error latch differs");
  }
  // Every line read makes progress, so this ends after ContentSize lines.
  for (std::size_t Count = 0; !TextEof(File); ++Count) {
    Compare(Count <= ContentSize, "reading does not come to the end");
    TextReadLine(File, Line);
    Compare(TextView(Line) == Expect.ReadLine(), "line differs", TextView(Line));
  }
  Compare(Expect.Eof(), "the end came too early");
  Compare(TextClose(File) == Expect.Error, "close reports another error");
  return 0;
}
