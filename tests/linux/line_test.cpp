// The far ends of the COM ports on Linux, without the door: a small guest
// drives COM1 through its registers and its interrupt, as a driver would,
// while the test plays the caller on a socket, a telnet client (libtelnet)
// or a pty.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <libtelnet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/common/host.h"
#include "platform/common/machine.h"
#include "platform/linux/linux.h"
#include "platform/platform.h"

namespace {

// The ports follow the PC's serial port layout: the base takes and gives data bytes, and the Reg
// values are offsets from it. While bit 7 of the line control register is on, offsets 0 and 1 hold
// the baud rate divisor instead, so the order of writes in GuestOpen matters.
constexpr std::uint16_t Com1 = 0x3F8;
constexpr std::uint16_t RegIer = 1, RegFcr = 2, RegLcr = 3, RegMcr = 4, RegLsr = 5, RegMsr = 6;
constexpr std::uint8_t LsrDr = 0x01, LsrThre = 0x20, MsrCts = 0x10, MsrDcd = 0x80;

// What the guest's interrupt handler took from the UART; guarded by the
// processor (the handler holds it, the test takes it with
// DisableInterrupts).
std::string Received;

// Runs as the handler for COM1's interrupt. It empties the receiver until the data ready bit goes
// off, because one interrupt can stand for a whole FIFO load, and adds the bytes to Received for
// GuestReceive.
void GuestInterrupt() {
  // Read, this offset identifies the interrupt; written, it is the FIFO control register. The
  // value is dropped since GuestOpen enables no source but received data.
  PortIn(Com1 + 2);
  while (PortIn(Com1 + RegLsr) & LsrDr) Received.push_back(static_cast<char>(PortIn(Com1)));
  // The end-of-interrupt command to the interrupt controller; without it the controller holds back
  // further interrupts of this line.
  PortOut(0x20, 0x20);
}

// Sets COM1 up as a driver does. The divisor divides 115200, so the default 1 means 115200 bit/s
// and 12 means 9600; the default Lcr 0x03 means 8 data bits, no parity, 1 stop bit. Interrupts
// stay off until vector, UART and controller agree.
void GuestOpen(std::uint16_t Divisor = 1, std::uint8_t Lcr = 0x03) {
  DisableInterrupts();
  // COM1 uses IRQ 4, and the first controller's lines start at vector 8: 8 + 4 = 0x0C.
  SetInterruptVector(0x0C, GuestInterrupt);
  // DTR, RTS and OUT2; on a PC the UART's interrupt reaches the controller only with OUT2 on.
  PortOut(Com1 + RegMcr, 0x0B);
  PortOut(Com1 + RegIer, 0x01);
  // Clears bit 4 of the controller's mask, which lets IRQ 4 through and leaves the other lines as
  // they were.
  PortOut(0x21, PortIn(0x21) & ~0x10);
  EnableInterrupts();
  // Turns the FIFOs on, empties neither, and sets the receive trigger to 14 bytes.
  PortOut(Com1 + RegFcr, 0xC1);
  // Opens the divisor latch, so the next two writes set the speed and not a data byte and the
  // interrupt enables.
  PortOut(Com1 + RegLcr, 0x80);
  PortOut(Com1, static_cast<std::uint8_t>(Divisor & 0xFF));
  PortOut(Com1 + 1, static_cast<std::uint8_t>(Divisor >> 8));
  // The Lcr values in use have bit 7 clear, so this write also closes the latch and gives offsets
  // 0 and 1 back to data and interrupt enable.
  PortOut(Com1 + RegLcr, Lcr);
}

// Polls for an empty transmitter before it writes a byte. The wait has no deadline: on a live line
// somebody must read the far end, or the amount must fit in the buffers between.
void GuestSend(std::string_view Bytes) {
  for (char Byte : Bytes) {
    while (!(PortIn(Com1 + RegLsr) & LsrThre)) {
    }
    PortOut(Com1, static_cast<std::uint8_t>(Byte));
  }
}

// Waits (at most two seconds) until the guest has Count bytes; takes them.
std::string GuestReceive(std::size_t Count) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    // The handler appends to Received, so the copy and the clearing happen with interrupts off;
    // the sleep comes after they are on again, or no byte could arrive meanwhile. The result can
    // be longer than Count when more has come in.
    DisableInterrupts();
    std::string Taken = Received;
    if (Taken.size() >= Count || std::chrono::steady_clock::now() > Deadline) Received.clear();
    EnableInterrupts();
    if (Taken.size() >= Count || std::chrono::steady_clock::now() > Deadline) return Taken;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Tests the condition before the clock, so one that already holds succeeds at once. It takes a
// plain function pointer: a lambda that captures does not fit.
bool WaitFor(bool (*Condition)()) {
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!Condition())
    if (std::chrono::steady_clock::now() > Deadline) return false;
  return true;
}

