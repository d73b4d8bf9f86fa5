// The end of the door on the Linux machine: LineFinish hands a slow
// caller every byte that waits, however long the whole takes, and then
// ends the caller's stream, though the descriptor stays open elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/common/machine.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

constexpr std::uint16_t Com1 = 0x3F8;
constexpr std::uint16_t RegFcr = 2, RegLcr = 3, RegMcr = 4, RegLsr = 5;
constexpr std::uint8_t LsrThre = 0x20;

void GuestSend(const std::string& Bytes) {
  PortOut(Com1 + RegMcr, 0x0B);
  PortOut(Com1 + RegFcr, 0xC1);
  PortOut(Com1 + RegLcr, 0x03);
  for (char Byte : Bytes) {
    while (!(PortIn(Com1 + RegLsr) & LsrThre)) {
    }
    PortOut(Com1, static_cast<std::uint8_t>(Byte));
  }
}

TEST(LineFinish, SlowCallerGetsEveryByteAndThenTheEnd) {
  ResetSharedPlatform();
  ResetMachine();
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  int Small = 4096;
  setsockopt(Pair[0], SOL_SOCKET, SO_SNDBUF, &Small, sizeof Small);
  ASSERT_EQ(PlatformSetting("COM1", ("fd:" + std::to_string(Pair[0])).c_str()), nullptr);
  ASSERT_EQ(OpenCallerLine(1, 0), nullptr);
  std::string Sent;
  for (int Index = 0; Index < 48 * 1024; ++Index) Sent.push_back(static_cast<char>('a' + Index % 26));
  GuestSend(Sent);

  // The caller reads 2 KiB every 100 ms: about 2.4 s for all of it, more
  // than any fixed wait of 2 s, and never 100 ms without taking a byte.
  std::string Received;
  bool Ended = false;
  std::thread Caller([&] {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < Deadline) {
      pollfd Wait = {Pair[1], POLLIN, 0};
      if (poll(&Wait, 1, 50) <= 0) continue;
      char Buffer[2048];
      ssize_t Got = read(Pair[1], Buffer, sizeof Buffer);
      if (Got <= 0) {
        Ended = Got == 0;
        return;
      }
      Received.append(Buffer, static_cast<std::size_t>(Got));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto Started = std::chrono::steady_clock::now();
  LineFinish();
  double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  Caller.join();
  EXPECT_TRUE(Ended) << "the stream did not end while the door's end is still open";
  EXPECT_EQ(Received.size(), Sent.size());
  EXPECT_TRUE(Received == Sent);
  EXPECT_LT(Took, 5.0);
  close(Pair[0]);
  close(Pair[1]);
  ResetMachine();
}

}  // namespace
