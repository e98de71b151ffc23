#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarvex::common {

// How long something took, counted into fixed buckets: threads observe while
// a reader takes a snapshot, all without a lock, so reading it never holds up
// the work it measures.
class TDurationHistogram {
 public:
  // The upper bounds of the buckets, in seconds; one more bucket takes the rest.
  static constexpr std::array<double, 12> kBounds = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                     0.25,  0.5,   1,    2.5,   5,    10};

  struct TSnapshot {
    // Observations up to each bound (cumulative), the last one all of them.
    std::array<uint64_t, kBounds.size() + 1> Buckets{};
    uint64_t Count = 0;
    double SumSeconds = 0;
  };

  void Observe(std::chrono::nanoseconds ADuration) {
    const int64_t nanos = ADuration.count() < 0 ? 0 : ADuration.count();
    size_t bucket = 0;
    while (bucket < kBounds.size() && static_cast<double>(nanos) > kBounds[bucket] * 1e9) ++bucket;
    FBuckets[bucket].fetch_add(1, std::memory_order_relaxed);
    FSumNanos.fetch_add(static_cast<uint64_t>(nanos), std::memory_order_relaxed);
  }

  // The count is the sum of the buckets read, so the last bucket always equals it.
  TSnapshot Snapshot() const {
    TSnapshot snapshot;
    uint64_t running = 0;
    for (size_t i = 0; i < FBuckets.size(); ++i) {
      running += FBuckets[i].load(std::memory_order_relaxed);
      snapshot.Buckets[i] = running;
    }
    snapshot.Count = running;
    snapshot.SumSeconds = static_cast<double>(FSumNanos.load(std::memory_order_relaxed)) / 1e9;
    return snapshot;
  }

 private:
  std::array<std::atomic<uint64_t>, kBounds.size() + 1> FBuckets{};
  std::atomic<uint64_t> FSumNanos{0};
};

// Observes the time from its making to its end into a histogram.
class TDurationTimer {
 public:
  explicit TDurationTimer(TDurationHistogram& AHistogram)
      : FHistogram(AHistogram), FStarted(std::chrono::steady_clock::now()) {}
  ~TDurationTimer() { FHistogram.Observe(std::chrono::steady_clock::now() - FStarted); }
  TDurationTimer(const TDurationTimer&) = delete;
  TDurationTimer& operator=(const TDurationTimer&) = delete;

 private:
  TDurationHistogram& FHistogram;
  std::chrono::steady_clock::time_point FStarted;
};

}  // namespace tarvex::common