bool CarrierOff() { return (PortIn(Com1 + RegMsr) & MsrDcd) == 0; }

// Reads from a descriptor until Count bytes or two seconds.
std::string ReadFrom(int Descriptor, std::size_t Count) {
  std::string Bytes;
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (Bytes.size() < Count && std::chrono::steady_clock::now() < Deadline) {
    pollfd Wait = {Descriptor, POLLIN, 0};
    // The short poll brings the loop back to its deadline when nothing comes. A read can bring
    // more than Count bytes, and they are returned too.
    if (poll(&Wait, 1, 50) <= 0) continue;
    char Buffer[4096];
    ssize_t Got = read(Descriptor, Buffer, sizeof Buffer);
    if (Got <= 0) break;
    Bytes.append(Buffer, static_cast<std::size_t>(Got));
  }
  return Bytes;
}

// A short write counts as a failure. ASSERT_EQ leaves just this helper, so the calling test runs
// on after it.
void WriteTo(int Descriptor, std::string_view Bytes) {
  ASSERT_EQ(write(Descriptor, Bytes.data(), Bytes.size()), static_cast<ssize_t>(Bytes.size()));
}

// Gives each test a fresh machine and an empty Received, which is a global and would otherwise
// carry bytes from one test to the next.
class LineTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetSharedPlatform();
    ResetMachine();
    Received.clear();
  }
  void TearDown() override {
    LineClose(1);
    ResetMachine();
  }
  // The setting is accepted first and the far end opened second; a bad address or device shows up
  // in the second step, as the refusal and missing device tests rely on.
  void Use(const std::string& Setting) {
    ASSERT_EQ(PlatformSetting("COM1", Setting.c_str()), nullptr);
    const char* Problem = OpenCallerLine(1, 0);
    ASSERT_EQ(Problem, nullptr) << Problem;
  }
};

TEST_F(LineTest, RawDescriptorCarriesEveryByteBothWaysAndHangsUp) {
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  Use("fd:" + std::to_string(Pair[0]));
  GuestOpen();
  EXPECT_TRUE(PortIn(Com1 + RegMsr) & MsrDcd);
  std::string All;
  // The full range of values takes in 0x00, 0xFF and the flow control characters, which a line
  // that interprets its data would change or swallow.
  for (int Byte = 0; Byte < 256; ++Byte) All.push_back(static_cast<char>(Byte));
  WriteTo(Pair[1], All);
  EXPECT_EQ(GuestReceive(256), All);
  GuestSend(All);
  EXPECT_EQ(ReadFrom(Pair[1], 256), All) << "0xFF is not doubled on a raw line";
  close(Pair[1]);
  EXPECT_TRUE(WaitFor(CarrierOff));
  EXPECT_TRUE(PortIn(Com1 + RegMsr) & MsrCts) << "CTS stays on after the hang-up";
  GuestSend(std::string(200000, 'x'));  // dropped at once, never waits
  close(Pair[0]);
}

