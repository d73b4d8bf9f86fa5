// Tables covered whole, every row with a value of its own: the CP437
// glyphs of the sysop's screen, the PC and ANSI colour attributes of door
// output and of the local interpreter, and the interpreter's state tables
// for every byte in every state.
//
// The expected values come from outside the code under test where there
// is an outside: the C library's CP437 conversion, and the colour bits as
// the PC (blue 1, green 2, red 4) and ECMA-48 (red 1, green 2, blue 4)
// number them.
#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/common/host.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "tests/support/door_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// CP437 glyphs.

// The code points of Text as the C library decodes it from one character
// set; empty when the conversion is not available or fails.
std::u32string Decode(const char* From, std::string_view Text) {
  iconv_t Converter = iconv_open("UTF-32LE", From);
  if (Converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string In(Text);
  std::array<char, 64> Out{};
  char* InAt = In.data();
  char* OutAt = Out.data();
  std::size_t InLeft = In.size(), OutLeft = Out.size();
  std::size_t Done = iconv(Converter, &InAt, &InLeft, &OutAt, &OutLeft);
  iconv_close(Converter);
  if (Done == static_cast<std::size_t>(-1) || InLeft != 0) return {};
  std::u32string Points((Out.size() - OutLeft) / 4, U'\0');
  std::memcpy(Points.data(), Out.data(), Points.size() * 4);
  return Points;
}

// The PC's pictures for the control bytes 0x01 to 0x1F, which the C
// library's CP437 leaves as controls.
constexpr char32_t ControlPictures[32] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// What the sysop's screen shows for a byte: the PC's pictures below 0x20
// and at 0x7F (the house), a plain blank for 0x00 and 0xFF (no-break
// space in CP437, which some terminals draw as a mark), and CP437 as the
// C library converts it for every other byte.
char32_t ExpectedGlyph(int Byte) {
  if (Byte < 0x20) return ControlPictures[Byte];
  if (Byte == 0x7F) return U'\u2302';
  if (Byte == 0xFF) return U' ';
  char One = static_cast<char>(Byte);
  std::u32string Point = Decode("IBM437", std::string_view(&One, 1));
  return Point.size() == 1 ? Point[0] : 0;
}

TEST(Cp437Glyphs, EveryByteShowsItsOwnCodePoint) {
  if (Decode("IBM437", "A").empty()) GTEST_SKIP() << "the C library has no CP437 conversion";
  for (int Byte = 0; Byte < 256; ++Byte) {
    std::u32string Shown = Decode("UTF-8", Cp437Utf8(static_cast<std::uint8_t>(Byte)));
    ASSERT_EQ(Shown.size(), 1u) << "byte " << Byte << " is not one UTF-8 character";
    EXPECT_EQ(static_cast<std::uint32_t>(Shown[0]), static_cast<std::uint32_t>(ExpectedGlyph(Byte)))
        << "byte " << Byte;
  }
}

// ---------------------------------------------------------------------------
// Colour attributes.

// A PC colour (blue 1, green 2, red 4) as its ANSI number (red 1, green 2,
// blue 4), worked out from the bits, not from a table.
int AnsiFromPc(int Colour) { return (Colour & 1) << 2 | (Colour & 2) | (Colour & 4) >> 2; }

class ColourTables : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    TextAttr = 0x07;
  }

  static void Feed(std::string_view Bytes) {
    for (char Byte : Bytes) AnsiPutChar(static_cast<std::uint8_t>(Byte));
  }
};

// Every attribute's sequence: reset, blink, bright, foreground and
// background in that order and nothing else, each colour by its bits.
TEST_F(ColourTables, EveryAttributeHasItsCompleteSequence) {
  for (int Attribute = 0; Attribute < 256; ++Attribute) {
    std::string Expected = "\x1b[0";
    if (Attribute & 0x80) Expected += ";5";
    if (Attribute & 0x08) Expected += ";1";
    Expected += ";3" + std::to_string(AnsiFromPc(Attribute & 7));
    Expected += ";4" + std::to_string(AnsiFromPc(Attribute >> 4 & 7)) + "m";
    EXPECT_EQ(TextView(AnsiColorString(static_cast<std::int16_t>(Attribute))), Expected)
        << "attribute " << Attribute;
    EXPECT_EQ(TextView(AnsiColorString(static_cast<std::int16_t>(Attribute | 0x7F00))), Expected)
        << "bits above the low 8 count for attribute " << Attribute;
  }
}

// Every attribute comes back through the interpreter, whatever the
// attribute before it was.
TEST_F(ColourTables, EverySequenceSetsItsAttributeLocally) {
  for (int Attribute = 0; Attribute < 256; ++Attribute) {
    for (int Before : {0x00, 0xFF, Attribute ^ 0xFF}) {
      TextAttr = static_cast<std::uint8_t>(Before);
      LocalWrite(AnsiColorString(static_cast<std::int16_t>(Attribute)));
      ASSERT_EQ(TextAttr, Attribute) << "from " << Before;
    }
  }
}

