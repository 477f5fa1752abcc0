// The run in a folder as the program makes it: the files, the console and the ranks of an MPI run.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <functional>

namespace catfield {

// Runs the whole program in the working directory: reads PARAMETERS.TXT and
// SAMPLES.TXT, simulates and writes every realization, writes the probability maps,
// OPCON.TXT, maxprob.TXT and proportions.txt, and prints the progress lines and the
// stop message on `console`. Warnings go to `warnings`. Throws RunError on any fault.
//
// Realizations are simulated on `threadCount` threads (0: every processor the process
// may run on). The bytes written never depend on it.
void runCatfield(std::FILE* console, std::FILE* warnings, int threadCount = 0);

// What a caller of the run may be told, or asked, on the thread that runs it.
struct RunHooks {
  std::function<void(int done, int total)> progress;  // after each realization, in order
  std::function<void()> whileWaiting;                 // every few milliseconds while it waits
};

struct RankTransport;
// The same run spread over the ranks of an MPI run: rank 0 reads the inputs, writes
// every file and the console; the bytes are those of a run alone. A null console or
// warnings stream shows nothing.
void runCatfield(std::FILE* console, std::FILE* warnings, int threadCount, const RankTransport& transport,
                 const RunHooks& hooks = {});

// The console text of the stop message, CR LF included.
inline constexpr const char* STOP_MESSAGE = "Stop - Program terminated.\r\n";

}  // namespace catfield
