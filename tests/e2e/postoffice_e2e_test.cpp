// The whole post office in a real terminal, in a local logon on a copy of
// the sample node: a caller with a mailbox who starts the mail system or
// goes back, a caller without one, a missing mailbox list, and a mail
// system that cannot be started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/tmux.h"
#include "tests/support/tempdir.h"

namespace {

// Strips only the end of the text, so the padding of a terminal row and the newline of a noted
// file go while leading spaces stay and an indent is still compared.
std::string Trimmed(std::string Text) {
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
  return Text;
}

// The closing box as the sysop's terminal shows its CP437 glyphs.
const char* const ClosingBox[] = {
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
    "▒▒▒┌──────────────────────────────────────────────┐▒▒▒▒",
    "▒▒▒│                                              │░░▒▒",
    "▒▒▒│                 Version 1.2                  │░░▒▒",
    "▒▒▒│                                              │░░▒▒",
    "▒▒▒└──────────────────────────────────────────────┘░░▒▒",
    "▒▒▒▒▒░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░░▒▒",
    "▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒▒",
};

// Every test runs on a temporary copy of the sample node. The shell that starts the door leaves
// two notes at the top of that copy, tty and rc, and the helpers learn of the door's end from rc
// alone, not from the screen.
class PostOffice : public testing::Test {
 protected:
  void SetUp() override {
    if (!Tmux::Available()) GTEST_SKIP() << "tmux is not installed";
    std::filesystem::copy(POSTOFFICE_SOURCE_DIR "/sample", Dir.Path(),
                          std::filesystem::copy_options::recursive);
    // A proof file left in the sample would otherwise pass for one written by this run; removing a
    // file that is not there is no error.
    std::filesystem::remove(Dir / "mail/proof.txt");
  }

  // Starts the door in the node directory and logs on as Name. The shell
  // around it notes the terminal's name and the door's exit code.
  std::unique_ptr<Tmux> LogOn(const std::string& Name, const std::string& Environment = "") {
    // The assignment stands directly before the binary, so it reaches the door alone. The
    // semicolon lets rc be written whatever the door returns, and the sleep keeps the pane open so
    // that the last screen can still be read after the exit.
    std::string Command = "cd " + Tmux::Quote(Dir / "node") + " && tty > ../tty && " + Environment +
                          " " POSTOFFICE_BINARY " node.cfg /L; echo $? > ../rc; " + "sleep 60";
    auto Term = std::make_unique<Tmux>(Command);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(Term->WaitFor("Please enter your name: ")) << Term->Contents();
    Term->Type(Name);
    Term->Press("Enter");
    return Term;
  }

  // The screen at the menu, after the found message.
  void ExpectMenu(Tmux& Term) {
    ASSERT_TRUE(Term.WaitFor("Your Choice :")) << Term.Contents();
    std::vector<std::string> Rows = Term.Screen();
    // The indent fits (79 - length) / 2, rounded down: 53 characters give 13 here, 51 give 14 for
    // the message without a mailbox, and 48 give 15 for the missing list.
    EXPECT_EQ(Trimmed(Rows[3]),
              std::string(13, ' ') + "Your Mail Box was located, Entering Velmora System...");
    EXPECT_EQ(Trimmed(Rows[7]), "SYSOP, Choose one of the following options :");
    EXPECT_EQ(Trimmed(Rows[9]), "■ 1. Velmora Network");
    EXPECT_EQ(Trimmed(Rows[10]), "■ 2. The Sample Board");
    EXPECT_EQ(Trimmed(Rows[12]), "Your Choice :");
  }

  // The closing screen stands; then the door ends.
  void ExpectReturnAndExit(Tmux& Term) {
    ASSERT_TRUE(Term.WaitFor("RETURNING TO BBS....Please Wait", 10)) << Term.Contents();
    std::vector<std::string> Rows = Term.Screen();
    EXPECT_EQ(Trimmed(Rows[2]), "RETURNING TO BBS....Please Wait");
    // The eight box lines fill rows 3 to 10, directly below the message on row 2.
    for (int Line = 0; Line < 8; ++Line) EXPECT_EQ(Trimmed(Rows[3 + Line]), ClosingBox[Line]);
    ASSERT_TRUE(WaitForExitCode(8)) << Term.Contents();
  }

