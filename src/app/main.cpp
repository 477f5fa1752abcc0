#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/run_driver.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"

int main() {
  // A write beyond a file-size limit then fails with an error that the run reports,
  // removing the unfinished file, instead of killing the process mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  catfield::installStopSignalHandlers();
  try {
    catfield::runCatfield(stdout, stderr);
  } catch (const catfield::RunError& error) {
    std::fputs(error.report().c_str(), stderr);
    return error.exitStatus;
  }
  return EXIT_SUCCESS;
}
