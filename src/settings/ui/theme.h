#pragma once

#include "settings/program_options.h"

namespace qz {

// Follow the desktop's own colours, or a light or a dark palette (Fusion).
void applyTheme(ProgramOptions::Theme theme);

} // namespace qz
