// The built door with a sysop in tmux and a caller on a socket that the
// door connects to, ended from outside at each of its waits: the caller
// hangs up or half-closes the line, or the board sends SIGHUP, SIGTERM or
// SIGINT, while the door waits for a probe's answer, at the menu, at the
// Enter prompt after a failed launch, in the closing screen's pause, or
// with its output held by the caller's XOFF. Each row checks the exit
// code, that the door is gone within a second, that the sysop's terminal
// is as it was (modes, no alternate screen, no mouse mode, the title),
// and that the caller's line reached its end.
//
// Then the loads a caller can put on a node: 10,000 ignored keys typed
// ahead at the menu, a flood of bytes during the probes, and the sysop's
// tmux killed at the menu; each must leave the door answering, at little
// processor time.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <memory>

#include "tests/e2e/remote_harness.h"

namespace {

using namespace e2e;

enum class Wait { Probe, Menu, EnterPrompt, ClosingPause, XoffHeld };
enum class Ending { HangUp, HalfClose, Hup, Term, Int };

struct FaultCase {
  const char* Name;
  Wait Where;
  Ending How;
  int Code;
};

void PrintTo(const FaultCase& Case, std::ostream* Out) { *Out << Case.Name; }

// Processor time of a process so far, in seconds (utime + stime).
double ProcessorSeconds(pid_t Pid) {
  std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
  std::size_t At = Stat.rfind(')');
  if (At == std::string::npos) return -1;
  std::istringstream Fields(Stat.substr(At + 2));
  std::string Field;
  unsigned long long User = 0, System = 0;
  for (int Index = 3; Index <= 15 && Fields >> Field; ++Index) {
    if (Index == 14) User = std::stoull(Field);
    if (Index == 15) System = std::stoull(Field);
  }
  return static_cast<double>(User + System) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process runs (a zombie that its parent has not reaped yet counts as
// gone).
bool Alive(pid_t Pid) {
  if (Pid <= 0) return false;
  std::string Stat = ReadFile("/proc/" + std::to_string(Pid) + "/stat");
  std::size_t At = Stat.rfind(')');
  return At != std::string::npos && At + 2 < Stat.size() && Stat[At + 2] != 'Z';
}

// The sysop's terminal: a tmux server of the test's own with one 80 x 25
// pane.
class SysopPane {
 public:
  explicit SysopPane(const std::string& Command) {
    static int Count = 0;
    Socket_ = "fault-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++Count);
    Run("new-session -d -x 80 -y 25 -s door " + Tmux::Quote(Command));
    SocketPath_ = Query("#{socket_path}");
  }
  ~SysopPane() {
    Run("kill-server");
    if (!SocketPath_.empty()) unlink(SocketPath_.c_str());
  }
  SysopPane(const SysopPane&) = delete;
  SysopPane& operator=(const SysopPane&) = delete;

  // A tmux format about the pane, without its line end.
  std::string Query(const std::string& Format) {
    std::string Text = Output("display -p -t door " + Tmux::Quote(Format));
    if (!Text.empty() && Text.back() == '\n') Text.pop_back();
    return Text;
  }

  // The pane's rows as text.
  std::string Contents() { return Output("capture-pane -p -t door"); }

 private:
  std::string Output(const std::string& Arguments) {
    std::string Text;
    std::string Command = "tmux -u -f /dev/null -L " + Socket_ + " " + Arguments + " 2>/dev/null";
    if (FILE* Pipe = popen(Command.c_str(), "r")) {
      char Buffer[4096];
      std::size_t Got;
      while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Text.append(Buffer, Got);
      pclose(Pipe);
    }
    return Text;
  }

  void Run(const std::string& Arguments) {
    std::string Command = "tmux -u -f /dev/null -L " + Socket_ + " " + Arguments + " >/dev/null 2>&1";
    int Ignored = std::system(Command.c_str());
    (void)Ignored;
  }

  std::string Socket_, SocketPath_;
};

class Fault : public RemoteCaller {
 protected:
  void SetUp() override {
    if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
  }

  // Starts the door in a tmux pane as the sysop's terminal, its COM1 a
  // connection to the test's port, and takes the connection.
  void Start() {
    int Port = 0;
    int Listening = Listen(Port);
    WriteNode("connect:127.0.0.1:" + std::to_string(Port), false, false);
    // The pane's shell keeps the terminal after the door: its modes are
    // read there once the door has ended.
    std::string Command = "cd " + Tmux::Quote(Dir.Path()) +
                          " && stty -g > stty.before && echo $$ > shell.pid && env -i "
                          "PATH=/usr/bin:/bin TERM=\"$TERM\" COMSPEC=/nonexistent/sh " +
                          std::string(POSTOFFICE_BINARY) +
                          " node.cfg 2> door.log; echo $? > door.code; stty -g > stty.after; "
                          "exec sleep 60";
    Term = std::make_unique<SysopPane>(Command);
    TitleBefore = Term->Query("#{pane_title}");
    int Accepted = AcceptWithin(Listening, 5);
    close(Listening);
    ASSERT_GE(Accepted, 0) << "the door did not connect";
    Line = std::make_unique<CallerEnd>(Accepted);
    // The door is the shell's one child.
    for (int Try = 0; Try < 200 && Pid <= 0; ++Try) {
      std::string Shell = ReadFile(Dir / "shell.pid");
      if (!Shell.empty()) {
        std::string Children = ReadFile("/proc/" + std::to_string(std::stoi(Shell)) + "/task/" +
                                        std::to_string(std::stoi(Shell)) + "/children");
        if (!Children.empty()) Pid = std::stoi(Children);
      }
      if (Pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(Pid, 0);
    Started = Clock::now();
  }

  // Answers the opening probe with a key (no RIP) and waits for the menu,
  // answering its probe the same way.
  void ToMenu() {
    ASSERT_TRUE(Line->ReadUntilText(RipQuery, 1, 5)) << Escaped(Line->Received);
    Line->Send("x");
    ASSERT_TRUE(Line->ReadUntilText(RipQuery, 2, 5)) << Escaped(Line->Received);
    Line->Send("x");
    ASSERT_TRUE(Line->ReadUntilText("Your Choice : ", 1, 5)) << Escaped(Line->Received);
  }

  void ReachWait(Wait Where) {
    switch (Where) {
      case Wait::Probe:
        ASSERT_TRUE(Line->ReadUntilText(RipQuery, 1, 5)) << Escaped(Line->Received);
        break;
      case Wait::Menu: ToMenu(); break;
      case Wait::EnterPrompt:
        ToMenu();
        Line->Send("1");
        ASSERT_TRUE(Line->ReadUntilText("Press ENTER to Return to BBS System", 1, 5))
            << Escaped(Line->Received);
        break;
      case Wait::ClosingPause:
        ToMenu();
        Line->Send("2");
        ASSERT_TRUE(Line->ReadUntilText("Version 1.2", 1, 5)) << Escaped(Line->Received);
        break;
      case Wait::XoffHeld:
        ToMenu();
        Line->Send("\x13" "2");
        // The echo of "2" now waits for XON.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        break;
    }
    // Time for the door to reach the wait's loop after the last byte.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  void End(Ending How) {
    switch (How) {
      case Ending::HangUp: Line->HangUp(); break;
      case Ending::HalfClose: shutdown(Line->Descriptor(), SHUT_WR); break;
      case Ending::Hup: kill(Pid, SIGHUP); break;
      case Ending::Term: kill(Pid, SIGTERM); break;
      case Ending::Int: kill(Pid, SIGINT); break;
    }
  }

  // The door's exit code once it has ended, or -1 after Seconds.
  int ExitStatus(double Seconds) {
    auto Deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(Seconds * 1000));
    for (;;) {
      std::string Code = ReadFile(Dir / "door.code");
      if (!Code.empty() && Code.back() == '\n') return std::stoi(Code);
      if (Clock::now() >= Deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The sysop's terminal as it was before the door started.
  void ExpectTerminalGivenBack() {
    std::string After;
    for (int Try = 0; Try < 100 && (After = ReadFile(Dir / "stty.after")).empty(); ++Try)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(After, ReadFile(Dir / "stty.before")) << "the terminal's modes";
    EXPECT_EQ(Term->Query("#{alternate_on}"), "0");
    EXPECT_EQ(Term->Query("#{mouse_any_flag}"), "0");
    EXPECT_EQ(Term->Query("#{mouse_standard_flag}"), "0");
    EXPECT_EQ(Term->Query("#{pane_title}"), TitleBefore);
  }

  std::unique_ptr<SysopPane> Term;
  std::unique_ptr<CallerEnd> Line;
  std::string TitleBefore;
  pid_t Pid = -1;
  Clock::time_point Started;
};

class FaultRows : public Fault, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultRows, EndTheDoorAtOnceAndGiveEverythingBack) {
  const FaultCase& Case = GetParam();
  Start();
  ReachWait(Case.Where);
  ASSERT_TRUE(Alive(Pid)) << "the door ended before the fault";
  auto Ended = Clock::now();
  End(Case.How);
  int Status = ExitStatus(3);
  double Took = SecondsSince(Ended);
  EXPECT_EQ(Status, Case.Code) << ReadFile(Dir / "door.log");
  EXPECT_LT(Took, 1.0) << "the door took " << Took << " s to end";
  EXPECT_FALSE(Alive(Pid)) << "a process of the call is left";
  if (Case.How != Ending::HangUp)
    EXPECT_TRUE(Line->ReadToEnd(2)) << "the caller's line did not reach its end";
  ExpectTerminalGivenBack();
  // A hang-up, SIGHUP among them, is carrier loss: outside the probes,
  // whose ending is silent, the watchdog's message stays on the screen.
  bool CarrierEnding = Case.How == Ending::HangUp || Case.How == Ending::HalfClose ||
                       Case.How == Ending::Hup;
  if (CarrierEnding && Case.Where != Wait::Probe)
    EXPECT_NE(Term->Contents().find("Loss of Carrier Detected!  Returning to BBS!"),
              std::string::npos)
        << Term->Contents();
}

constexpr FaultCase FaultCases[] = {
    {"ProbeHangUp", Wait::Probe, Ending::HangUp, 0},
    {"ProbeHalfClose", Wait::Probe, Ending::HalfClose, 0},
    {"ProbeSighup", Wait::Probe, Ending::Hup, 0},
    {"ProbeSigterm", Wait::Probe, Ending::Term, 128 + SIGTERM},
    {"ProbeSigint", Wait::Probe, Ending::Int, 128 + SIGINT},
    {"MenuHangUp", Wait::Menu, Ending::HangUp, 0},
    {"MenuHalfClose", Wait::Menu, Ending::HalfClose, 0},
    {"MenuSighup", Wait::Menu, Ending::Hup, 0},
    {"MenuSigterm", Wait::Menu, Ending::Term, 128 + SIGTERM},
    {"MenuSigint", Wait::Menu, Ending::Int, 128 + SIGINT},
    {"EnterPromptHangUp", Wait::EnterPrompt, Ending::HangUp, 0},
    {"EnterPromptHalfClose", Wait::EnterPrompt, Ending::HalfClose, 0},
    {"EnterPromptSighup", Wait::EnterPrompt, Ending::Hup, 0},
    {"EnterPromptSigterm", Wait::EnterPrompt, Ending::Term, 128 + SIGTERM},
    {"EnterPromptSigint", Wait::EnterPrompt, Ending::Int, 128 + SIGINT},
    {"ClosingPauseHangUp", Wait::ClosingPause, Ending::HangUp, 0},
    {"ClosingPauseHalfClose", Wait::ClosingPause, Ending::HalfClose, 0},
    {"ClosingPauseSighup", Wait::ClosingPause, Ending::Hup, 0},
    {"ClosingPauseSigterm", Wait::ClosingPause, Ending::Term, 128 + SIGTERM},
    {"ClosingPauseSigint", Wait::ClosingPause, Ending::Int, 128 + SIGINT},
    {"XoffHeldHangUp", Wait::XoffHeld, Ending::HangUp, 0},
    {"XoffHeldHalfClose", Wait::XoffHeld, Ending::HalfClose, 0},
    {"XoffHeldSighup", Wait::XoffHeld, Ending::Hup, 0},
    {"XoffHeldSigterm", Wait::XoffHeld, Ending::Term, 128 + SIGTERM},
    {"XoffHeldSigint", Wait::XoffHeld, Ending::Int, 128 + SIGINT},
};

INSTANTIATE_TEST_SUITE_P(AtEachWait, FaultRows, testing::ValuesIn(FaultCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// 10,000 keys the menu ignores, then "2": the closing screen follows at
// once, and passing over the keys costs little processor time.
TEST_F(Fault, TypedAheadKeysArePassedOverQuickly) {
  Start();
  ToMenu();
  double Before = ProcessorSeconds(Pid);
  // In slices the ring can hold, as a caller's terminal types them.
  for (int Slice = 0; Slice < 20; ++Slice) {
    Line->Send(std::string(500, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto Sent = Clock::now();
  Line->Send("2");
  ASSERT_TRUE(Line->ReadUntilText("RETURNING TO BBS....Please Wait", 1, 5))
      << Escaped(Line->Received.substr(Line->Received.size() - 200));
  double Answered = SecondsSince(Sent);
  EXPECT_LT(Answered, 0.5) << "\"2\" answered after " << Answered << " s";
  double Used = ProcessorSeconds(Pid) - Before;
  EXPECT_LT(Used, 0.5) << "processor seconds over the keys";
  EXPECT_EQ(ExitStatus(8), 0);
}

// A caller who floods the line while the probes wait: the door gets
// through both probes and the menu ignores the flood until "2".
TEST_F(Fault, AFloodDuringTheProbesDoesNotHoldTheDoor) {
  Start();
  std::atomic<bool> Flooding{true};
  int Descriptor = Line->Descriptor();
  std::thread Flood([&] {
    std::string Burst(4096, 'z');
    auto Until = Clock::now() + std::chrono::seconds(3);
    while (Flooding.load() && Clock::now() < Until) {
      if (send(Descriptor, Burst.data(), Burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The opening screen's second and the two probes, while the flood goes
  // on: the probes do not wait for it to end.
  bool MenuProbe = Line->ReadUntilText(RipQuery, 2, 8);
  double Reached = SecondsSince(Started);
  Flooding.store(false);
  Flood.join();
  ASSERT_TRUE(MenuProbe) << "the menu's probe never came";
  EXPECT_LT(Reached, 2.5) << "the menu's probe came after " << Reached << " s";
  ASSERT_TRUE(Line->ReadUntilText("Your Choice : ", 1, 5));
  // Reading the flood is work, on the line's reader and the door's thread.
  RecordProperty("ProcessorSeconds", std::to_string(ProcessorSeconds(Pid)));
  RecordProperty("WallSeconds", std::to_string(SecondsSince(Started)));
  // What the line still held of the flood reaches the ring first, and a
  // full ring drops a key as a UART's overrun does: the caller presses "2"
  // again, as a caller would, until the door has worked through it.
  bool Answered = false;
  for (int Press = 0; Press < 30 && !Answered; ++Press) {
    Line->Send("2");
    Answered = Line->ReadUntilText("RETURNING TO BBS....Please Wait", 1, 1);
  }
  ASSERT_TRUE(Answered) << "\"2\" never answered after the flood";
  EXPECT_EQ(ExitStatus(8), 0);
}

// The sysop's tmux killed at the menu: the door goes on without a screen
// and without spinning, and the caller can still leave with "2".
TEST_F(Fault, ASysopTerminalThatGoesAwayLeavesTheCallGoing) {
  Start();
  ToMenu();
  Term.reset();  // kills the tmux server and its pane's terminal
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(Alive(Pid)) << "the door ended with its terminal";
  double Before = ProcessorSeconds(Pid);
  auto From = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double Used = ProcessorSeconds(Pid) - Before;
  EXPECT_LT(Used, 0.05 * SecondsSince(From)) << "the door spins without its terminal";
  Line->Send("2");
  EXPECT_TRUE(Line->ReadUntilText("RETURNING TO BBS....Please Wait", 1, 3));
  EXPECT_TRUE(Line->ReadToEnd(8));
  for (int Try = 0; Try < 100 && Alive(Pid); ++Try)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Alive(Pid));
}

// A local logon whose terminal goes away at the name prompt: nobody is
// left to type a name, so the door ends (exit code 0) instead of waiting
// for ever without a keyboard.
TEST_F(Fault, ALocalLogonWithoutItsTerminalEnds) {
  std::filesystem::copy(POSTOFFICE_SOURCE_DIR "/sample", Dir.Path(),
                        std::filesystem::copy_options::recursive);
  Term = std::make_unique<SysopPane>("cd " + Tmux::Quote(Dir / "node") +
                                     " && echo $$ > ../shell.pid && " POSTOFFICE_BINARY
                                     " node.cfg /L; sleep 60");
  for (int Try = 0; Try < 300 && Term->Contents().find("name:") == std::string::npos; ++Try)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(Term->Contents().find("name:"), std::string::npos) << Term->Contents();
  std::string Shell = ReadFile(Dir / "shell.pid");
  ASSERT_FALSE(Shell.empty());
  std::string Children = ReadFile("/proc/" + std::to_string(std::stoi(Shell)) + "/task/" +
                                  std::to_string(std::stoi(Shell)) + "/children");
  ASSERT_FALSE(Children.empty());
  Pid = std::stoi(Children);
  Term.reset();
  for (int Try = 0; Try < 100 && Alive(Pid); ++Try)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Alive(Pid)) << "the door still waits for a name without a terminal";
}

}  // namespace
