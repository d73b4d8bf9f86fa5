// The harness of the end-to-end tests with a remote caller: the built door
// run as a board starts it, the test's end of the caller's line (a socket,
// a pty), loopback ports, the node's files, and the byte stream that an
// ANSI caller receives from the screens, the menu and the door output,
// built from their definitions (colour sequences, cursor moves, line ends).
#pragma once


#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/tmux.h"
#include "tests/support/tempdir.h"


namespace e2e {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view RipQuery = "\x1b[!~\b \b\b \b\b \b\b \b";
inline constexpr std::string_view RipAnswer = "RIPSCRIP015400";
inline constexpr const char* CallerName = "JOHN CALLER";
inline constexpr const char* BoardName = "The Test Board";

inline double SecondsSince(Clock::time_point Start) {
  return std::chrono::duration<double>(Clock::now() - Start).count();
}

// Bytes as C escapes, for failure messages.
inline std::string Escaped(std::string_view Bytes) {
  std::string Text;
  char Hex[8];
  for (char Byte : Bytes) {
    auto Code = static_cast<unsigned char>(Byte);
    switch (Code) {
      case '\r': Text += "\\r"; break;
      case '\n': Text += "\\n"; break;
      case 0x1b: Text += "\\e"; break;
      case '\\': Text += "\\\\"; break;
      default:
        if (Code >= 0x20 && Code < 0x7f) {
          Text += Byte;
        } else {
          std::snprintf(Hex, sizeof Hex, "\\x%02X", Code);
          Text += Hex;
        }
    }
  }
  return Text;
}

// Compares the caller's bytes with the expected stream and names the
// first place where they differ.
inline void ExpectSameBytes(const std::string& Received, const std::string& Expected) {
  if (Received == Expected) return;
  std::size_t At = 0;
  while (At < Received.size() && At < Expected.size() && Received[At] == Expected[At]) ++At;
  std::size_t From = At > 60 ? At - 60 : 0;
  ADD_FAILURE() << "the caller's bytes differ at offset " << At << " (received " << Received.size()
                << ", expected " << Expected.size() << ")\n  expected: ..."
                << Escaped(std::string_view(Expected).substr(From, 160)) << "\n  received: ..."
                << Escaped(std::string_view(Received).substr(From, 160));
}

// ---------------------------------------------------------------------------
// The expected stream.

// The complete colour sequence of a PC attribute.
inline std::string ColorString(std::uint8_t Attr) {
  static const char* const Foreground[8] = {";30", ";34", ";32", ";36", ";31", ";35", ";33", ";37"};
  static const char* const Background[8] = {";40", ";44", ";42", ";46", ";41", ";45", ";43", ";47"};
  std::string Text = "\x1b[0";
  if (Attr & 0x80) Text += ";5";
  if (Attr & 0x08) Text += ";1";
  Text += Foreground[Attr & 7];
  Text += Background[(Attr >> 4) & 7];
  return Text + "m";
}

// What a caller with ANSI graphics receives from the door's output
// operations; Attr follows the door's current colour.
class CallerBytes {
 public:
  std::string Bytes;
  std::uint8_t Attr = 0x07;