  bool WaitForExitCode(double Seconds) {
    auto Deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int(Seconds * 1000));
    while (std::chrono::steady_clock::now() < Deadline) {
      // The redirection creates rc empty before echo fills it, so the test is for content and not
      // for existence.
      if (!ReadFile(Dir / "rc").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Meaningful only after WaitForExitCode has returned true; the note "0\n" becomes "0".
  std::string ExitCode() { return Trimmed(ReadFile(Dir / "rc")); }

  TempDir Dir;
};

TEST_F(PostOffice, FoundAndTheMailSystemRunsInItsDirectoryWithTheCallersLine) {
  auto Term = LogOn("SYSOP");
  ExpectMenu(*Term);
  Term->Type("1");
  ASSERT_TRUE(Term->WaitFor("return to the post office:")) << Term->Contents();
  Term->Type("hello mail");
  Term->Press("Enter");
  ExpectReturnAndExit(*Term);
  EXPECT_EQ(ExitCode(), "0");
  // The canonical path has its symbolic links resolved, as the directory in the proof file is
  // expected to be.
  std::string Mail = std::filesystem::canonical(Dir / "mail").string();
  EXPECT_EQ(ReadFile(Dir / "mail/proof.txt"),
            "directory=" + Mail + "\narguments=1\nline=" + Trimmed(ReadFile(Dir / "tty")) +
                "\ntyped=hello mail\n");
}

TEST_F(PostOffice, FoundAndBackToTheBoard) {
  auto Term = LogOn("SYSOP");
  ExpectMenu(*Term);
  Term->Type("3a");
  // Ignored keys give nothing to wait for, so a fixed pause gives a wrong echo time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Trimmed(Term->Screen()[12]), "Your Choice :");  // ignored, not echoed
  Term->Type("2");
  ASSERT_TRUE(Term->WaitFor("RETURNING TO BBS")) << Term->Contents();
  ExpectReturnAndExit(*Term);
  EXPECT_EQ(ExitCode(), "0");
  // No proof file means that the mail system was not run.
  EXPECT_FALSE(std::filesystem::exists(Dir / "mail/proof.txt"));
}

TEST_F(PostOffice, NotFoundGoesBackAfterTheMessage) {
  auto Term = LogOn("NOBODY HERE");
  ASSERT_TRUE(Term->WaitFor("You do not have a Velmora box at the Post Office..."))
      << Term->Contents();
  EXPECT_EQ(Trimmed(Term->Screen()[3]),
            std::string(14, ' ') + "You do not have a Velmora box at the Post Office...");
  ASSERT_TRUE(WaitForExitCode(5)) << Term->Contents();
  EXPECT_EQ(ExitCode(), "0");
  EXPECT_EQ(Term->Contents().find("Your Choice"), std::string::npos);
}

TEST_F(PostOffice, MissingMailboxListEndsWithExitCodeOne) {
  // Removed before the logon, so the door never sees a list.
  std::filesystem::remove(Dir / "node/mailbox.lst");
  auto Term = LogOn("SYSOP");
  ASSERT_TRUE(WaitForExitCode(6)) << Term->Contents();
  EXPECT_EQ(ExitCode(), "1");
  EXPECT_EQ(Trimmed(Term->Screen()[2]),
            std::string(15, ' ') + "Error : Can not locate the Mailboxes, halting...");
}

TEST_F(PostOffice, MailSystemThatCannotStartWaitsForEnter) {
  // COMSPEC names a shell that does not exist, which makes the start of the mail system fail.
  auto Term = LogOn("SYSOP", "COMSPEC=/nonexistent/sh");
  ExpectMenu(*Term);
  Term->Type("1");
  ASSERT_TRUE(Term->WaitFor("Press ENTER to Return to BBS System")) << Term->Contents();
  EXPECT_NE(Term->Contents().find("ERROR : COULD NOT SPAWN TO, ../mail/mail.sh 1"),
            std::string::npos);
  Term->Type("x ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Term->Contents().find("RETURNING"), std::string::npos);  // other keys do nothing
  Term->Press("Enter");
  ExpectReturnAndExit(*Term);
  // A mail system that fails to start still counts as a normal end, unlike the missing list with
  // its 1.
  EXPECT_EQ(ExitCode(), "0");
}

}  // namespace
