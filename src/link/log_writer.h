// The log pane's line format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vpos {

// CR LF, "[stamp][code] ", then the message up to its first NUL.
std::string LogLine(int16_t code, std::string_view message, std::string_view stamp);

// The pane's new text: its current text followed by one line stamped now.
std::string WriteLog(std::string_view currentText, int16_t code, std::string_view message);

}  // namespace vpos
