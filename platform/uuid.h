// Random identifiers.
#pragma once

#include <string>

// A new random (version 4) UUID, lower-case 8-4-4-4-12; "-WINDOWS" appended with `suffix`, the
// marker the management server expects on data ids. "" when no random bytes can be had.
std::string MakeDataUuid(bool suffix);