// Every foreground and background pair an ANSI caller can be given.
TEST_F(ColourTables, EveryColourPairReadsBack) {
  Caller.AnsiGraphics = true;
  for (int Foreground = 0; Foreground < 16; ++Foreground) {
    for (int Background = 0; Background < 16; ++Background) {
      DoorSetColor(static_cast<std::int16_t>(Foreground), static_cast<std::int16_t>(Background));
      ASSERT_EQ(TextAttr, Foreground | Background << 4);
      ASSERT_EQ(DoorForeground(), Foreground);
      ASSERT_EQ(DoorBackground(), Background);
    }
  }
}

// What one SGR parameter makes of an attribute, from the standard's
// numbering.
int ExpectedAfterSgr(int Parameter, int Before) {
  if (Parameter == 0) return 0x07;
  if (Parameter == 1) return Before | 0x08;
  if (Parameter == 5) return Before | 0x80;
  if (Parameter >= 30 && Parameter <= 37) return (Before & ~0x07) | AnsiFromPc(Parameter - 30);
  if (Parameter >= 40 && Parameter <= 47) return (Before & ~0x70) | AnsiFromPc(Parameter - 40) << 4;
  return Before;
}

// Every parameter from 0 to 255 and the numbers that wrap onto the
// colours, from two attributes between which every change shows.
TEST_F(ColourTables, EverySgrParameter) {
  std::vector<int> Parameters;
  for (int Parameter = 0; Parameter < 256; ++Parameter) Parameters.push_back(Parameter);
  for (int Parameter : {65536, 65537, 65541, 65566, 65573, 65576, 65583})
    Parameters.push_back(Parameter);
  for (int Parameter : Parameters) {
    for (int Before : {0x00, 0x77}) {
      TextAttr = static_cast<std::uint8_t>(Before);
      Feed("\x1b[" + std::to_string(Parameter) + "m");
      ASSERT_EQ(TextAttr, ExpectedAfterSgr(Parameter % 65536, Before))
          << "ESC[" << Parameter << "m from " << Before;
    }
  }
}

// ---------------------------------------------------------------------------
// The interpreter's state tables, every byte in every state.

// What the interpreter can change: cells, cursor, colour, saved place,
// bells rung, pending sequence.
struct Snapshot {
  std::vector<std::uint8_t> Cells;
  int Column, Row, Attr, SavedColumn, SavedRow, Bells;
  std::string Pending;
  bool operator==(const Snapshot&) const = default;
};

class StateTables : public ColourTables {
 protected:
  // A screen of dots in two colours and the cursor in the middle of the
  // window, where a move of one or two in any direction stays inside.
  static void Start() {
    ResetConsoleScreen();
    ResetAnsi();
    SavedRow = 3;
    SavedColumn = 4;
    ConsoleGotoXY(10, 10);
    TextAttr = 0x1E;
    BellsBefore = TestBells();
  }

  static inline int BellsBefore = 0;

  static void ResetConsoleScreen() {
    ConsoleSetWindow(1, 1, ScreenColumns, 23);
    std::uint8_t* Cells = VideoMemory();
    for (int Index = 0; Index < ScreenBytes; Index += 2) {
      Cells[Index] = '.';
      Cells[Index + 1] = static_cast<std::uint8_t>(Index % 4 ? 0x07 : 0x70);
    }
  }

  static Snapshot Take() {
    return {std::vector<std::uint8_t>(VideoMemory(), VideoMemory() + ScreenBytes),
            ConsoleWhereX(),
            ConsoleWhereY(),
            TextAttr,
            SavedColumn,
            SavedRow,
            TestBells() - BellsBefore,
            std::string(TextView(EscapeBuffer))};
  }

  // The state after Lead and then Byte through the interpreter.
  static Snapshot Interpreted(std::string_view Lead, std::uint8_t Byte) {
    Start();
    Feed(Lead);
    AnsiPutChar(Byte);
    return Take();
  }

  // The state after the console itself wrote Bytes, from the same start.
  static Snapshot Written(std::string_view Bytes) {
    Start();
    for (char Byte : Bytes) ConsoleWriteByte(static_cast<std::uint8_t>(Byte));
    return Take();
  }
};

// Idle: the console writes every byte as it writes it itself, except the
// five the interpreter acts on and ESC, which starts a sequence.
TEST_F(StateTables, IdleWritesAllButItsOwnBytes) {
  const std::string Own("\x00\x08\x09\x0c\x7f", 5);
  for (int Byte = 0; Byte < 256; ++Byte) {
    Snapshot After = Interpreted("", static_cast<std::uint8_t>(Byte));
    if (Byte == 0x1B) {
      EXPECT_EQ(After.Pending, "\x1b");
      continue;
    }
    bool Acted = Own.find(static_cast<char>(Byte)) != std::string::npos;
    EXPECT_EQ(After == Written(std::string(1, static_cast<char>(Byte))), !Acted) << "byte " << Byte;
    EXPECT_EQ(After.Pending, "") << "byte " << Byte;
  }
}

