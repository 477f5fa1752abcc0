// SIGINT, SIGTERM and SIGHUP for the tools: noticed between pieces of work, reported, and ended with 128 + the signal.
// SPDX-License-Identifier: MIT
#pragma once

namespace catfield::tools {

// Throws RunError with the exit status 128 + the signal's number when SIGINT, SIGTERM or
// SIGHUP has asked the tool to stop (catfield's stop signal handlers record them). The
// tools write every file through a temporary, so a stop leaves each file complete or as
// it was.
void throwIfToolStopped();

}  // namespace catfield::tools
