// A real terminal for end-to-end tests: a tmux server of the test's own
// (its own socket), one 80 x 25 pane running a shell command, keys sent
// to it and its screen read back, with deadlines on every wait.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

class Tmux {
 public:
  static bool Available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

  // Starts Command (a shell command line) in a new 80 x 25 pane.
  explicit Tmux(const std::string& Command) {
    static int Sessions = 0;
    Socket_ = "postoffice-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++Sessions);
    Run("new-session -d -x 80 -y 25 -s door " + Quote(Command));
    Run("set-option -t door remain-on-exit on");
  }
  ~Tmux() { Run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Types literal text.
  void Type(const std::string& Text) { Run("send-keys -t door -l " + Quote(Text)); }
  // Presses named keys ("Enter", "F6", "Home", "M-d", "Escape").
  void Press(const std::string& Keys) { Run("send-keys -t door " + Keys); }

  // The pane's rows as text, trailing blanks kept, or with their colours
  // as escape sequences.
  std::vector<std::string> Screen(bool WithColours = false) {
    std::string Text = Output("capture-pane -p -N -t door" + std::string(WithColours ? " -e" : ""));
    std::vector<std::string> Rows;
    std::size_t Start = 0;
    while (Start <= Text.size() && Rows.size() < 25) {
      std::size_t End = Text.find('\n', Start);
      if (End == std::string::npos) End = Text.size();
      Rows.push_back(Text.substr(Start, End - Start));
      Start = End + 1;
    }
    Rows.resize(25);
    return Rows;
  }

  // Row (from 1) padded to 80 columns.
  std::string Row(int Number) {
    std::string Text = Screen()[static_cast<std::size_t>(Number - 1)];
    if (Text.size() < 80) Text.resize(80, ' ');
    return Text;
  }

  // Waits until the screen holds Text; false after Seconds.
  bool WaitFor(const std::string& Text, double Seconds = 5) {
    return WaitUntil([&] { return Contents().find(Text) != std::string::npos; }, Seconds);
  }

  // Waits until the command in the pane has ended; false after Seconds.
  bool WaitForExit(double Seconds = 10) {
    return WaitUntil([&] { return Output("display -p -t door '#{pane_dead}'").rfind("1", 0) == 0; },
                     Seconds);
  }

  std::string Contents() {
    std::string Text;
    for (const std::string& Row : Screen()) Text += Row + "\n";
    return Text;
  }

  // The pane's history and its rows, as text.
  std::string History() { return Output("capture-pane -p -S - -t door"); }

  std::string Title() { return Output("display -p -t door '#{pane_title}'"); }
  std::string CursorPosition() { return Output("display -p -t door '#{cursor_x},#{cursor_y}'"); }

  static std::string Quote(const std::string& Text) {
    std::string Quoted = "'";
    for (char Byte : Text) Quoted += Byte == '\'' ? std::string("'\\''") : std::string(1, Byte);
    return Quoted + "'";
  }

  // Waits until Done() holds; false after Seconds.
  template <typename Test>
  bool WaitUntil(Test Done, double Seconds = 5) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
    while (std::chrono::steady_clock::now() < Deadline) {
      if (Done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Done();
  }

 private:
  void Run(const std::string& Arguments) {
    std::string Command = "tmux -u -f /dev/null -L " + Socket_ + " " + Arguments + " >/dev/null 2>&1";
    int Ignored = std::system(Command.c_str());
    (void)Ignored;
  }

  std::string Output(const std::string& Arguments) {
    std::string Command = "tmux -u -f /dev/null -L " + Socket_ + " " + Arguments + " 2>/dev/null";
    std::string Text;
    if (FILE* Pipe = popen(Command.c_str(), "r")) {
      char Buffer[4096];
      std::size_t Got;
      while ((Got = fread(Buffer, 1, sizeof Buffer, Pipe)) > 0) Text.append(Buffer, Got);
      pclose(Pipe);
    }
    return Text;
  }

  std::string Socket_;
};
