// ShortText: the door's one string type, a byte string of at most 255
// characters that carries its length, as the design's texts are.
//
// Every name, line of a file, message and command line is one. Writing
// past 255 characters keeps the first 255; the byte after the last
// character is always 0, so a text can be handed to the platform as a
// C string (a text never needs its embedded zero bytes there).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

inline constexpr int ShortTextCapacity = 255;

struct ShortText {
  std::uint8_t Length = 0;
  char Text[ShortTextCapacity + 1] = {};
};

// The text's bytes as a view.
inline std::string_view TextView(const ShortText& Value) {
  return std::string_view(Value.Text, Value.Length);
}

// Replaces the text with Bytes, keeping at most 255 of them.
inline void TextAssign(ShortText& Value, std::string_view Bytes) {
  std::size_t Count = Bytes.size() < ShortTextCapacity ? Bytes.size() : ShortTextCapacity;
  if (Count != 0) std::memmove(Value.Text, Bytes.data(), Count);
  Value.Length = static_cast<std::uint8_t>(Count);
  Value.Text[Count] = 0;
}

// Appends Bytes; what does not fit is lost.
inline void TextAppend(ShortText& Value, std::string_view Bytes) {
  std::size_t Room = ShortTextCapacity - Value.Length;
  std::size_t Count = Bytes.size() < Room ? Bytes.size() : Room;
  if (Count != 0) std::memmove(Value.Text + Value.Length, Bytes.data(), Count);
  Value.Length = static_cast<std::uint8_t>(Value.Length + Count);
  Value.Text[Value.Length] = 0;
}

// Appends one byte when there is room.
inline void TextAppendChar(ShortText& Value, char Byte) {
  if (Value.Length < ShortTextCapacity) {
    Value.Text[Value.Length++] = Byte;
    Value.Text[Value.Length] = 0;
  }
}

// Appends a signed number in decimal, with just the digits it needs.
inline void TextAppendNumber(ShortText& Value, std::int32_t Number) {
  char Digits[12];
  int Count = 0;
  std::uint32_t Magnitude = Number < 0 ? 0u - static_cast<std::uint32_t>(Number)
                                       : static_cast<std::uint32_t>(Number);
  do {
    Digits[Count++] = static_cast<char>('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Number < 0) TextAppendChar(Value, '-');
  while (Count > 0) TextAppendChar(Value, Digits[--Count]);
}

// A text made of Bytes.
inline ShortText MakeText(std::string_view Bytes) {
  ShortText Value;
  TextAssign(Value, Bytes);
  return Value;
}

inline bool TextEquals(const ShortText& Left, std::string_view Right) {
  return TextView(Left) == Right;
}
