// The messages between the ranks of an MPI run, with a transport for builds with and without MPI.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace catfield {

// The processes of one run. A run started by an MPI launcher (mpirun, srun) spreads over
// the launcher's processes, the ranks; any other run is rank 0 of 1. Rank 0 alone reads
// the inputs and touches the folder; the others simulate and send what rank 0 needs.
struct RankTransport {
  int rank = 0;
  int size = 1;
  bool mpi = false;  // MPI was started (and must be finished)
};

// Starts MPI when the process was started by an MPI launcher (which tells it so through
// its environment); otherwise the run is one rank and MPI is not touched.
RankTransport startRanks(int& argc, char**& argv);
// Ends MPI after a completed run (every rank), or, when `failed`, ends this process's
// part without waiting for the others.
void finishRanks(const RankTransport& transport, bool failed);

// Message tags (the inputs go to every rank by broadcastBytes, untagged).
inline constexpr int TAG_FAILURE = 2;  // a rank's error report, to rank 0
inline constexpr int TAG_END = 3;      // rank 0 to every rank: 0 to go on to the sums, else stop
inline constexpr int TAG_REQUEST = 4;  // rank 0 to an owner: send realization r (and its cells?)
inline constexpr int TAG_SUMMARY = 5;  // owner to rank 0: realization r's validity and shares
inline constexpr int TAG_CELLS = 6;    // owner to rank 0: realization r's cells, one byte each

// Every rank gets rank 0's bytes.
void broadcastBytes(const RankTransport& transport, std::vector<std::uint8_t>& bytes);
void sendBytes(int to, int tag, const void* data, std::size_t size);
// Receives a message of known size.
void receiveBytes(int from, int tag, void* data, std::size_t size);
// Whether a message with this tag from this rank (-1: any rank) is waiting; its sender and size.
bool messageWaiting(int from, int tag, int& sender, std::size_t& size);
// Sums equal-length arrays of unsigned counts of `countBytes` bytes each into rank 0's.
void sumCountsOnRankZero(const RankTransport& transport, std::uint8_t* counts, std::size_t count, int countBytes);

}  // namespace catfield
