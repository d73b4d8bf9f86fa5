// The built door with an ANSI caller on a loopback socket (the door
// connects to the benchmark's port) and the sysop's screen in a pty:
//  - IdleChatVersusMenu: the door's processor time over 5 s waiting at
//    the menu, then over 5 s in a split-screen chat that nobody types in,
//    in the same door and run, beside a busy loop measured the same way;
//  - CallerKeyInChat: from a caller's key reaching the door to its echo in
//    the caller's pane coming back on the line, one door, the median;
//  - CallerKeyAtTheMenu: the reference, from the caller's "2" at the menu
//    to its echo coming back, one door per repetition, the median.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds(pid_t Process) {
  std::ifstream Sched("/proc/" + std::to_string(Process) + "/schedstat");
  unsigned long long Nanos = 0;
  if (Sched >> Nanos) return Nanos / 1e9;
  return 0;
}

// A busy loop's processor time over Seconds: what polling without pause
// would cost.
double BusyLoopPercent(double Seconds) {
  pid_t Busy = fork();
  if (Busy == 0) {
    volatile unsigned long Count = 0;
    for (;;) Count = Count + 1;
  }
  double Before = CpuSeconds(Busy);
  std::this_thread::sleep_for(std::chrono::milliseconds(int(Seconds * 1000)));
  double Used = CpuSeconds(Busy) - Before;
  kill(Busy, SIGKILL);
  waitpid(Busy, nullptr, 0);
  return 100 * Used / Seconds;
}

std::string DoorSys() {
  const char* Lines[] = {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "Y", "Y", "JOHN CALLER",
                         "Testville, TX", "555-0100", "555-0101", "SECRET", "30", "5",
                         "01/01/99", "3600", "60", "GR", "23", "Y", "", "7", "12/31/99", "1",
                         "Y", "0", "0", "0", "999999", "01/01/99", "C:\\BBS\\UP", "C:\\BBS\\DN",
                         "Sysop", "JC", "00:05", "Y"};
  std::string Text;
  for (const char* Line : Lines) Text += std::string(Line) + "\r\n";
  return Text;
}

