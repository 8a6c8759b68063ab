#include "arguments.h"

namespace vpos::platform {

std::vector<std::string> Utf8Arguments(int argc, char **argv)
{
    // The bytes as given; UTF-8 by the locale's convention.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vpos::platform