  void Write(std::string_view Text) { Bytes += Text; }
  void Clear() { Bytes += "\x1b[2J\x1b[H"; }
  void SetColor(int Foreground, int Background) {
    Attr = static_cast<std::uint8_t>(Foreground | Background << 4);
    Bytes += ColorString(Attr);
  }
  void GotoXY(int Column, int Row) {
    Bytes += "\x1b[" + std::to_string(Row) + ";" + std::to_string(Column) + "H";
  }
  // The text, a line end in light grey on black, then the colour that the
  // text left behind (AttrAfterText, for a text with colour sequences).
  void WriteLn(std::string_view Text) { WriteLn(Text, Attr); }
  void WriteLn(std::string_view Text, std::uint8_t AttrAfterText) {
    Bytes += Text;
    std::uint8_t Kept = AttrAfterText;
    SetColor(7, 0);
    Bytes += "\r\n";
    SetColor(Kept & 0x0F, Kept >> 4);
  }
  void Centered(int Foreground, int Background, std::string_view Text, int Row) {
    GotoXY(40 - static_cast<int>(Text.size()) / 2, Row);
    SetColor(Foreground, Background);
    Write(Text);
  }
  // A text whose "^" and code character select the foreground on black,
  // written from column 1 of Row; the cursor then moves right after it.
  void CaretText(std::string_view Text, int Row) {
    int Written = 0;
    std::size_t At = 0;
    while (At < Text.size()) {
      if (Text[At] == '^') {
        char Code = Text[At + 1];
        SetColor(Code >= 'A' && Code <= 'F' ? Code - 'A' + 10 : Code - '0', 0);
        At += 2;
        if (At >= Text.size()) break;
      }
      Write(Text.substr(At++, 1));  // the byte after a code is plain, whatever it is
      ++Written;
    }
    GotoXY(Written + 1, Row);
  }
};

inline std::string Run(char Byte, int Count) { return std::string(static_cast<std::size_t>(Count), Byte); }

// The closing box, 55 bytes a line. Its third line, an empty line inside
// the frame, is the same as its fifth.
inline std::vector<std::string> ClosingBox() {
  const std::string Band = Run('\xB1', 55);
  const std::string Left = Run('\xB1', 3) + "\xB3";
  const std::string Right = "\xB3" + Run('\xB0', 2) + Run('\xB1', 2);
  return {
      Band,
      Run('\xB1', 3) + "\xDA" + Run('\xC4', 46) + "\xBF" + Run('\xB1', 4),
      Left + Run(' ', 46) + Right,
      Left + Run(' ', 17) + "Version 1.2" + Run(' ', 18) + Right,
      Left + Run(' ', 46) + Right,
      Run('\xB1', 3) + "\xC0" + Run('\xC4', 46) + "\xD9" + Run('\xB0', 2) + Run('\xB1', 2),
      Run('\xB1', 5) + Run('\xB0', 48) + Run('\xB1', 2),
      Band,
  };
}

// The mailbox was found: the message, three empty lines, the menu's colour.
inline void FoundMessage(CallerBytes& Stream) {
  Stream.Centered(1, 7, "Your Mail Box was located, Entering Velmora System...", 4);
  for (int Line = 0; Line < 3; ++Line) Stream.WriteLn("");
  Stream.SetColor(7, 0);
}

inline void AnsiMenu(CallerBytes& Stream) {
  Stream.GotoXY(1, 8);
  Stream.CaretText(
      std::string("^C") + CallerName + "^A, Choose one of the following options : ", 8);
  Stream.WriteLn("");
  Stream.WriteLn("");
  Stream.CaretText("^E\xFE ^F1. ^9Velmora Network ", 10);
  Stream.WriteLn("");
  Stream.CaretText(std::string("^E\xFE ^F2. ^9") + BoardName + " ", 11);
  Stream.WriteLn("");
  Stream.WriteLn("");
  Stream.SetColor(15, 0);
  Stream.Write("Your Choice : ");
  Stream.SetColor(7, 0);
}

inline void RipMenu(CallerBytes& Stream) {
  Stream.WriteLn("!|1B0000020QPI030F080F010900020E07000000|Y00000100|1U5R3R6B4B1D00<>1<>1");
  Stream.WriteLn("!|Y06000100|c0F|@6N3OVelmora Network Host|c00|@6M3NVelmora Network Host|#|#|#");
  Stream.WriteLn("!|1B0000020QPI030F080F010900020E07000000|W00");
  Stream.WriteLn(std::string("!|Y00000100|1U5R4V6B5F1E00<>2<>2|Y06000100|c0F|@6P4R") + BoardName +
                 "|c00");
  Stream.WriteLn(std::string("!|@6O4Q") + BoardName + "|#|#|#");
}

// The answer "2" echoed, the closing screen, and the shutdown's colour.
inline void EchoReturnAndShutdown(CallerBytes& Stream) {
  Stream.WriteLn("2");
  Stream.Clear();
  Stream.WriteLn("");
  Stream.SetColor(15, 0);
  Stream.WriteLn("");
  Stream.WriteLn("RETURNING TO BBS....Please Wait");
  for (const std::string& Line : ClosingBox()) Stream.WriteLn(Line);
  Stream.WriteLn("");
  Stream.Clear();
  Stream.SetColor(7, 0);
}

// ---------------------------------------------------------------------------
// The caller's line and the door's process.

// The test's end of the caller's line: what came in so far, and sending.
class CallerEnd {
 public:
  explicit CallerEnd(int Descriptor) : Descriptor_(Descriptor) {}
  ~CallerEnd() { HangUp(); }
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  std::string Received;

