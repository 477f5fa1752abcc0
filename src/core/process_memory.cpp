// The memory limits as getrlimit, /proc and the cgroup give them, the one that binds, the workers that fit.
// SPDX-License-Identifier: MIT
#include "core/process_memory.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace catfield {

namespace {

// The soft limit, the one the kernel enforces. An unlimited resource and a failed call both give
// none, so callers treat them as no limit.
std::optional<std::int64_t> limitOf(int resource) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::int64_t>(limit.rlim_cur);
}

// Fields of /proc/self/statm, in pages: 0 is the whole address space, 5 the data segment.
std::optional<std::int64_t> statmBytes(int field) {
  std::ifstream statm("/proc/self/statm");
  std::int64_t value = 0;
  // Each pass overwrites the value, so the loop ends holding the field asked for: field 5 takes
  // six reads.
  for (int i = 0; i <= field; ++i) {
    if (!(statm >> value)) return std::nullopt;
  }
  return value * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

// The file's first word as a number. A file that cannot be read, "max" (cgroup v2's word for no
// limit) and text that stoll rejects by throwing all give none.
std::optional<std::int64_t> readNumberFile(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text == "max") return std::nullopt;
  try {
    return std::stoll(text);
  } catch (...) {
    return std::nullopt;
  }
}

// The memory cgroup of the process (cgroup v2: the line "0::/path").
std::optional<std::int64_t> cgroupLeft() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line;
  while (std::getline(cgroups, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    // Dropping the three characters "0::" keeps the path's leading slash: "0::/a/b" gives
    // "/sys/fs/cgroup/a/b".
    const std::string folder = "/sys/fs/cgroup" + line.substr(3);
    const auto maximum = readNumberFile(folder + "/memory.max");
    const auto current = readNumberFile(folder + "/memory.current");
    if (!maximum) return std::nullopt;
    // Negative when the use is above the limit; availableMemory and exceededLimit raise it to 0. A
    // use that cannot be read counts as 0.
    return *maximum - current.value_or(0);
  }
  return std::nullopt;
}

std::optional<std::int64_t> memAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::int64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit) {
    // The kernel's kB are 1024 bytes here: 2048 kB gives 2097152.
    if (key == "MemAvailable:") return kilobytes * 1024;
  }
  return std::nullopt;
}

// The allocator's arenas besides the main one, from its own report (0 where it gives none).
int allocatorArenas() {
#if defined(__GLIBC__)
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* report = ::open_memstream(&text, &size);
  if (report == nullptr) return 0;
  const bool written = ::malloc_info(0, report) == 0;
  // The close must come before the text is looked at: it flushes the stream and makes text and
  // size final. The buffer outlives the stream and is freed below.
  std::fclose(report);
  int arenas = 0;
  if (written && text != nullptr) {
    const std::string_view view(text, size);
    // The report lists each arena as <heap nr="k">, the main one as 0.
    for (std::size_t at = view.find("<heap nr=\""); at != std::string_view::npos;
         at = view.find("<heap nr=\"", at + 1)) {
      // The search string is 10 characters long, so at + 10 is where the number starts. Comparing
      // the closing quote too keeps the test to exactly 0.
      if (view.substr(at + 10, 2) != "0\"") ++arenas;
    }
  }
  std::free(text);
  return arenas;
#else
  return 0;
#endif
}

}  // namespace

MemoryLimits readMemoryLimits() {
  MemoryLimits limits;
  if (const auto space = limitOf(RLIMIT_AS)) limits.addressSpaceLeft = *space - statmBytes(0).value_or(0);
  if (const auto data = limitOf(RLIMIT_DATA)) limits.dataSegmentLeft = *data - statmBytes(5).value_or(0);
  limits.cgroupLeft = cgroupLeft();
  limits.systemAvailable = memAvailable();
  // The main thread allocates from the main arena; another thread may have one of its own.
  const bool onMainThread = ::gettid() == ::getpid();
  // A helper thread's own arena is taken off: 3 arenas leave 2 spare there and 3 on the main
  // thread. The floor covers a helper when the report lists none.
  limits.spareArenas = std::max(allocatorArenas() - (onMainThread ? 0 : 1), 0);
  return limits;
}

AvailableMemory availableMemory(const MemoryLimits& limits) {
  AvailableMemory available;
  const auto consider = [&available](const std::optional<std::int64_t>& bytes, const char* name) {
    // A limit that does not apply is skipped, and a tie keeps the name considered first. Limits of
    // 300, none, 200 and 500 give 200 and the cgroup's name.
    if (bytes && (!available.bytes || *bytes < *available.bytes)) {
      available.bytes = std::max<std::int64_t>(*bytes, 0);
      available.limitedBy = name;
    }
  };
  consider(limits.addressSpaceLeft, "the address-space limit (RLIMIT_AS)");
  consider(limits.dataSegmentLeft, "the data-segment limit (RLIMIT_DATA)");
  consider(limits.cgroupLeft, "the memory cgroup's limit (memory.max)");
  consider(limits.systemAvailable, "the system's available memory (MemAvailable)");
  return available;
}

int workersThatFit(std::int64_t sharedBytes, std::int64_t perWorkerBytes, int wantedWorkers,
                   const AvailableMemory& available) {
  if (!available.bytes) return wantedWorkers;
  const std::int64_t left = *available.bytes - sharedBytes;
  // This also catches shared bytes that alone pass what is available. It stands before the test
  // for a worker that needs nothing, since even such workers need the shared part to fit.
  if (left < perWorkerBytes) return 0;
  // Keeps the division below from dividing by zero.
  if (perWorkerBytes <= 0) return wantedWorkers;
  // With 1000 available, 400 shared and 250 per worker, 600 / 250 gives 2 workers. The minimum is
  // taken in 64 bits, so a huge quotient is cut to the wanted count before the cast.
  return static_cast<int>(std::min<std::int64_t>(wantedWorkers, left / perWorkerBytes));
}

std::optional<ExceededLimit> exceededLimit(const MemoryLimits& limits, const MemoryNeed& need) {
  std::optional<ExceededLimit> exceeded;
  const auto consider = [&exceeded](const std::optional<std::int64_t>& left, std::int64_t needed, const char* name) {
    // A need equal to what is left still fits.
    if (!left || needed <= *left) return;
    const std::int64_t available = std::max<std::int64_t>(*left, 0);
    if (!exceeded || available < exceeded->available) exceeded = ExceededLimit{needed, available, name};
  };
  // Each limit is charged only for what counts against it. A need of 100 written, 50 of stacks and
  // 200 reserved asks 350 of the address space, 150 of the data segment and 100 of the other two.
  consider(limits.addressSpaceLeft, need.bytes + need.stackBytes + need.reservedBytes,
           "the address-space limit (RLIMIT_AS)");
  consider(limits.dataSegmentLeft, need.bytes + need.stackBytes, "the data-segment limit (RLIMIT_DATA)");
  consider(limits.cgroupLeft, need.bytes, "the memory cgroup's limit (memory.max)");
  consider(limits.systemAvailable, need.bytes, "the system's available memory (MemAvailable)");
  return exceeded;
}

std::int64_t threadStackBytes() {
  // A new thread's stack is the default attributes' size, taken from the stack limit when
  // the process started.
  std::size_t stack = std::size_t{8} << 20;
  std::size_t guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_getguardsize(&attributes, &guard);
    ::pthread_attr_destroy(&attributes);
  }
  return static_cast<std::int64_t>(stack + guard);
}

std::string describeBytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

}  // namespace catfield