// The caller types while the guest writes: the reader's interrupts and the
// guest's bytes share the processor, and no byte is lost or changed either
// way.
TEST_F(LineTest, BytesFlowBothWaysAtOnce) {
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  Use("fd:" + std::to_string(Pair[0]));
  GuestOpen();
  std::string Typed, Shown;
  for (int Index = 0; Index < 50000; ++Index) Typed.push_back(static_cast<char>('a' + Index % 26));
  // 251 is prime, so the pattern does not line up with buffer sizes: a lost block of 4096 bytes
  // would make the values jump by 4096 % 251 = 80.
  for (int Index = 0; Index < 300000; ++Index) Shown.push_back(static_cast<char>(Index % 251));
  std::string Seen;
  std::thread Caller([&] {
    std::size_t Sent = 0;
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((Seen.size() < Shown.size() || Sent < Typed.size()) &&
           std::chrono::steady_clock::now() < Deadline) {
      // Asks for POLLOUT just while typed bytes remain; a writable socket would otherwise wake
      // poll at once each time and make the loop spin.
      pollfd Wait = {Pair[1], static_cast<short>(POLLIN | (Sent < Typed.size() ? POLLOUT : 0)), 0};
      if (poll(&Wait, 1, 50) <= 0) continue;
      if (Wait.revents & POLLOUT) {
        ssize_t Written = write(Pair[1], Typed.data() + Sent, std::min<std::size_t>(997, Typed.size() - Sent));
        if (Written > 0) Sent += static_cast<std::size_t>(Written);
      }
      if (Wait.revents & POLLIN) {
        char Buffer[4096];
        ssize_t Got = read(Pair[1], Buffer, sizeof Buffer);
        if (Got > 0) Seen.append(Buffer, static_cast<std::size_t>(Got));
      }
    }
  });
  GuestSend(Shown);
  // Seen belongs to the caller's thread until this join; reading it earlier would be a data race.
  Caller.join();
  EXPECT_TRUE(GuestReceive(Typed.size()) == Typed) << "typed bytes lost or changed";
  EXPECT_TRUE(Seen == Shown) << Seen.size() << " of " << Shown.size() << " bytes shown";
  close(Pair[1]);
  close(Pair[0]);
}

TEST_F(LineTest, FullSocketKeepsThreOffUntilTheCallerReads) {
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  Use("fd:" + std::to_string(Pair[0]));
  GuestOpen();
  std::size_t Sent = 0;
  auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Nobody reads Pair[1] here, so the buffers fill up and the transmitter stops reporting empty.
  // If it does not within two seconds, the assertion after the loop fails.
  while (std::chrono::steady_clock::now() < Deadline) {
    if (!(PortIn(Com1 + RegLsr) & LsrThre)) break;
    PortOut(Com1, 'y');
    ++Sent;
  }
  ASSERT_FALSE(PortIn(Com1 + RegLsr) & LsrThre) << "after " << Sent << " bytes";
  std::string Got = ReadFrom(Pair[1], Sent);
  EXPECT_EQ(Got.size(), Sent);
  // Looked at once, without a wait: the transmitter must be ready again by the time the last byte
  // has been read.
  EXPECT_TRUE(PortIn(Com1 + RegLsr) & LsrThre);
  close(Pair[1]);
  close(Pair[0]);
}

// A telnet client, as a standard one negotiates.
struct TelnetClient {
  telnet_t* Telnet = nullptr;
  int Descriptor = -1;
  // Each negotiation in Options ends with a blank, as in "WILL1 DO0 ", and Pump counts the blanks.
  std::string Data, Options;
  static void Event(telnet_t*, telnet_event_t* Event, void* User) {
    auto* Client = static_cast<TelnetClient*>(User);
    switch (Event->type) {
      case TELNET_EV_DATA: Client->Data.append(Event->data.buffer, Event->data.size); break;
      case TELNET_EV_SEND:
        // libtelnet does no input or output itself; without this write the client's answers would
        // not reach the line.
        ASSERT_EQ(write(Client->Descriptor, Event->data.buffer, Event->data.size),
                  static_cast<ssize_t>(Event->data.size));
        break;
      case TELNET_EV_WILL: Client->Options += "WILL" + std::to_string(Event->neg.telopt) + " "; break;
      case TELNET_EV_DO: Client->Options += "DO" + std::to_string(Event->neg.telopt) + " "; break;
      default: break;
    }
  }
  // Reads until Data holds DataWanted bytes and Options OptionsWanted
  // negotiations, or two seconds.
  void Pump(std::size_t DataWanted, std::size_t OptionsWanted = 0) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto Count = [this] { return static_cast<std::size_t>(std::count(Options.begin(), Options.end(), ' ')); };
    while ((Data.size() < DataWanted || Count() < OptionsWanted) &&
           std::chrono::steady_clock::now() < Deadline) {
      pollfd Wait = {Descriptor, POLLIN, 0};
      if (poll(&Wait, 1, 20) <= 0) continue;
      char Buffer[4096];
      ssize_t Got = read(Descriptor, Buffer, sizeof Buffer);
      if (Got <= 0) return;
      // Calls Event before it returns, so Data and Options are up to date when the loop tests them
      // again.
      telnet_recv(Telnet, Buffer, static_cast<std::size_t>(Got));
    }
  }
};

