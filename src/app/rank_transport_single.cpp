// The transport of a build without MPI: every run is rank 0 of 1, and no message is ever
// SPDX-License-Identifier: MIT
// sent.
#include "app/rank_transport.hpp"

#include <stdexcept>

namespace catfield {

RankTransport startRanks(int&, char**&) { return {}; }
void finishRanks(const RankTransport&, bool) {}
void broadcastBytes(const RankTransport&, std::vector<std::uint8_t>&) {}
void sendBytes(int, int, const void*, std::size_t) { throw std::logic_error("no other rank to send to"); }
void receiveBytes(int, int, void*, std::size_t) { throw std::logic_error("no other rank to receive from"); }
bool messageWaiting(int, int, int&, std::size_t&) { return false; }
void sumCountsOnRankZero(const RankTransport&, std::uint8_t*, std::size_t, int) {}

}  // namespace catfield
