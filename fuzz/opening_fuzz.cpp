// The post office's opening screen under the fuzzer: the input is the
// screen file in the current directory, OFFICE.ANS for an ANSI caller and
// ZUDIDUZ.RIP for a caller whose terminal answers the RIP query, and the
// whole of ShowOpeningScreen runs over it, probe included.
//
// Input: byte 0 the flags (bit 0 AnsiGraphics, bit 1 a remote caller,
// bit 2 the terminal answers the RIP query, bit 3 no screen files, bit 4
// the files in lower case, bit 5 the carrier drops byte 1 * 20 ms after
// the start); the rest is the file, written under both names.
//
// Checked: nothing touches memory outside its buffers; the screen returns,
// or ends the call with exit code 0 when the carrier drops during the
// probe; the status rows keep their colour and the cursor stays in the
// door's window. For a remote RIP caller without AnsiGraphics the caller
// gets the query, each line of the file with a line end, and the two
// RIPscrip lines of the search message, byte for byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"
#include "platform/test/testing.h"
#include "platform/test/testline.h"
#include "postoffice/postoffice.h"

namespace {

constexpr std::string_view RipQuery = "\x1b[!~\b \b\b \b\b \b\b \b";

std::string ExpectedRip(std::string_view File, bool Missing) {
  std::string Sent(RipQuery);
  if (!Missing)
    for (const std::string& Line : FuzzScreenLines(File)) Sent += Line + "\r\n";
  Sent += "!|Y03000400|c01|=00000001|W00\r\n";
  Sent += "!|@5K2HSearching for your Mailbox|#|#|#\r\n";
  return Sent;
}

}  // namespace

// The door runs in the target's directory; the fuzzer's own paths may be
// relative to the directory it was started in, which each run gives back.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzReader Input(Data, Size);
  std::uint8_t Flags = Input.Byte();
  std::uint64_t HangUp = Input.Byte() * 20ull;
  std::string_view File = Input.Rest();
  bool Ansi = (Flags & 1) != 0, Remote = (Flags & 2) != 0, Rip = (Flags & 4) != 0;
  bool Missing = (Flags & 8) != 0, Lower = (Flags & 16) != 0, Drop = (Flags & 32) != 0;

  FuzzResetDoor();
  FuzzWatchRing();
  FuzzEnterDirectory Directory;
  unlink("OFFICE.ANS");
  unlink("ZUDIDUZ.RIP");
  unlink("office.ans");
  unlink("zudiduz.rip");
  if (!Missing) {
    FuzzWriteFile(Lower ? "office.ans" : "OFFICE.ANS", File);
    FuzzWriteFile(Lower ? "zudiduz.rip" : "ZUDIDUZ.RIP", File);
  }
  FuzzStartCall(1, 0, Remote ? 19200 : 0);
  Caller.AnsiGraphics = Ansi;
  if (Rip) TestLineAnswer("\x1b[!", 100, "RIPSCRIP015400");
  if (Drop) TestLineCarrierAt(HangUp, false);
  TestLineTakeSent();

  int Code = 0;
  bool Halted = FuzzRun(ShowOpeningScreen, Code);
  FuzzCheckRing();
  if (Halted) {
    if (!Drop || Code != 0) FuzzFail("the opening screen ended the call");
    return 0;
  }
  FuzzCheckScreen();
  if (Remote && Rip && !Ansi && TestLineSent() != ExpectedRip(File, Missing))
    FuzzFail("the RIP caller got other bytes", TestLineSent());
  return 0;
}
