// Descriptors the agent opens besides its sockets, and how many it may have.
#pragma once

#include <cstddef>
#include <string>

namespace vpos::platform {

// The open-file limit in force (RLIMIT_NOFILE's soft limit); SIZE_MAX when
// the system sets none that sockets count against.
std::size_t OpenFileLimit();
// Descriptors open now, for what the agent needs besides its connections.
std::size_t OpenDescriptorCount();

// Descriptors 0-2 closed by the parent would be taken by the first
// socket, and log lines would go to a client: they are opened on the null
// device. On Windows, standard output and error are set to bare line feeds.
void OpenStandardDescriptors();

// Opens a file to append whole lines to, never waiting for a reader (a
// FIFO with none is refused rather than waited on); -1 with *error. The
// path is UTF-8, as files.h takes it.
int OpenAppending(const std::string &path, std::string *error);

}  // namespace vpos::platform
