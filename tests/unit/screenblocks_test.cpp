// Screen blocks: rectangles of the local screen's cells copied out and
// back (sizes, packing, attributes kept), and the repaint of a saved
// screen as an ANSI and a plain caller receive it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "door/supervision/supervision.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "tests/support/door_fixture.h"
#include "tests/support/remote_caller.h"

namespace {

constexpr std::uint8_t Canary = 0xA5;

// Every cell a different character and attribute.
void FillScreen(std::uint8_t Seed) {
  std::uint8_t* Cells = VideoMemory();
  for (int Index = 0; Index < ScreenBytes; Index += 2) {
    Cells[Index] = static_cast<std::uint8_t>('A' + (Index / 2 + Seed) % 26);
    Cells[Index + 1] = static_cast<std::uint8_t>(Index / 2 * 7 + Seed);
  }
}

std::string Cells() { return std::string(reinterpret_cast<char*>(VideoMemory()), ScreenBytes); }

class ScreenBlockTest : public DoorTest {
 protected:
  void SetUp() override {
    DoorTest::SetUp();
    ConsoleSetWindow(1, 1, ScreenColumns, DoorWindowBottom);
  }
};

struct SizeCase {
  const char* Name;
  int Left, Top, Right, Bottom;
  std::size_t Bytes;
};

class BlockSizes : public ScreenBlockTest, public testing::WithParamInterface<SizeCase> {};

// The copy fills exactly its size: the byte after it keeps its canary, and
// the block holds the rows packed, cell by cell.
TEST_P(BlockSizes, FillExactlyTheirSizeWithRowsPacked) {
  const SizeCase& Case = GetParam();
  FillScreen(3);
  std::uint8_t Buffer[ScreenBlockBytes + 2];
  std::memset(Buffer, Canary, sizeof Buffer);
  SaveScreenBlock(Case.Left, Case.Top, Case.Right, Case.Bottom, Buffer);
  EXPECT_EQ(Buffer[Case.Bytes], Canary);
  int Width = Case.Right - Case.Left + 1;
  for (int Row = Case.Top; Row <= Case.Bottom; ++Row)
    for (int Column = Case.Left; Column <= Case.Right; ++Column) {
      std::size_t At = static_cast<std::size_t>(((Row - Case.Top) * Width + Column - Case.Left) * 2);
      const std::uint8_t* Cell = VideoMemory() + (Row - 1) * 160 + (Column - 1) * 2;
      ASSERT_EQ(Buffer[At], Cell[0]) << "column " << Column << " row " << Row;
      ASSERT_EQ(Buffer[At + 1], Cell[1]) << "column " << Column << " row " << Row;
    }
}

const SizeCase SizeCases[] = {
    {"OneRow", 1, 24, 80, 24, 160},
    {"FourRows", 1, 7, 80, 10, 640},
    {"WholeScreen", 1, 1, 80, 25, 4000},
    {"InnerRectangle", 5, 3, 20, 7, 160},
    {"OneCell", 80, 25, 80, 25, 2},
};
INSTANTIATE_TEST_SUITE_P(Rectangles, BlockSizes, testing::ValuesIn(SizeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ScreenBlockTest, SaveThenRestoreGivesBackTheRectangleAndOnlyIt) {
  FillScreen(1);
  std::string Before = Cells();
  std::uint8_t Buffer[ScreenBlockBytes];
  SaveScreenBlock(5, 3, 20, 7, Buffer);
  FillScreen(9);
  std::string Scribbled = Cells();
  RestoreScreenBlock(5, 3, 20, 7, Buffer);
  std::string After = Cells();
  for (int Index = 0; Index < ScreenBytes; ++Index) {
    int Column = Index % 160 / 2 + 1, Row = Index / 160 + 1;
    bool Inside = Column >= 5 && Column <= 20 && Row >= 3 && Row <= 7;
    ASSERT_EQ(After[Index], Inside ? Before[Index] : Scribbled[Index])
        << "column " << Column << " row " << Row;
  }
  SaveScreenBlock(1, 1, 80, 25, Buffer);
  FillScreen(4);
  RestoreScreenBlock(1, 1, 80, 25, Buffer);
  EXPECT_EQ(Cells(), After) << "the whole screen, attributes included";
}

// A saved screen: blanks of attribute 0 at the start, then a change of
// colour, a blinking cell, a change across the end of row 1, and row 23's
// last two columns, which are never repainted.
class RepaintTest : public ScreenBlockTest {
 protected:
  void SetUp() override {
    ScreenBlockTest::SetUp();
    ConnectRemoteCaller(38400);
    for (int Index = 0; Index < ScreenBytes; Index += 2) {
      Saved[Index] = '.';
      Saved[Index + 1] = 0x07;
    }
    Put(1, 1, 'a', 0x00);
    Put(2, 1, 'b', 0x00);
    Put(3, 1, 'c', 0x1E);
    Put(4, 1, 'd', 0x9C);
    Put(5, 1, 'e', 0x1E);
    for (int Column = 6; Column <= 80; ++Column) Put(Column, 1, '-', 0x1E);
    Put(1, 2, 'f', 0x0E);
    Put(79, 23, 'X', 0x4F);
    Put(80, 23, 'Y', 0x4F);
    Put(1, 24, 'S', 0x70);
  }
  void Put(int Column, int Row, char Character, std::uint8_t Attr) {
    Saved[(Row - 1) * 160 + (Column - 1) * 2] = static_cast<std::uint8_t>(Character);
    Saved[(Row - 1) * 160 + (Column - 1) * 2 + 1] = Attr;
  }
  std::uint8_t Saved[ScreenBlockBytes];
};

TEST_F(RepaintTest, AnsiCallerGetsAColourAtTheFirstNonZeroAttributeAndAtEveryChange) {
  Caller.AnsiGraphics = true;
  RepaintCallerScreen(Saved);
  std::string Expected = "ab\x1b[0;1;33;44mc\x1b[0;5;1;31;44md\x1b[0;1;33;44me" +
                         std::string(75, '-') + "\x1b[0;1;33;40mf\x1b[0;37;40m" +
                         std::string(79 + 80 * 20 + 78, '.');
  EXPECT_EQ(TestLineTakeSent(), Expected);
  // The local screen shows the same rows, in the same colours.
  for (int Row = 1; Row <= 22; ++Row)
    for (int Column = 1; Column <= 80; ++Column) {
      const std::uint8_t* Cell = Saved + (Row - 1) * 160 + (Column - 1) * 2;
      ASSERT_EQ(static_cast<std::uint8_t>(TestScreenRow(Row)[Column - 1]), Cell[0]);
      if (Cell[1] != 0) ASSERT_EQ(TestAttrAt(Column, Row), Cell[1]) << Column << "," << Row;
    }
  EXPECT_EQ(ConsoleWhereX(), 79);
  EXPECT_EQ(ConsoleWhereY(), 23);
  EXPECT_EQ(TestScreenRow(24)[0], ' ') << "the status rows are not repainted";
}

TEST_F(RepaintTest, PlainCallerGetsThe1838CharactersAlone) {
  Caller.AnsiGraphics = false;
  RepaintCallerScreen(Saved);
  std::string Expected =
      "abcde" + std::string(75, '-') + "f" + std::string(79 + 80 * 20 + 78, '.');
  ASSERT_EQ(Expected.size(), 1838u);
  EXPECT_EQ(TestLineTakeSent(), Expected);
}

}  // namespace
