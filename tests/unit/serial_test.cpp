// The serial driver against the modelled UART and interrupt controllers,
// checked as a guest would see them: port reads and writes, vectors, and a
// scripted caller on the line.
#include <gtest/gtest.h>

#include <string>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "tests/support/door_fixture.h"
#include "tests/support/remote_caller.h"

namespace {

// Exercises the serial driver on a modelled machine, from the registers up to the bytes a door
// reads. Open connects the line, opens the port and sets its format; tests then script the caller,
// let RunClockFor pass time so that interrupts fill the ring, and empty it with TakeRing or
// ComReadChar. Port reads show the state the driver left in the chips, while the bus log proves
// that a call touched no port or used them in the right order. Sending tests script the event that
// ends a wait beforehand, because ComSendChar blocks.
constexpr std::uint16_t RegIer = 1, RegIir = 2, RegLcr = 3, RegMcr = 4, RegMsr = 6;
constexpr std::uint8_t LcrDlab = 0x80, McrDtr = 0x01, McrRts = 0x02, McrOut2 = 0x08;
// A 16550 sets the top two bits of this register while its FIFOs are on.
constexpr std::uint8_t IirFifosOn = 0xC0;

// An empty handler with an address of its own, installed before an open to show that closing
// restores the previous vector.
void Sentinel() {}


// The divisor latch as a guest reads it back.
std::uint16_t ReadDivisor() {
  std::uint8_t Lcr = PortIn(UartBase + RegLcr);
  // While this bit is set, the first two registers show the divisor latch instead of the data and
  // interrupt enable registers.
  PortOut(UartBase + RegLcr, Lcr | LcrDlab);
  // Low byte first: the divisor 384 reads back as 0x80 and then 0x01.
  std::uint16_t Divisor = PortIn(UartBase) | (PortIn(UartBase + 1) << 8);
  // Without this, later reads and writes at the base address would still reach the latch.
  PortOut(UartBase + RegLcr, Lcr);
  return Divisor;
}

class SerialTest : public DoorTest {
 protected:
  // The line and the driver are given the same interrupt number, so the bytes arrive where the
  // driver listens; 0 keeps the port's usual one. The override must be set before ComOpen.
  void Open(int Port, int Irq = 0, std::int32_t Speed = 115200) {
    IrqOverride = static_cast<std::int16_t>(Irq);
    ASSERT_EQ(OpenCallerLine(Port, Irq), nullptr);
    ComOpen(static_cast<std::int16_t>(Port));
    ComSetLine(Speed, 8, 0, 1);
  }
};

// ---------------------------------------------------------------------------
// Port table and interrupt-line override.

struct PortCase {
  const char* Name;
  int Port, Irq;
  std::uint16_t Base, Vector, MaskPort;
  std::uint8_t MaskBit;
};

class PortTable : public SerialTest, public testing::WithParamInterface<PortCase> {};

TEST_P(PortTable, OpensAtItsAddressAndReceivesOnItsLine) {
  const PortCase& Case = GetParam();
  // Starts with every interrupt line masked, so the check after the open shows exactly which bit
  // was cleared: 0xFF becomes 0xEF for the bit 0x10.
  PortOut(Case.MaskPort, 0xFF);
  Open(Case.Port, Case.Irq);
  EXPECT_TRUE(PortOpen);
  EXPECT_EQ(UartBase, Case.Base);
  EXPECT_EQ(IrqVector, Case.Vector);
  EXPECT_EQ(PicMaskBit, Case.MaskBit);
  EXPECT_EQ(PortIn(Case.MaskPort), 0xFF & ~Case.MaskBit) << "only the port's bit unmasked";
  EXPECT_EQ(GetInterruptVector(static_cast<std::uint8_t>(Case.Vector)), ComInterrupt);
  // Only the received-data interrupt is enabled.
  EXPECT_EQ(PortIn(Case.Base + RegIer), 0x01);
  // 0x0B is DTR, RTS and OUT2 together; on a PC, OUT2 lets the UART's interrupt through to the
  // controller.
  EXPECT_EQ(PortIn(Case.Base + RegMcr) & 0x0B, 0x0B);
  // The caller's bytes reach the ring through the jumpered line, twice:
  // the first interrupt was ended properly.
  TestLineSend("hi");
  RunClockFor(20);
  EXPECT_EQ(TakeRing(), "hi");
  TestLineSend("yo");
  RunClockFor(20);
  EXPECT_EQ(TakeRing(), "yo");
}

const PortCase PortCases[] = {
    {"Com1", 1, 0, 0x3F8, 0x0C, 0x21, 0x10},     {"Com2", 2, 0, 0x2F8, 0x0B, 0x21, 0x08},
    {"Com3", 3, 0, 0x3E8, 0x0C, 0x21, 0x10},     {"Com4", 4, 0, 0x2E8, 0x0B, 0x21, 0x08},
    {"Com1OnLine5", 1, 5, 0x3F8, 0x0D, 0x21, 0x20}, {"Com1OnLine10", 1, 10, 0x3F8, 0x72, 0xA1, 0x04},
    {"Com2OnLine15", 2, 15, 0x2F8, 0x77, 0xA1, 0x80},
};
INSTANTIATE_TEST_SUITE_P(Ports, PortTable, testing::ValuesIn(PortCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SerialTest, SecondControllerInterruptEndsAtBothControllersSlaveFirst) {
  Open(1, 10);
  TestBusRecord(true);
  TestLineSend("x");
  RunClockFor(20);
  std::string Eois;
  for (const TestBusAccess& Access : TestBusLog())
    if (Access.Write && (Access.Port == 0x20 || Access.Port == 0xA0))
      Eois += Access.Port == 0xA0 ? "A0=" : "20=", Eois += std::to_string(Access.Value) + " ";
  EXPECT_EQ(Eois, "A0=32 20=32 ");
  EXPECT_EQ(TakeRing(), "x");
}

TEST_F(SerialTest, OpenIgnoresBadNumbersAndASecondOpen) {
  TestBusRecord(true);
  ComOpen(0);
  ComOpen(5);
  EXPECT_FALSE(PortOpen);
  ComClose();
  EXPECT_TRUE(TestBusLog().empty());
  Open(2);
  // Starts the log afresh, dropping the accesses made by Open(2).
  TestBusRecord(true);
  ComOpen(1);
  // The second open is ignored rather than switching ports: the base is still that of port 2.
  EXPECT_EQ(UartBase, 0x2F8);
  EXPECT_TRUE(TestBusLog().empty());
}

// ---------------------------------------------------------------------------
// Speed and format.

struct SpeedCase {
  const char* Name;
  std::int32_t Speed;
  std::uint16_t Divisor;
};

class Divisors : public SerialTest, public testing::WithParamInterface<SpeedCase> {};

TEST_P(Divisors, LatchHoldsTheDivisorAndLcrComesBack) {
  // 2400 bit/s leaves divisor 48, which the row with speed 0 expects to find unchanged.
  Open(1, 0, 2400);
  ComSetSpeed(GetParam().Speed);
  // The latch bit is off again and the format is still eight data bits, no parity, one stop bit.
  EXPECT_EQ(PortIn(UartBase + RegLcr), 0x03);
  EXPECT_EQ(ReadDivisor(), GetParam().Divisor);
  EXPECT_EQ(TestLineDivisor(), GetParam().Divisor) << "the line was told the new speed";
}

// The divisor is 115200 / Speed in whole numbers: 14400 gives 8, and 230400 gives 0. A speed of 0
// cannot be divided by and changes nothing.
const SpeedCase SpeedCases[] = {
    {"S2400", 2400, 48},     {"S9600", 9600, 12},   {"S19200", 19200, 6}, {"S38400", 38400, 3},
    {"S57600", 57600, 2},    {"S115200", 115200, 1}, {"S14400", 14400, 8}, {"S300", 300, 384},
    {"Above115200", 230400, 0}, {"ZeroKeepsTheOld", 0, 48},
};
INSTANTIATE_TEST_SUITE_P(Speeds, Divisors, testing::ValuesIn(SpeedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

struct FormatCase {
  const char* Name;
  std::int16_t Data, Parity, Stop;
  std::uint8_t Lcr;
};

class Formats : public SerialTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, LcrValue) {
  Open(1);
  ComSetFormat(7, 1, 1);  // 0x1A, so an ignored value shows
  const FormatCase& Case = GetParam();
  ComSetFormat(Case.Data, Case.Parity, Case.Stop);
  EXPECT_EQ(PortIn(UartBase + RegLcr), Case.Lcr);
}

// Data bits less 5 fill the lowest two bits, a second stop bit adds 4, parity adds 8 and even
// parity 16 more: seven, even, one is 2 + 8 + 16 = 0x1A. One bad value rejects the whole call, so
// the good ones beside it are not applied either.
const FormatCase FormatCases[] = {
    {"EightNoneOne", 8, 0, 1, 0x03},  {"SevenEvenOne", 7, 1, 1, 0x1A},
    {"EightNoneTwo", 8, 0, 2, 0x07},  {"FiveOddOne", 5, 2, 1, 0x08},
    {"NineDataBitsIgnored", 9, 0, 1, 0x1A}, {"ParityThreeIgnored", 8, 3, 1, 0x1A},
    {"NoStopBitIgnored", 8, 0, 0, 0x1A},
};
INSTANTIATE_TEST_SUITE_P(Lcr, Formats, testing::ValuesIn(FormatCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SerialTest, SetLineOnAClosedPortTouchesNothing) {
  TestBusRecord(true);
  ComSetLine(9600, 7, 1, 1);
  EXPECT_TRUE(TestBusLog().empty());
}

// ---------------------------------------------------------------------------
// Close.

TEST_F(SerialTest, CloseLeavesDtrOnAndPutsTheRestBack) {
  SetInterruptVector(0x0C, Sentinel);
  Open(1);
  EXPECT_EQ(PortIn(UartBase + RegIir) & IirFifosOn, IirFifosOn);
  TestLineSend("left");
  RunClockFor(20);
  ComClose();
  EXPECT_FALSE(PortOpen);
  std::uint8_t Mcr = PortIn(0x3F8 + RegMcr);
  // Modems commonly hang up when DTR falls, so keeping it on lets the call outlive the close.
  EXPECT_TRUE(Mcr & McrDtr);
  EXPECT_FALSE(Mcr & McrRts);
  EXPECT_FALSE(Mcr & McrOut2);
  EXPECT_TRUE(TestLineDtr());
  EXPECT_FALSE(TestLineRts());
  EXPECT_EQ(PortIn(0x3F8 + RegIer), 0);
  EXPECT_EQ(PortIn(0x3F8 + RegIir) & IirFifosOn, 0) << "FIFO off";
  EXPECT_TRUE(PortIn(0x21) & 0x10) << "line masked";
  EXPECT_EQ(GetInterruptVector(0x0C), Sentinel);
  // Nothing more reaches the ring, which keeps what was unread until the
  // port opens again; the byte left in the UART is cleared by the open.
  TestLineSend("m");
  RunClockFor(20);
  // The four bytes of "left" are still there and "m" was not added. The plain difference works
  // because the ring has not wrapped.
  EXPECT_EQ(RingTail - RingHead, 4);
  ComOpen(1);
  EXPECT_FALSE(ComCharWaiting());
  EXPECT_EQ(GetInterruptVector(0x0C), ComInterrupt);
}

// ---------------------------------------------------------------------------
// The ring.

// A lone key waits in the FIFO (trigger 14) for the 16550's time-out of
// four character times at the line's speed. A speed above 115200 bit/s
// leaves a divisor of 0, which must not stretch that to seconds.
struct LoneKeyCase {
  const char* Name;
  std::int32_t Speed;
  std::uint64_t NotYet, There;  // ms after the key was sent
};

class LoneKey : public SerialTest, public testing::WithParamInterface<LoneKeyCase> {};

TEST_P(LoneKey, ArrivesAfterTheCharacterTimeOut) {
  const LoneKeyCase& Case = GetParam();
  Open(1, 0, Case.Speed);
  TestLineSend("k");
  RunClockFor(Case.NotYet);
  EXPECT_FALSE(ComCharWaiting());
  // Runs only the remainder, so that There counts from the sending of the key.
  RunClockFor(Case.There - Case.NotYet);
  EXPECT_EQ(TakeRing(), "k");
}

const LoneKeyCase LoneKeyCases[] = {
    // A character of 10 bits: 4.17 ms at 2400 bit/s, then four more (the
    // scripted line delivers on whole milliseconds).
    {"S2400", 2400, 19, 23},
    {"S115200", 115200, 0, 3},
    {"AboveTheChip", 230400, 0, 3},
};
INSTANTIATE_TEST_SUITE_P(Speeds, LoneKey, testing::ValuesIn(LoneKeyCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SerialTest, EmptyRingGives255AndKeepsItsIndices) {
  Open(1);
  TestLineSend("ab");
  RunClockFor(20);
  ComReadChar();
  ComReadChar();
  std::uint16_t Head = RingHead, Tail = RingTail;
  // 255 can also be a received byte; ComCharWaiting tells the two apart.
  EXPECT_EQ(ComReadChar(), 255);
  EXPECT_EQ(RingHead, Head);
  EXPECT_EQ(RingTail, Tail);
}

TEST_F(SerialTest, BytesComeBackInOrderAcrossTheWrap) {
  Open(1);
  // 1000 bytes and then 60 pass the 1023 the ring can hold, but it is emptied in between, so the
  // second batch wraps and loses nothing.
  std::string First(1000, 'a'), Second;
  for (int Index = 0; Index < 60; ++Index) Second.push_back(static_cast<char>('0' + Index % 40));
  TestLineSend(First);
  RunClockFor(120);
  EXPECT_EQ(TakeRing(), First);
  EXPECT_EQ(RingHead, 1000);
  TestLineSend(Second);
  RunClockFor(20);
  EXPECT_LT(RingTail, RingHead) << "the ring wrapped";
  EXPECT_EQ(TakeRing(), Second);
}

TEST_F(SerialTest, FullRingDropsNewBytesAndCountsThem) {
  Open(1);
  std::string Bytes;
  // Values run from 32 to 231, which keeps clear of XON (17) and XOFF (19), bytes the driver would
  // act on instead of storing.
  for (int Index = 0; Index < 1030; ++Index) Bytes.push_back(static_cast<char>(Index % 200 + 32));
  TestLineSend(Bytes);
  RunClockFor(150);
  // 1030 sent less 1023 kept leaves 7. The oldest bytes survive, as the next check shows.
  EXPECT_EQ(RingDropped, 7u);
  EXPECT_EQ(TakeRing(), Bytes.substr(0, 1023));
}

TEST_F(SerialTest, BytesDuringADisabledSectionArriveAtEnable) {
  Open(1);
  DisableInterrupts();
  TestLineSend("z");
  RunClockFor(20);
  EXPECT_FALSE(ComCharWaiting());
  EnableInterrupts();
  // No clock time passes after the enable: the waiting interrupt is served at once.
  EXPECT_EQ(TakeRing(), "z");
}

// ---------------------------------------------------------------------------
// Sending and flow control.

TEST_F(SerialTest, XoffHoldsTheNextByteUntilXonAndNeitherIsStored) {
  Open(1);
  TestLineSend("\x13");
  RunClockFor(5);
  EXPECT_TRUE(XoffPaused);
  TestLineSendAt(TestNow() + 500, "\x11");
  std::uint64_t Start = TestNow();
  ComSendChar('A');
  EXPECT_GE(TestNow() - Start, 500u);
  EXPECT_EQ(TestLineSent(), "A");
  EXPECT_FALSE(ComCharWaiting());
}

TEST_F(SerialTest, XoffEndsAtAnyOtherByteWhichIsStored) {
  Open(1);
  TestLineSend("\x13");
  RunClockFor(5);
  TestLineSendAt(TestNow() + 300, "k");
  ComSendChar('B');
  // Any byte lifts the pause, so a caller who hit XOFF by accident can go on by pressing a key.
  EXPECT_EQ(TestLineSent(), "B");
  EXPECT_EQ(TakeRing(), "k");
}

TEST_F(SerialTest, XoffEndsWhenTheCarrierGoes) {
  Open(1);
  TestLineSend("\x13");
  RunClockFor(5);
  TestLineCarrierAt(TestNow() + 200, false);
  // The lost carrier releases the wait after 200 ms, and the byte still goes out.
  ComSendChar('C');
  EXPECT_EQ(TestLineSent(), "C");
  EXPECT_FALSE(CarrierDetected());
}

TEST_F(SerialTest, MissingCtsDropsTheByteAfterItsBudget) {
  Open(1);
  TestLineCtsAt(TestNow(), false);
  std::uint64_t Start = TestNow();
  ComSendChar('D');
  EXPECT_EQ(TestLineSent(), "");
  // 2160 changes of a counter that moves every 54.9 ms.
  EXPECT_NEAR(static_cast<double>(TestNow() - Start), 2160 * 54.925, 60.0);
  // Two seconds without CTS lie well within a fresh budget, but would fail if the spent one
  // carried over.
  TestLineCtsAt(TestNow() + 2000, true);
  ComSendChar('E');
  EXPECT_EQ(TestLineSent(), "E") << "the next byte has a budget of its own";
}

TEST_F(SerialTest, ClosedPortSendsNothingAndReportsACarrier) {
  // A rate of 0 would mean a local logon; with 2400 the carrier is reported because the port is
  // closed.
  Caller.BaudRate = 2400;
  TestBusRecord(true);
  ComSendChar('x');
  EXPECT_TRUE(CarrierDetected());
  EXPECT_TRUE(TestBusLog().empty());
  EXPECT_EQ(TestLineSent(), "");
}

TEST_F(SerialTest, CarrierFollowsDcd) {
  Open(1);
  EXPECT_TRUE(CarrierDetected());
  TestLineCarrierAt(TestNow() + 10, false);
  RunClockFor(10);
  EXPECT_FALSE(CarrierDetected());
  // Bit 7 of the modem status register is the carrier line itself.
  EXPECT_EQ(PortIn(UartBase + RegMsr) & 0x80, 0);
}

}  // namespace
