// catfield: the program, a thin main over the run in its working folder.
// SPDX-License-Identifier: MIT
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.hpp"
#include "app/rank_transport.hpp"
#include "app/run_driver.hpp"
#include "core/run_error.hpp"
#include "core/stop_request.hpp"

int main(int argc, char** argv) {
  // A write beyond a file-size limit then fails with an error that the run reports,
  // removing the unfinished file, instead of killing the process mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  catfield::installStopSignalHandlers();
  // An MPI launcher may pass arguments of its own, which MPI takes out here.
  const catfield::RankTransport transport = catfield::startRanks(argc, argv);
  // --help and --version are answered, and any other argument refused, before the folder
  // is touched; every rank sees the same arguments, and rank 0 speaks for them.
  const bool speaks = transport.rank == 0;
  if (const auto status = catfield::answerCommandLine(argc, argv, CATFIELD_VERSION, speaks ? stdout : nullptr,
                                                      speaks ? stderr : nullptr)) {
    catfield::finishRanks(transport, false);
    return *status;
  }
  try {
    catfield::runCatfield(stdout, stderr, 0, transport);
  } catch (const catfield::RunError& error) {
    // One report, from rank 0; the other ranks end quietly.
    if (transport.rank == 0) std::fputs(error.report().c_str(), stderr);
    std::fflush(stdout);
    catfield::finishRanks(transport, true);
    return error.exitStatus;
  }
  catfield::finishRanks(transport, false);
  return EXIT_SUCCESS;
}
