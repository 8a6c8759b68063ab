// The console's dispatch table: every family's response layout.
#pragma once

#include "message/response_display.h"

namespace vpos {

const ResponseDispatch &ConsoleResponseDispatch();

}  // namespace vpos
