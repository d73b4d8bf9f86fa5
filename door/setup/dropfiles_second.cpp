// Drop files, second group (to be written).
#include "door/setup/setup.h"

void ReadPcboardSys() {}
void ReadChainTxt() {}
void ReadZelmorSys() {}
void TrimSpaces(ShortText& Text) {
  std::string_view View = TextView(Text);
  while (!View.empty() && View.front() == ' ') View.remove_prefix(1);
  while (!View.empty() && View.back() == ' ') View.remove_suffix(1);
  TextAssign(Text, View);
}
