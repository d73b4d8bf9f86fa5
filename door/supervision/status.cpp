// The status lines (to be written).
#include "door/supervision/supervision.h"

bool HelpShown = false;

void StatusLine(bool) {}
