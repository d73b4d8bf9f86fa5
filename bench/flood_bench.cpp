// A caller who floods the door: 100 MB of keys that the menu ignores, sent
// over a socket handed over as descriptor 3 while the built door waits at
// the post office menu, then "2".
//  - Flood: the door's processor time over the flood, beside `cat` reading
//    the same bytes from the same kind of socket into /dev/null in the same
//    run; the time from "2" to its echo; the door's peak resident size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t FloodBytes = 100u << 20;

// Processor time a process has used so far, in seconds.
double CpuSeconds(pid_t Process) {
  std::ifstream Sched("/proc/" + std::to_string(Process) + "/schedstat");
  unsigned long long Nanos = 0;
  Sched >> Nanos;
  return Nanos / 1e9;
}

// The peak resident size of a process, in KiB.
long PeakKib(pid_t Process) {
  std::ifstream Status("/proc/" + std::to_string(Process) + "/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmHWM:", 0) == 0) return std::stol(Line.substr(6));
  return -1;
}

// Starts Program with Line as descriptor 3 (and as standard input when
// AsInput), standard output and error to /dev/null.
pid_t Start(const std::string& Directory, int Line, bool AsInput, const char* Program,
            const char* Argument) {
  pid_t Child = fork();
  if (Child == 0) {
    int Null = open("/dev/null", O_RDWR);
    dup2(AsInput ? Line : Null, 0);
    dup2(Null, 1);
    dup2(Null, 2);
    dup2(Line, 3);
    for (int Descriptor = 4; Descriptor < 1024; ++Descriptor) close(Descriptor);
    if (chdir(Directory.c_str()) == 0) execl(Program, Program, Argument, nullptr);
    _exit(127);
  }
  return Child;
}

// Reads what comes until Text has arrived; false after Seconds.
bool ReadUntil(int Line, std::string& Received, const std::string& Text, int Times, double Seconds) {
  auto Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
  auto Count = [&] {
    int Found = 0;
    for (std::size_t At = Received.find(Text); At != std::string::npos;
         At = Received.find(Text, At + 1))
      ++Found;
    return Found;
  };
  while (Count() < Times) {
    if (Clock::now() >= Deadline) return false;
    pollfd Wait = {Line, POLLIN, 0};
    if (poll(&Wait, 1, 10) <= 0) continue;
    char Buffer[4096];
    ssize_t Got = read(Line, Buffer, sizeof Buffer);
    if (Got <= 0) return false;
    Received.append(Buffer, static_cast<std::size_t>(Got));
  }
  return true;
}

// Sends the flood; false when the far side stopped taking it.
bool SendFlood(int Line) {
  static const std::string Chunk(1 << 20, 'x');
  for (std::size_t Sent = 0; Sent < FloodBytes; Sent += Chunk.size()) {
    std::size_t Done = 0;
    while (Done < Chunk.size()) {
      ssize_t Wrote = send(Line, Chunk.data() + Done, Chunk.size() - Done, MSG_NOSIGNAL);
      if (Wrote <= 0) return false;
      Done += static_cast<std::size_t>(Wrote);
    }
  }
  return true;
}

void BM_Flood(benchmark::State& State) {
  const std::string DoorSys =
      "COM1:\r\n38400\r\n8\r\n1\r\n38400\r\nY\r\nY\r\nY\r\nY\r\nJOHN CALLER\r\nTown\r\n1\r\n2\r\n"
      "X\r\n30\r\n5\r\n01/01/99\r\n3600\r\n60\r\nGR\r\n23\r\n";
  for (auto _ : State) {
    TempDir Node;
    Node.Write("node.cfg",
               "GAP\r\n.\r\nBoard\r\nx\r\n0\r\nmailbox.lst\r\nmail.sh 1\r\nCOM1=fd:3\r\nCONSOLE=none\r\n");
    Node.Write("DOOR.SYS", DoorSys);
    Node.Write("mailbox.lst", "JOHN CALLER\r\n");

    // The reference: cat reading the flood from a socket.
    int CatPair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, CatPair);
    pid_t Cat = Start(Node.Path(), CatPair[1], true, "/bin/cat", nullptr);
    close(CatPair[1]);
    bool CatTook = SendFlood(CatPair[0]);
    close(CatPair[0]);
    int Status;
    double CatCpu = 0;
    // The processor time of a child that ended: its rusage.
    {
      rusage Usage{};
      wait4(Cat, &Status, 0, &Usage);
      CatCpu = Usage.ru_utime.tv_sec + Usage.ru_utime.tv_usec / 1e6 + Usage.ru_stime.tv_sec +
               Usage.ru_stime.tv_usec / 1e6;
    }

    int Pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Pair);
    pid_t Door = Start(Node.Path(), Pair[1], false, POSTOFFICE_BINARY, "node.cfg");
    close(Pair[1]);
    std::string Received;
    // Neither RIP query is answered as RIP: a key while each is out.
    bool AtMenu = ReadUntil(Pair[0], Received, "\x1b[!", 1, 5);
    if (AtMenu) send(Pair[0], "x", 1, MSG_NOSIGNAL);
    AtMenu = AtMenu && ReadUntil(Pair[0], Received, "\x1b[!", 2, 5);
    if (AtMenu) send(Pair[0], "x", 1, MSG_NOSIGNAL);
    AtMenu = AtMenu && ReadUntil(Pair[0], Received, "Your Choice : ", 1, 5);
    if (!AtMenu) {
      State.SkipWithError("the door did not reach the menu");
      kill(Door, SIGKILL);
      waitpid(Door, &Status, 0);
      break;
    }
    double Before = CpuSeconds(Door);
    bool DoorTook = SendFlood(Pair[0]);
    double DoorCpu = CpuSeconds(Door) - Before;
    auto Pressed = Clock::now();
    send(Pair[0], "2", 1, MSG_NOSIGNAL);
    std::size_t Seen = Received.size();
    bool Answered = ReadUntil(Pair[0], Received, "2\x1b[0;37;40m", 1, 30) && Received.size() > Seen;
    double AnswerMs = std::chrono::duration<double, std::milli>(Clock::now() - Pressed).count();
    long Peak = PeakKib(Door);
    kill(Door, SIGTERM);
    waitpid(Door, &Status, 0);
    close(Pair[0]);

    if (!CatTook || !DoorTook) State.SkipWithError("a reader stopped taking the flood");
    State.counters["door_cpu_s"] = DoorCpu;
    State.counters["cat_cpu_s"] = CatCpu;
    State.counters["answer_ms"] = Answered ? AnswerMs : -1;
    State.counters["door_peak_kib"] = static_cast<double>(Peak);
    std::printf("100 MB flood: door %.3f s of processor, cat > /dev/null %.3f s; \"2\" answered in "
                "%.1f ms; door's peak RSS %ld KiB\n",
                DoorCpu, CatCpu, Answered ? AnswerMs : -1.0, Peak);
  }
}
BENCHMARK(BM_Flood)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
