// Door output (to be written): the local screen only, bytes as they are.
#include "door/comm/comm.h"
#include "door/setup/setup.h"
#include "platform/platform.h"

void LocalWrite(const ShortText& Text) {
  for (int Index = 0; Index < Text.Length; ++Index)
    AnsiPutChar(static_cast<std::uint8_t>(Text.Text[Index]));
}
void RemoteWrite(const ShortText& Text) {
  for (int Index = 0; Index < Text.Length; ++Index)
    ComSendChar(static_cast<std::uint8_t>(Text.Text[Index]));
}
void DoorWrite(const ShortText& Text) {
  LocalWrite(Text);
  if (Caller.BaudRate != 0) RemoteWrite(Text);
}
void DoorWriteLn(const ShortText& Text) {
  DoorWrite(Text);
  DoorWrite(std::string_view("\r\n"));
}
void DoorSetColor(std::int16_t, std::int16_t) {}
std::int16_t DoorForeground() { return TextAttr & 0x0F; }
std::int16_t DoorBackground() { return TextAttr >> 4; }
void DoorClearScreen() {}
void DoorGotoXY(std::int16_t, std::int16_t) {}
void LocalColor(std::int16_t, std::int16_t) {}
ShortText AnsiColorString(std::int16_t) { return ShortText{}; }
