// The cutting of telnet subnegotiations too long for libtelnet's buffer,
// under the fuzzer, with libtelnet as the door has it: a client's data, one
// subnegotiation of any length in the middle of it, more data; the data on
// both sides must come through exactly, and nothing of the subnegotiation
// as data, however the stream is split into reads.
//
// Input: bytes 0-1 the subnegotiation's length in pairs of bytes (up to
// 131070), byte 2 its fill byte, byte 3 the size of each read (1-256);
// the rest is the data, split in the middle around the subnegotiation
// (each 255 doubled, as a client sends it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <libtelnet.h>

#include "platform/linux/line_state.h"

namespace {

TelnetGuard Guard;
std::string Delivered;

void Event(telnet_t*, telnet_event_t* Event, void*) {
  if (!TelnetEventPasses(Guard, *Event)) return;
  if (Event->type == TELNET_EV_DATA) Delivered.append(Event->data.buffer, Event->data.size);
}

const telnet_telopt_t Options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void Escape(std::string& Stream, const std::uint8_t* Bytes, std::size_t Count) {
  for (std::size_t Index = 0; Index < Count; ++Index) {
    Stream += static_cast<char>(Bytes[Index]);
    if (Bytes[Index] == 0xFF) Stream += '\xFF';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 4) return 0;
  std::size_t Length = 2 * (static_cast<std::size_t>(Data[0]) << 8 | Data[1]);
  char Fill = static_cast<char>(Data[2] == 0xFF ? 0xFE : Data[2]);
  std::size_t Read = static_cast<std::size_t>(Data[3]) + 1;
  const std::uint8_t* Text = Data + 4;
  std::size_t Count = Size - 4, Half = Count / 2;

  std::string Stream;
  Escape(Stream, Text, Half);
  Stream += "\xFF\xFA\x18";  // IAC SB TERMINAL-TYPE
  Stream.append(Length, Fill);
  Stream += "\xFF\xF0";  // IAC SE
  Escape(Stream, Text + Half, Count - Half);

  Guard = TelnetGuard{};
  Delivered.clear();
  telnet_t* Telnet = telnet_init(Options, Event, 0, nullptr);
  for (std::size_t Done = 0; Done < Stream.size(); Done += Read)
    telnet_recv(Telnet, Stream.data() + Done,
                Stream.size() - Done < Read ? Stream.size() - Done : Read);
  telnet_free(Telnet);
  if (Delivered != std::string(reinterpret_cast<const char*>(Text), Count)) std::abort();
  return 0;
}
