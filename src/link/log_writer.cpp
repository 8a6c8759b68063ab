/*
 * Appends one stamped line to the log pane's text: WriteLog stamps it with GetTimeStamp, and
 * LogLine takes any stamp it is given.
 */
#include "link/log_writer.h"

#include "transactions/fields.h"

namespace vpos {

std::string LogLine(int16_t code, std::string_view message, std::string_view stamp)
{
    // With no NUL, find gives npos and the whole message is shown.
    const std::string_view shown = message.substr(0, message.find('\0'));
    return "\r\n[" + std::string(stamp) + "][" + std::to_string(code) + "] " + std::string(shown);
}

std::string WriteLog(std::string_view currentText, int16_t code, std::string_view message)
{
    return std::string(currentText) + LogLine(code, message, GetTimeStamp());
}

}  // namespace vpos
