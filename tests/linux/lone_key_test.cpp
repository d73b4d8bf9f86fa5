// A caller's lone key on the Linux machine: the far end says when it has
// delivered all it has, so the UART hands the key over at once instead of
// after four character times of silence; a burst still arrives in FIFO
// loads, and the door's first byte out (a key's echo) keeps its place
// before the rest of a burst. A small guest drives COM1 at 50 bit/s, where
// the character time-out would hold a key for 800 ms.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/common/machine.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t Com1 = 0x3F8;
constexpr std::uint16_t RegIer = 1, RegFcr = 2, RegLcr = 3, RegMcr = 4, RegLsr = 5;
constexpr std::uint8_t LsrDr = 0x01, LsrThre = 0x20;
constexpr std::uint16_t Divisor50 = 2304;  // 50 bit/s: 200 ms a character
constexpr auto TimeOut = std::chrono::milliseconds(800);  // four character times

// What the guest's handler took; guarded by the processor.
std::string Taken;

void GuestInterrupt() {
  PortIn(Com1 + 2);
  while (PortIn(Com1 + RegLsr) & LsrDr) Taken.push_back(static_cast<char>(PortIn(Com1)));
  PortOut(0x20, 0x20);
}

// COM1 open at 50 bit/s, 8N1, FIFO on with a trigger of 14 bytes.
void GuestOpen() {
  DisableInterrupts();
  SetInterruptVector(0x0C, GuestInterrupt);
  PortOut(Com1 + RegMcr, 0x0B);
  PortOut(Com1 + RegIer, 0x01);
  PortOut(0x21, PortIn(0x21) & ~0x10);
  EnableInterrupts();
  PortOut(Com1 + RegFcr, 0xC1);
  PortOut(Com1 + RegLcr, 0x80);
  PortOut(Com1, Divisor50 & 0xFF);
  PortOut(Com1 + 1, Divisor50 >> 8);
  PortOut(Com1 + RegLcr, 0x03);
}

// Waits until the guest has Count bytes or Within has passed; takes them.
std::string GuestReceive(std::size_t Count, Clock::duration Within) {
  auto Deadline = Clock::now() + Within;
  for (;;) {
    DisableInterrupts();
    std::string Bytes = Taken;
    bool Done = Bytes.size() >= Count || Clock::now() > Deadline;
    if (Done) Taken.clear();
    EnableInterrupts();
    if (Done) return Bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string ReadFrom(int Descriptor, std::size_t Count) {
  std::string Bytes;
  auto Deadline = Clock::now() + std::chrono::seconds(2);
  while (Bytes.size() < Count && Clock::now() < Deadline) {
    pollfd Wait = {Descriptor, POLLIN, 0};
    if (poll(&Wait, 1, 50) <= 0) continue;
    char Buffer[4096];
    ssize_t Got = read(Descriptor, Buffer, sizeof Buffer);
    if (Got <= 0) break;
    Bytes.append(Buffer, static_cast<std::size_t>(Got));
  }
  return Bytes;
}

enum class Kind { Socket, SerialDevice };

// The test's end of COM1's far end.
struct FarEndCase {
  const char* Name;
  Kind Of;
};

class LoneKey : public testing::TestWithParam<FarEndCase> {
 protected:
  void SetUp() override {
    ResetSharedPlatform();
    ResetMachine();
    Taken.clear();
    std::string Setting;
    if (GetParam().Of == Kind::Socket) {
      int Pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair), 0);
      Caller = Pair[0];
      Door = Pair[1];
      Setting = "fd:" + std::to_string(Door);
    } else {
      char Name[256];
      ASSERT_EQ(openpty(&Caller, &Door, Name, nullptr, nullptr), 0);
      Setting = Name;
    }
    ASSERT_EQ(PlatformSetting("COM1", Setting.c_str()), nullptr);
    const char* Problem = OpenCallerLine(1, 0);
    ASSERT_EQ(Problem, nullptr) << Problem;
    GuestOpen();
  }
  void TearDown() override {
    LineClose(1);
    ResetMachine();
    close(Caller);
    if (GetParam().Of == Kind::SerialDevice) close(Door);
  }
  void Type(std::string_view Bytes) {
    ASSERT_EQ(write(Caller, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
  }

  int Caller = -1, Door = -1;
};

TEST_P(LoneKey, ReachesTheHandlerBeforeTheCharacterTimeOut) {
  for (char Key : std::string("abc")) {
    auto Sent = Clock::now();
    Type(std::string(1, Key));
    EXPECT_EQ(GuestReceive(1, std::chrono::seconds(2)), std::string(1, Key));
    EXPECT_LT(Clock::now() - Sent, TimeOut / 2) << "the key waited for the character time-out";
  }
}

TEST_P(LoneKey, BurstArrivesWholeInFifoLoads) {
  std::string Burst;
  for (int Index = 0; Index < 200; ++Index) Burst.push_back(static_cast<char>('A' + Index % 26));
  std::uint64_t Before = MachineInterruptCount();
  auto Sent = Clock::now();
  Type(Burst);
  EXPECT_EQ(GuestReceive(Burst.size(), std::chrono::seconds(2)), Burst);
  EXPECT_LT(Clock::now() - Sent, TimeOut / 2) << "the burst's tail waited for the time-out";
  EXPECT_LE(MachineInterruptCount() - Before, Burst.size() / 4)
      << "the receiver hands a burst over by FIFO loads, not byte by byte";
}

// The door's first byte after a quiet spell may leave from its own thread;
// the rest of the burst must still follow it in order.
TEST_P(LoneKey, EchoKeepsItsPlaceBeforeTheRestOfABurst) {
  std::string Out = "e";
  for (int Index = 0; Index < 5000; ++Index) Out.push_back(static_cast<char>('0' + Index % 10));
  for (int Round = 0; Round < 2; ++Round) {
    for (char Byte : Out) {
      while (!(PortIn(Com1 + RegLsr) & LsrThre)) {
      }
      PortOut(Com1, static_cast<std::uint8_t>(Byte));
    }
    EXPECT_EQ(ReadFrom(Caller, Out.size()), Out);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a quiet spell
  }
}

const FarEndCase Ends[] = {{"Socket", Kind::Socket}, {"SerialDevice", Kind::SerialDevice}};

INSTANTIATE_TEST_SUITE_P(FarEnds, LoneKey, testing::ValuesIn(Ends),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
