// vpos-send's command line, parsed once for sending, --load and the control
// interface: one parser, one set of usage errors.
#pragma once

#include <string>
#include <vector>

#include "cli/control_client.h"
#include "cli/load.h"
#include "cli/vpos_send.h"

namespace vpos::cli {

struct Command {
    Options send;
    BatchLine job;  // the transaction the command line names, without --batch
    LoadOptions load;
    ControlJob control;
    // Something to do beside the control interface: a transaction, a batch,
    // --list, --help or --version.
    bool sends = false;
};

// False with the usage error's message; nothing has been done then.
bool ParseCommand(const std::vector<std::string> &arguments, Command *command, std::string *error);

// --help's text: sending, --load and the control interface.
std::string HelpText();

}  // namespace vpos::cli