// The door at the menu: the sysop's terminal a pty (drained all along),
// the caller's line a socket of the benchmark's.
class DoorWithCaller {
 public:
  DoorWithCaller() {
    int Listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (bind(Listening, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
        listen(Listening, 1) != 0 ||
        getsockname(Listening, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
      return;
    int Port = ntohs(Address.sin_port);
    Node.Write("node.cfg", "GAP\r\n.\r\nThe Test Board\r\nunused\r\n0\r\nmailbox.lst\r\nmail.sh "
                           "1\r\nCOM1=connect:127.0.0.1:" + std::to_string(Port) + "\r\n");
    Node.Write("DOOR.SYS", DoorSys());
    Node.Write("mailbox.lst", "JOHN CALLER\r\n");
    winsize Size{};
    Size.ws_row = 25;
    Size.ws_col = 80;
    Process = forkpty(&Master, nullptr, nullptr, &Size);
    if (Process == 0) {
      if (chdir(Node.Path().c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      execl(POSTOFFICE_BINARY, POSTOFFICE_BINARY, "node.cfg", static_cast<char*>(nullptr));
      _exit(127);
    }
    Drainer = std::thread([this] {
      char Buffer[4096];
      while (!Stop.load()) {
        pollfd Wait{Master, POLLIN, 0};
        if (poll(&Wait, 1, 50) > 0 && read(Master, Buffer, sizeof Buffer) <= 0) break;
      }
    });
    pollfd Wait{Listening, POLLIN, 0};
    if (poll(&Wait, 1, 5000) > 0) Line = accept4(Listening, nullptr, nullptr, SOCK_CLOEXEC);
    close(Listening);
    // Each RIP query is answered by a key, the menu waits for the next.
    Ready = Line >= 0 && ReadUntil("\x1b[!", 5) && Send("x") && ReadUntil("\x1b[!", 8, 2) &&
            Send("x") && ReadUntil("Your Choice : ", 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~DoorWithCaller() {
    if (Process > 0) {
      kill(Process, SIGKILL);
      waitpid(Process, nullptr, 0);
    }
    Stop.store(true);
    if (Drainer.joinable()) Drainer.join();
    if (Master >= 0) close(Master);
    if (Line >= 0) close(Line);
  }

  bool Send(std::string_view Bytes) {
    return send(Line, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) == ssize_t(Bytes.size());
  }
  bool Sysop(std::string_view Bytes) {
    return write(Master, Bytes.data(), Bytes.size()) == ssize_t(Bytes.size());
  }

  // Reads the line until Text has come Times times in all.
  bool ReadUntil(std::string_view Text, double Seconds, int Times = 1) {
    auto Deadline = Clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
    for (;;) {
      int Found = 0;
      for (auto At = Seen.find(Text); At != std::string::npos; At = Seen.find(Text, At + 1))
        ++Found;
      if (Found >= Times) return true;
      if (Clock::now() >= Deadline) return false;
      pollfd Wait{Line, POLLIN, 0};
      if (poll(&Wait, 1, 20) <= 0) continue;
      char Buffer[4096];
      ssize_t Got = read(Line, Buffer, sizeof Buffer);
      if (Got <= 0) return false;
      Seen.append(Buffer, std::size_t(Got));
    }
  }

  // Seconds from the caller's Key to Key coming back on the line.
  double Echo(char Key) {
    std::size_t From = Seen.size();
    auto Sent = Clock::now();
    if (!Send(std::string_view(&Key, 1))) return -1;
    auto Deadline = Sent + std::chrono::seconds(2);
    while (Seen.find(Key, From) == std::string::npos) {
      if (Clock::now() >= Deadline) return -1;
      pollfd Wait{Line, POLLIN, 0};
      if (poll(&Wait, 1, 20) <= 0) continue;
      char Buffer[4096];
      ssize_t Got = read(Line, Buffer, sizeof Buffer);
      if (Got <= 0) return -1;
      Seen.append(Buffer, std::size_t(Got));
    }
    return std::chrono::duration<double>(Clock::now() - Sent).count();
  }

  double CpuPercentOver(double Seconds) {
    double Before = CpuSeconds(Process);
    std::this_thread::sleep_for(std::chrono::milliseconds(int(Seconds * 1000)));
    return 100 * (CpuSeconds(Process) - Before) / Seconds;
  }

  TempDir Node;
  int Master = -1, Line = -1;
  pid_t Process = -1;
  bool Ready = false;
  std::string Seen;
  std::atomic<bool> Stop{false};
  std::thread Drainer;
};

constexpr const char* F10 = "\x1b[21~";  // as an xterm sends it

void IdleChatVersusMenu(benchmark::State& State) {
  for (auto _ : State) {
    DoorWithCaller Door;
    if (!Door.Ready) {
      State.SkipWithError("the door did not reach the menu");
      return;
    }
    double Menu = Door.CpuPercentOver(5);
    if (!Door.Sysop(F10) || !Door.ReadUntil(" Chat Mode ", 3)) {
      State.SkipWithError("no chat after F10");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double Chat = Door.CpuPercentOver(5);
    State.counters["menu_cpu_percent"] = Menu;
    State.counters["idle_chat_cpu_percent"] = Chat;
    State.counters["busy_loop_cpu_percent"] = BusyLoopPercent(2);
  }
}
BENCHMARK(IdleChatVersusMenu)->Iterations(1)->Unit(benchmark::kSecond);

void CallerKeyInChat(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    auto Door = std::make_unique<DoorWithCaller>();
    bool Chatting = Door->Ready && Door->Sysop(F10) && Door->ReadUntil(" Chat Mode ", 3) &&
                    Door->Echo('a') >= 0;  // the caller's first key also moves the cursor there
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    State.ResumeTiming();
    if (!Chatting) {
      State.SkipWithError("the door did not reach the chat");
      return;
    }
    double Seconds = Door->Echo('b');
    if (Seconds < 0) {
      State.SkipWithError("no echo in the caller's pane");
      return;
    }
    State.SetIterationTime(Seconds);
  }
}
BENCHMARK(CallerKeyInChat)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void CallerKeyAtTheMenu(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    auto Door = std::make_unique<DoorWithCaller>();
    State.ResumeTiming();
    if (!Door->Ready) {
      State.SkipWithError("the door did not reach the menu");
      return;
    }
    double Seconds = Door->Echo('2');
    if (Seconds < 0) {
      State.SkipWithError("no echo at the menu");
      return;
    }
    State.SetIterationTime(Seconds);
  }
}
BENCHMARK(CallerKeyAtTheMenu)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
