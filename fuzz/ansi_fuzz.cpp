// The local ANSI interpreter under the fuzzer: the input goes to the local
// screen through LocalWrite, 255 bytes at a time as the door writes its
// texts, in the text window the door uses while it runs (rows 1 to 23).
// Whatever the bytes, the interpreter must not crash or touch memory
// outside its buffers, and the cursor must stay inside the window.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/comm/comm.h"
#include "fuzz/fuzz_support.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  FuzzResetDoor();
  ConsoleSetWindow(1, 1, ScreenColumns, ScreenRows - 2);
  std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  while (!Bytes.empty()) {
    LocalWrite(MakeText(Bytes.substr(0, ShortTextCapacity)));
    Bytes.remove_prefix(Bytes.size() < ShortTextCapacity ? Bytes.size() : ShortTextCapacity);
  }
  if (ConsoleWhereX() < 1 || ConsoleWhereX() > ScreenColumns || ConsoleWhereY() < 1 ||
      ConsoleWhereY() > ScreenRows - 2)
    FuzzFail("the cursor left the window");
  return 0;
}