// The second column is what the client does itself, the third what it accepts from the peer: it
// does not echo but lets the far end do so. The entry with -1 ends the table.
const telnet_telopt_t ClientOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

TEST_F(LineTest, TelnetNegotiatesAndKeepsCommandsOutOfTheData) {
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  TelnetClient Client;
  Client.Descriptor = Pair[1];
  Client.Telnet = telnet_init(ClientOptions, TelnetClient::Event, 0, &Client);
  Use("telnet:" + std::to_string(Pair[0]));
  GuestOpen();
  // Four negotiations are expected: three WILL and one DO.
  Client.Pump(0, 4);
  EXPECT_NE(Client.Options.find("WILL1 "), std::string::npos) << Client.Options;  // echo
  EXPECT_NE(Client.Options.find("WILL3 "), std::string::npos) << Client.Options;  // SGA
  EXPECT_NE(Client.Options.find("WILL0 "), std::string::npos) << Client.Options;  // binary
  EXPECT_NE(Client.Options.find("DO0 "), std::string::npos) << Client.Options;
  // 0xFF doubled by the client, Enter as CR LF and CR NUL, a command.
  telnet_send(Client.Telnet, "a\xff" "b\r\n", 5);
  // The CR and its NUL go out in two sends, so the pair may be split between two reads on the
  // other side.
  telnet_send(Client.Telnet, "c\r", 2);
  telnet_send(Client.Telnet, "\0d", 2);
  telnet_iac(Client.Telnet, TELNET_AYT);
  telnet_send(Client.Telnet, "e", 1);
  EXPECT_EQ(GuestReceive(7), std::string("a\xff" "b\rc\rd") + "e");
  GuestSend("x\xffy");
  // Four bytes cross the line because 0xFF is doubled; the client's library folds the pair back,
  // which leaves three.
  Client.Pump(3);
  EXPECT_EQ(Client.Data, "x\xffy");
  telnet_free(Client.Telnet);
  close(Pair[1]);
  EXPECT_TRUE(WaitFor(CarrierOff));
  close(Pair[0]);
}

