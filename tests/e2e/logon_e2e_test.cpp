// The built door in a real terminal, in a local logon: the name prompt,
// the status rows, the terminal given back as it was, a name made of
// escape sequences, and a signal that ends the door.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/tmux.h"
#include "tests/support/tempdir.h"

namespace {

std::size_t Count(const std::string& Text, const std::string& Part) {
  std::size_t Found = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) ++Found;
  return Found;
}

class LocalLogon : public testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
    Dir.Write("node.cfg",
              "GAP\r\nC:\\BBS\r\nThe Test Board\r\nunused\r\n0\r\nmailbox.lst\r\nmail.sh 1\r\n");
    Dir.Write("mailbox.lst", "SOMEBODY ELSE\r\n");
  }

  // Starts the door; the shell around it keeps the terminal settings from
  // before and after, and the exit code. Inner wraps the door's command.
  std::unique_ptr<Tmux> Start(const std::string& Door = "exec " POSTOFFICE_BINARY " node.cfg /L") {
    std::string Command = "cd " + Tmux::Quote(Dir.Path()) +
                          " && stty -g > before && sh -c 'echo $$ > pid; " + Door +
                          "'; echo $? > rc; stty -g > after; sleep 60";
    return std::make_unique<Tmux>(Command);
  }

  bool WaitForExitCode(double Seconds = 10) {
    auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
    while (std::chrono::steady_clock::now() < Deadline) {
      if (ReadFile(Dir / "after").size() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::string ExitCode() {
    std::string Code = ReadFile(Dir / "rc");
    while (!Code.empty() && Code.back() == '\n') Code.pop_back();
    return Code;
  }

  void ExpectTerminalGivenBack(Tmux& Term) {
    EXPECT_EQ(ReadFile(Dir / "before"), ReadFile(Dir / "after"));
    EXPECT_EQ(Term.Row(24), std::string(80, ' '));
    EXPECT_EQ(Term.Row(25), std::string(80, ' '));
    EXPECT_EQ(Term.CursorPosition(), "0,23\n");
  }

  TempDir Dir;
};

TEST_F(LocalLogon, NamePromptStatusRowsAndTheEnd) {
  auto Term = Start();
  ASSERT_TRUE(Term->WaitFor("Please enter your name: ")) << Term->Contents();
  Term->Press("Enter");
  ASSERT_TRUE(Term->WaitUntil([&] { return Count(Term->Contents(), "Please enter your name:") == 2; }))
      << Term->Contents();
  Term->Type("SYSOP");
  Term->Press("Enter");
  // While the post office tells the caller there is no mailbox, the
  // status rows show the caller.
  ASSERT_TRUE(Term->WaitFor("(LOCAL)")) << Term->Contents();
  std::string Row24 = Term->Row(24), Row25 = Term->Row(25);
  EXPECT_EQ(Row24.substr(1, 6), "SYSOP ");
  EXPECT_EQ(Row24.substr(32, 15), "Post Office 1.0");
  EXPECT_EQ(Row24.substr(65, 14), "Time On  :   0");
  EXPECT_EQ(Row25.substr(1, 17), "Security Level: 0");
  EXPECT_EQ(Row25.substr(32, 15), "[HOME] For Help");
  EXPECT_EQ(Row25.substr(51, 7), "(LOCAL)");
  EXPECT_EQ(Row25.substr(65, 14), "Time Left : 60");

  ASSERT_TRUE(WaitForExitCode()) << Term->Contents();
  EXPECT_EQ(ExitCode(), "0");
  ExpectTerminalGivenBack(*Term);
  // The local screen stays as the door left it.
  EXPECT_NE(Term->Contents().find("You do not have a Velmora box"), std::string::npos);
}

TEST_F(LocalLogon, EscapeSequencesInANameAreShownAsGlyphs) {
  auto Term = Start();
  ASSERT_TRUE(Term->WaitFor("Please enter your name: ")) << Term->Contents();
  std::string TitleBefore = Term->Title();
  Term->Type("\x1b[2J\x1b[H\x1b]2;taken\x07\x1b[?1049hX");
  // ESC shows as the CP437 arrow; nothing was cleared or retitled.
  ASSERT_TRUE(Term->WaitFor("\xE2\x86\x90[2J\xE2\x86\x90[H")) << Term->Contents();
  EXPECT_NE(Term->Contents().find("Local Logon"), std::string::npos);
  EXPECT_EQ(Term->Title(), TitleBefore);
  Term->Press("Enter");
  ASSERT_TRUE(WaitForExitCode()) << Term->Contents();
  EXPECT_EQ(ExitCode(), "0");
  ExpectTerminalGivenBack(*Term);
}

TEST_F(LocalLogon, SigtermEndsThroughTheExitProcedure) {
  auto Term = Start();
  ASSERT_TRUE(Term->WaitFor("Please enter your name: ")) << Term->Contents();
  std::string Pid = ReadFile(Dir / "pid");
  ASSERT_FALSE(Pid.empty());
  ASSERT_EQ(std::system(("kill -TERM " + Pid).c_str()), 0);
  ASSERT_TRUE(WaitForExitCode()) << Term->Contents();
  EXPECT_EQ(ExitCode(), "143");
  ExpectTerminalGivenBack(*Term);
}

TEST_F(LocalLogon, SetupFailureShowsOnTheScreenAndEndsWithZero) {
  auto Term = Start("exec " POSTOFFICE_BINARY " missing.cfg");
  ASSERT_TRUE(WaitForExitCode()) << Term->Contents();
  EXPECT_EQ(ExitCode(), "0");
  EXPECT_NE(Term->Contents().find("\xE2\x96\xA0 ERROR: Unable to open file 'missing.cfg'!"),
            std::string::npos)
      << Term->Contents();
}

}  // namespace
