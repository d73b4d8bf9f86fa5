// The post office screens (to be written).
#include "postoffice/postoffice.h"

void ShowOpeningScreen() {}
void ShowReturnScreen() {}
void WriteCentered(std::uint8_t, std::uint8_t, const ShortText&, std::int16_t) {}
void WriteCaretText(const ShortText&) {}