int ConnectTo(std::uint16_t Port) {
  int Descriptor = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The listener may not be up yet, so a refused connection is tried again, 200 times 5 ms apart,
  // about one second in all. Linux allows another connect on the same socket.
  for (int Try = 0; Try < 200; ++Try) {
    if (connect(Descriptor, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0)
      return Descriptor;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(Descriptor);
  return -1;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. The socket
// stays bound without listening, and the caller must close it.
std::uint16_t FreePort(int& Listening) {
  Listening = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(Listening, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  socklen_t Length = sizeof Address;
  getsockname(Listening, reinterpret_cast<sockaddr*>(&Address), &Length);
  return ntohs(Address.sin_port);
}

TEST_F(LineTest, ConnectReachesTheBoardsPortAndReportsRefusal) {
  int Listening;
  std::uint16_t Port = FreePort(Listening);
  ASSERT_EQ(PlatformSetting("COM1", ("connect:127.0.0.1:" + std::to_string(Port)).c_str()), nullptr);
  const char* Refused = OpenCallerLine(1, 0);
  ASSERT_NE(Refused, nullptr);
  EXPECT_EQ(std::string(Refused),
            "Cannot open COM1 (connect:127.0.0.1:" + std::to_string(Port) + "): Connection refused");
  // Up to here the port was bound but not listening, which is why the first attempt was refused.
  // From now on the kernel completes connections into the backlog, so Use can return before accept
  // is called.
  listen(Listening, 1);
  Use("connect:127.0.0.1:" + std::to_string(Port));
  int Board = accept(Listening, nullptr, nullptr);
  GuestOpen();
  WriteTo(Board, "key");
  EXPECT_EQ(GuestReceive(3), "key");
  GuestSend("echo");
  EXPECT_EQ(ReadFrom(Board, 4), "echo");
  close(Board);
  close(Listening);
}

TEST_F(LineTest, ListenWaitsForOneTelnetCaller) {
  int Probe;
  std::uint16_t Port = FreePort(Probe);
  close(Probe);
  ASSERT_EQ(PlatformSetting("COM1", ("listen:127.0.0.1:" + std::to_string(Port)).c_str()), nullptr);
  int Caller = -1;
  // The dialer needs its own thread because OpenCallerLine waits for the caller; Caller may be
  // read after the join.
  std::thread Dialer([&] { Caller = ConnectTo(Port); });
  const char* Problem = OpenCallerLine(1, 0);
  Dialer.join();
  ASSERT_EQ(Problem, nullptr) << Problem;
  ASSERT_GE(Caller, 0);
  GuestOpen();
  std::string Negotiation = ReadFrom(Caller, 12);
  // In order: WILL echo, WILL suppress go-ahead, WILL binary, DO binary. The length is given
  // because the text holds zero bytes.
  EXPECT_EQ(Negotiation, std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12));
  GuestSend("\xff");
  EXPECT_EQ(ReadFrom(Caller, 2), "\xff\xff");
  close(Caller);
  EXPECT_TRUE(WaitFor(CarrierOff));
}

TEST_F(LineTest, SerialDeviceTakesSpeedFormatAndHangsUpWithThePty) {
  int Master, Slave;
  char Name[256];
  ASSERT_EQ(openpty(&Master, &Slave, Name, nullptr, nullptr), 0);
  Use(Name);
  // The pty driver keeps its slave at 8 bits without parity whatever it is
  // told, so the word length and parity enable cannot be seen there; the
  // speed, the stop bits and the parity sense can.
  GuestOpen(12, 0x1A);  // 9600 bit/s, 7 data bits, even parity, 1 stop bit
  termios Settings;
  ASSERT_EQ(tcgetattr(Slave, &Settings), 0);
  EXPECT_EQ(cfgetospeed(&Settings), B9600);
  // 0x1A is 11010 in binary: the low bits 10 choose 7 data bits, bit 2 clear one stop bit, bit 3
  // parity, and bit 4 even parity, hence no PARODD.
  EXPECT_FALSE(Settings.c_cflag & PARODD);
  EXPECT_FALSE(Settings.c_cflag & CSTOPB);
  EXPECT_FALSE(Settings.c_lflag & ECHO) << "raw";
  PortOut(Com1 + RegLcr, 0x80);
  // Just the low byte changes; the high byte is still 0 from GuestOpen, so the divisor is 3 and
  // the speed 115200 / 3 = 38400.
  PortOut(Com1, 3);
  PortOut(Com1 + RegLcr, 0x0F);  // 38400, 8 data bits, odd parity, 2 stop bits
  ASSERT_EQ(tcgetattr(Slave, &Settings), 0);
  EXPECT_EQ(cfgetospeed(&Settings), B38400);
  EXPECT_TRUE(Settings.c_cflag & PARODD);
  EXPECT_TRUE(Settings.c_cflag & CSTOPB);
  EXPECT_TRUE(PortIn(Com1 + RegMsr) & MsrDcd) << "a pty has carrier";
  WriteTo(Master, "typed");
  EXPECT_EQ(GuestReceive(5), "typed");
  GuestSend("shown");
  EXPECT_EQ(ReadFrom(Master, 5), "shown");
  close(Slave);
  // Closing the master is what hangs up the pty; closing the test's slave descriptor does not, as
  // the line has the device open itself.
  close(Master);
  EXPECT_TRUE(WaitFor(CarrierOff));
}

TEST_F(LineTest, HangUpFromTheBoardDropsTheCarrier) {
  int Pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  Use("fd:" + std::to_string(Pair[0]));
  GuestOpen();
  // Both socket ends are still open in the test, so the carrier's loss comes from this call and
  // not from a closed peer.
  LineHangUp();
  EXPECT_TRUE(WaitFor(CarrierOff));
  close(Pair[1]);
  close(Pair[0]);
}

TEST_F(LineTest, MissingDeviceIsReportedWithThePortAndTheReason) {
  ASSERT_EQ(PlatformSetting("COM2", "/dev/no-such-modem"), nullptr);
  const char* Problem = OpenCallerLine(2, 0);
  ASSERT_NE(Problem, nullptr);
  EXPECT_EQ(std::string(Problem), "Cannot open COM2 (/dev/no-such-modem): No such file or directory");
}

}  // namespace