// Escape: "[" opens a sequence, ESC shows the first and stays pending,
// any other byte is written after the ESC's glyph.
TEST_F(StateTables, EscapeShowsItselfBeforeAnyByteButBracket) {
  for (int Byte = 0; Byte < 256; ++Byte) {
    Snapshot After = Interpreted("\x1b", static_cast<std::uint8_t>(Byte));
    if (Byte == '[') {
      EXPECT_EQ(After.Pending, "\x1b[");
      EXPECT_EQ(After.Cells, Written("").Cells);
    } else if (Byte == 0x1B) {
      Snapshot Expected = Written("\x1b");
      Expected.Pending = "\x1b";
      EXPECT_EQ(After, Expected);
    } else {
      EXPECT_EQ(After, Written(std::string("\x1b") + static_cast<char>(Byte))) << "byte " << Byte;
    }
  }
}

// Bracket and Parameters: a digit (and after a digit ";") is collected;
// every other byte ends the sequence, which has an effect only for the
// final bytes of its table and never shows a byte.
TEST_F(StateTables, OnlyTheSequencesOfTheTableHaveAnEffect) {
  struct Context {
    std::string_view Lead, Collects, Acts;
  };
  // ESC[2;5 moves, clears and colours (blink) visibly, where a lone 2
  // would not colour.
  const Context Contexts[] = {
      {"\x1b[", "0123456789", "ABCDFHKsu"},
      {"\x1b[2;5", "0123456789;", "ABCDFHJm"},
  };
  for (const Context& Each : Contexts) {
    Snapshot Before = Interpreted(Each.Lead, '0');
    for (int Byte = 0; Byte < 256; ++Byte) {
      Snapshot After = Interpreted(Each.Lead, static_cast<std::uint8_t>(Byte));
      if (Each.Collects.find(static_cast<char>(Byte)) != std::string_view::npos) {
        EXPECT_EQ(After.Pending, std::string(Each.Lead) + static_cast<char>(Byte));
        continue;
      }
      EXPECT_EQ(After.Pending, "") << Each.Lead.substr(1) << " byte " << Byte;
      After.Pending = Before.Pending;
      bool Acts = Byte != 0 && Each.Acts.find(static_cast<char>(Byte)) != std::string_view::npos;
      EXPECT_EQ(After == Before, !Acts) << Each.Lead.substr(1) << " byte " << Byte;
    }
  }
}

// The parameter buffer at its capacity of 255 bytes (ESC[ and 253
// parameter bytes) and past it: bytes past the end are lost, and the
// sequence still ends at its final byte.
struct CapacityCase {
  const char* Name;
  int Zeros;                    // leading zeros of the parameters
  std::string_view Parameters;  // after the zeros
  char Final;
  int Column, Row, Attr;  // afterwards, from column 10, row 10 and 0x1E
};

class ParameterCapacity : public StateTables, public testing::WithParamInterface<CapacityCase> {};

TEST_P(ParameterCapacity, KeepsWhatFits) {
  const CapacityCase& Case = GetParam();
  Start();
  Snapshot Before = Take();
  Feed("\x1b[" + std::string(Case.Zeros, '0') + std::string(Case.Parameters));
  int Sent = 2 + Case.Zeros + static_cast<int>(Case.Parameters.size());
  EXPECT_EQ(EscapeBuffer.Length, std::min(Sent, ShortTextCapacity));
  AnsiPutChar(static_cast<std::uint8_t>(Case.Final));
  EXPECT_EQ(EscapeBuffer.Length, 0);
  EXPECT_EQ(ConsoleWhereX(), Case.Column);
  EXPECT_EQ(ConsoleWhereY(), Case.Row);
  EXPECT_EQ(TextAttr, Case.Attr);
  EXPECT_EQ(Take().Cells, Before.Cells) << "a byte of the sequence was shown";
}

const CapacityCase CapacityCases[] = {
    {"CupOneBelowCapacity", 248, "5;10", 'H', 10, 5, 0x1E},
    {"CupAtCapacity", 249, "5;10", 'H', 10, 5, 0x1E},
    {"CupOnePastLosesTheLastDigit", 250, "5;10", 'H', 1, 5, 0x1E},
    {"CupTwoPastLosesTheColumn", 251, "5;10", 'H', 10, 10, 0x1E},
    {"CuuAtCapacity", 252, "2", 'A', 10, 8, 0x1E},
    {"CuuOnePastReadsZero", 253, "2", 'A', 10, 10, 0x1E},
    {"SgrAtCapacity", 250, ";44", 'm', 10, 10, 0x17},
    {"SgrOnePastLosesTheLastDigit", 251, ";44", 'm', 10, 10, 0x07},
    {"SgrFarPastReadsZero", 300, ";44", 'm', 10, 10, 0x07},
};
INSTANTIATE_TEST_SUITE_P(Buffer, ParameterCapacity, testing::ValuesIn(CapacityCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