  // Reads until Count bytes have come in all; false at the deadline or
  // when the line ends first.
  bool ReadUntilSize(std::size_t Count, double Seconds) {
    return ReadUntil([&] { return Received.size() >= Count; }, Seconds);
  }
  // Reads until Text has come Times times.
  bool ReadUntilText(std::string_view Text, int Times, double Seconds) {
    return ReadUntil([&] { return Occurrences(Text) >= Times; }, Seconds);
  }
  // Reads until the door's end closes the line.
  bool ReadToEnd(double Seconds) {
    return ReadUntil([] { return false; }, Seconds) || Ended_;
  }

  void Send(std::string_view Bytes) {
    ssize_t Sent = send(Descriptor_, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    if (Sent < 0 && errno == ENOTSOCK) Sent = write(Descriptor_, Bytes.data(), Bytes.size());
    EXPECT_EQ(Sent, static_cast<ssize_t>(Bytes.size())) << "sending " << Escaped(Bytes);
  }

  void HangUp() {
    if (Descriptor_ >= 0) close(Descriptor_);
    Descriptor_ = -1;
  }

  int Descriptor() const { return Descriptor_; }

 private:
  int Occurrences(std::string_view Text) const {
    int Found = 0;
    for (std::size_t At = Received.find(Text); At != std::string::npos;
         At = Received.find(Text, At + Text.size()))
      ++Found;
    return Found;
  }

  template <typename Test>
  bool ReadUntil(Test Done, double Seconds) {
    auto Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
    while (!Done()) {
      if (Ended_ || Clock::now() >= Deadline) return false;
      pollfd Wait = {Descriptor_, POLLIN, 0};
      if (poll(&Wait, 1, 20) <= 0) continue;
      char Buffer[4096];
      ssize_t Got = read(Descriptor_, Buffer, sizeof Buffer);
      if (Got > 0)
        Received.append(Buffer, static_cast<std::size_t>(Got));
      else if (Got == 0 || (errno != EINTR && errno != EAGAIN))
        Ended_ = true;  // end of file; EIO once a pty's other side is closed
    }
    return true;
  }

  int Descriptor_;
  bool Ended_ = false;
};

// A run of the built door in Directory, with the test's descriptors as its
// standard input, output and error and as descriptor 3 (-1: /dev/null,
// none for 3), started with CommandLine (the configuration file by
// default). A pty on standard input becomes its controlling terminal
// in a session of its own, as a board starts a door on the caller's pty.
class DoorRun {
 public:
  DoorRun(const std::string& Directory, std::array<int, 4> Descriptors,
          const std::vector<std::string>& Environment = {},
          std::vector<std::string> CommandLine = {"node.cfg"}) {
    std::vector<std::string> Settings = {"PATH=/usr/bin:/bin"};
    Settings.insert(Settings.end(), Environment.begin(), Environment.end());
    std::vector<char*> Variables;
    for (std::string& Setting : Settings) Variables.push_back(Setting.data());
    Variables.push_back(nullptr);
    char Program[] = POSTOFFICE_BINARY;
    std::vector<char*> Arguments = {Program};
    for (std::string& Argument : CommandLine) Arguments.push_back(Argument.data());
    Arguments.push_back(nullptr);
    int DevNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    Pid_ = fork();
    if (Pid_ == 0) {
      int Moved[4];
      for (int Target = 0; Target < 4; ++Target) {
        int Source = Descriptors[static_cast<std::size_t>(Target)];
        if (Source < 0 && Target < 3) Source = DevNull;
        Moved[Target] = Source < 0 ? -1 : fcntl(Source, F_DUPFD, 64);
      }
      for (int Target = 0; Target < 4; ++Target)
        if (Moved[Target] >= 0)
          dup2(Moved[Target], Target);
        else
          close(Target);
      for (int Descriptor = 4; Descriptor < 1024; ++Descriptor) close(Descriptor);
      if (isatty(0)) {
        setsid();
        ioctl(0, TIOCSCTTY, 0);
      }
      if (chdir(Directory.c_str()) == 0) execve(Program, Arguments.data(), Variables.data());
      _exit(127);
    }
    close(DevNull);
  }
  ~DoorRun() {
    if (Pid_ <= 0) return;
    kill(Pid_, SIGKILL);
    waitpid(Pid_, nullptr, 0);
  }
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;

