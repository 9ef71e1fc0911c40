// What every part of the column run shares: Decline, which leaves the
// statement to SQLite; a cancel heard between rows; the threads a work takes.
#pragma once

#include "csv/csv_reader.h"
#include "engine/column_run.h"
#include "platform/parallel.h"

#include <atomic>
#include <cstddef>

namespace tarlo {
namespace columnrun {

using Kind = PathValue::Kind;

struct Decline {};  // SQLite answers: an order it alone can tell, or its own error

[[gnu::noinline, gnu::cold]] inline void hear(const std::atomic<bool>* stop) {
    if (stop && stop->load(std::memory_order_relaxed)) throw Cancelled{};
}

// Every loop over rows calls it: the test inline, the rare look at stop not.
inline void listen(const std::atomic<bool>* stop, size_t step) {
    if ((step & 0xFFFF) == 0) hear(stop);
}

inline size_t threadCount(size_t work) {
    if (work < columnPathTuning().rowsForThreads) return 1;
    return coreCount();
}

}  // namespace columnrun
}  // namespace tarlo
