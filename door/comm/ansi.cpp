// The local ANSI interpreter (to be written): bytes go to the console as
// they are.
#include "door/comm/comm.h"
#include "platform/platform.h"

ShortText EscapeBuffer;
std::int16_t SavedRow = 1;
std::int16_t SavedColumn = 1;

void AnsiPutChar(std::uint8_t Byte) { ConsoleWriteByte(Byte); }
std::uint16_t AnsiNumber(ShortText&) { return 0; }
bool IsDigit(std::uint8_t Byte) { return Byte >= '0' && Byte <= '9'; }
void ResetAnsi() {
  EscapeBuffer = ShortText{};
  SavedRow = 1;
  SavedColumn = 1;
}