  // The door's exit code once it has ended, or -1 when it still runs
  // after Seconds (or was ended by a signal).
  int Wait(double Seconds) {
    auto Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
    for (;;) {
      int Status;
      if (waitpid(Pid_, &Status, WNOHANG) == Pid_) {
        Pid_ = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
      }
      if (Clock::now() >= Deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t Pid_ = -1;
};

// A loopback port that nothing listens on now, for a door told to listen
// on it. It lies below the kernel's range of ports for binds to port 0
// and for outgoing connections, so no other test's socket can take it
// between this call and the door's bind; where below it a test starts
// looking depends on its process, so tests running side by side look at
// different ports first.
inline int FreePort() {
  int Low = 32768, High = 60999;
  if (std::FILE* Range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(Range, "%d %d", &Low, &High) != 2) Low = 32768;
    std::fclose(Range);
  }
  int First = 1024, Count = Low - First;
  if (Count < 1000) {  // a range that starts low: look above it instead
    First = High + 1;
    Count = 65536 - First;
  }
  for (int Tried = 0; Count > 0 && Tried < Count; ++Tried) {
    int Port = First + static_cast<int>((getpid() * 7919L + Tried) % Count);
    int Probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<std::uint16_t>(Port));
    bool Bound = bind(Probe, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0;
    close(Probe);
    if (Bound) return Port;
  }
  return 0;
}

// A socket listening on a loopback port of its own; Port tells which.
inline int Listen(int& Port) {
  int Listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  bind(Listening, reinterpret_cast<sockaddr*>(&Address), sizeof Address);
  listen(Listening, 1);
  getsockname(Listening, reinterpret_cast<sockaddr*>(&Address), &Size);
  Port = ntohs(Address.sin_port);
  return Listening;
}

// Takes the door's connection; -1 at the deadline.
inline int AcceptWithin(int Listening, double Seconds) {
  pollfd Wait = {Listening, POLLIN, 0};
  if (poll(&Wait, 1, static_cast<int>(Seconds * 1000)) <= 0) return -1;
  return accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
}

// Waits until something listens on the loopback port.
inline bool WaitForListener(int Port, double Seconds) {
  char Entry[64];
  std::snprintf(Entry, sizeof Entry, "0100007F:%04X 00000000:0000 0A", Port);
  auto Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
  while (Clock::now() < Deadline) {
    if (ReadFile("/proc/net/tcp").find(Entry) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A DOOR.SYS as a board writes it for a caller on COM1 at 38400 bit/s.
inline std::string DoorSys(bool Graphics) {
  const std::string Lines[] = {
      "COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", CallerName, "Testville, TX",
      "555-0100", "555-0101", "SECRET", "30", "5", "01/01/99", "3600", "60",
      Graphics ? "GR" : "NG", "23", "Y", "", "7", "12/31/99", "1", "Y", "0", "0", "0", "999999",
      "01/01/99", "C:\\BBS\\UP", "C:\\BBS\\DN", "Sysop", "JC", "00:05", "Y"};
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\r\n";
  return Text;
}

class RemoteCaller : public testing::Test {
 protected:
  // The node: the configuration with COM1's far end (none: the default,
  // standard input and output), the drop file, the mailbox list.
  void WriteNode(const std::string& Line, bool Graphics, bool NoConsole) {
    std::string Config =
        std::string("GAP\r\n.\r\n") + BoardName + "\r\nunused\r\n0\r\nmailbox.lst\r\nmail.sh 1\r\n";
    if (!Line.empty()) Config += "COM1=" + Line + "\r\n";
    if (NoConsole) Config += "CONSOLE=none\r\n";
    Dir.Write("node.cfg", Config);
    Dir.Write("DOOR.SYS", DoorSys(Graphics));
    Dir.Write("mailbox.lst", std::string("SOMEBODY ELSE\r\n") + CallerName + "\r\n");
  }

  // Where the door's standard output and error go when they are no line.
  int Log() {
    if (Log_ < 0) Log_ = open((Dir / "door.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    return Log_;
  }
  std::string Logged() { return "door's standard error: " + ReadFile(Dir / "door.log"); }

  void TearDown() override {
    if (Log_ >= 0) close(Log_);
  }

  TempDir Dir;
  int Log_ = -1;
};

}  // namespace e2e
