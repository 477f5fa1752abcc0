#pragma once

#include <cstdio>

namespace catfield {

// Runs the whole program in the working directory: reads PARAMETERS.TXT and
// SAMPLES.TXT, simulates and writes every realization, writes the probability maps,
// OPCON.TXT, maxprob.TXT and proportions.txt, and prints the progress lines and the
// stop message on `console`. Warnings go to `warnings`. Throws RunError on any fault.
void runCatfield(std::FILE* console, std::FILE* warnings);

// The console text of the stop message, CR LF included.
inline constexpr const char* STOP_MESSAGE = "Stop - Program terminated.\r\n";

}  // namespace catfield
