// The transport over MPI.
// SPDX-License-Identifier: MIT
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/rank_transport.hpp"
#include "core/stop_request.hpp"

namespace catfield {

namespace {
// MPI counts are int: large messages go in pieces of this many bytes.
constexpr std::size_t PIECE = std::size_t{1} << 28;

bool startedByLauncher() {
  // Open MPI's mpirun, and the PMI / PMIx interfaces through which Slurm's srun and other
  // launchers start their processes.
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}
}  // namespace

// Waits for a send or a receive to complete, looking at signals meanwhile: a peer that
// died in the middle of a large message would otherwise keep this rank waiting until the
// launcher kills it, with no chance to clean up.
void complete(MPI_Request& request) {
  int done = 0;
  for (;;) {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done != 0) return;
    throwIfStopRequested();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

RankTransport startRanks(int& argc, char**& argv) {
  RankTransport transport;
  if (!startedByLauncher()) return transport;
  int provided = 0;
  // Only the main thread of each rank calls MPI.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(MPI_COMM_WORLD, &transport.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &transport.size);
  transport.mpi = true;
  return transport;
}

void finishRanks(const RankTransport& transport, bool failed) {
  if (!transport.mpi) return;
  if (failed && transport.size > 1) {
    // The other ranks have been told to stop, or are gone; waiting for them in
    // MPI_Finalize could hang on a rank that died.
    return;
  }
  MPI_Finalize();
}

void broadcastBytes(const RankTransport& transport, std::vector<std::uint8_t>& bytes) {
  if (transport.size <= 1) return;
  std::uint64_t size = bytes.size();
  MPI_Request request;
  MPI_Ibcast(&size, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD, &request);
  complete(request);
  bytes.resize(size);
  for (std::size_t at = 0; at < size; at += PIECE) {
    MPI_Ibcast(bytes.data() + at, static_cast<int>(std::min(PIECE, size - at)), MPI_BYTE, 0, MPI_COMM_WORLD, &request);
    complete(request);
  }
}

namespace {
// Moves a message of `size` bytes as pieces of at most PIECE, one after the other (an
// empty message is one empty piece): `start(at, piece, request)` starts the transfer of
// the piece at byte `at`.
template <typename StartPiece>
void transferInPieces(std::size_t size, StartPiece start) {
  std::size_t at = 0;
  do {
    const std::size_t piece = std::min(PIECE, size - at);
    MPI_Request request;
    start(at, static_cast<int>(piece), request);
    complete(request);
    at += piece;
  } while (at < size);
}
}  // namespace

void sendBytes(int to, int tag, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  transferInPieces(size, [&](std::size_t at, int piece, MPI_Request& request) {
    MPI_Isend(bytes + at, piece, MPI_BYTE, to, tag, MPI_COMM_WORLD, &request);
  });
}

void receiveBytes(int from, int tag, void* data, std::size_t size) {
  auto* bytes = static_cast<std::uint8_t*>(data);
  transferInPieces(size, [&](std::size_t at, int piece, MPI_Request& request) {
    MPI_Irecv(bytes + at, piece, MPI_BYTE, from, tag, MPI_COMM_WORLD, &request);
  });
}

bool messageWaiting(int from, int tag, int& sender, std::size_t& size) {
  int waiting = 0;
  MPI_Status status;
  MPI_Iprobe(from < 0 ? MPI_ANY_SOURCE : from, tag, MPI_COMM_WORLD, &waiting, &status);
  if (waiting == 0) return false;
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  sender = status.MPI_SOURCE;
  size = static_cast<std::size_t>(count);
  return true;
}

void sumCountsOnRankZero(const RankTransport& transport, std::uint8_t* counts, std::size_t count, int countBytes) {
  if (transport.size <= 1) return;
  const MPI_Datatype type = countBytes == 1 ? MPI_UINT8_T : countBytes == 2 ? MPI_UINT16_T : MPI_UINT32_T;
  const std::size_t perPiece = PIECE / static_cast<std::size_t>(countBytes);
  for (std::size_t at = 0; at < count; at += perPiece) {
    const int piece = static_cast<int>(std::min(perPiece, count - at));
    std::uint8_t* data = counts + at * static_cast<std::size_t>(countBytes);
    // The counts are integers: their sum is exact, in any order of the ranks.
    MPI_Request request;
    if (transport.rank == 0) {
      MPI_Ireduce(MPI_IN_PLACE, data, piece, type, MPI_SUM, 0, MPI_COMM_WORLD, &request);
    } else {
      MPI_Ireduce(data, nullptr, piece, type, MPI_SUM, 0, MPI_COMM_WORLD, &request);
    }
    complete(request);
  }
}

}  // namespace catfield
