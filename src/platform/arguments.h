// The program's arguments as UTF-8, on every system: Windows gives them from
// its wide command line, so a Korean path arrives whatever the code page.
#pragma once

#include <string>
#include <vector>

namespace vpos::platform {

// Every argument after the program's name.
std::vector<std::string> Utf8Arguments(int argc, char **argv);

}  // namespace vpos::platform
