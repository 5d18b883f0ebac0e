// Order statistics over a run's samples.
#pragma once

#include <algorithm>
#include <vector>

namespace bench {

// The p-th quantile (0..1) by the nearest rank; 0 for no samples.
inline double Quantile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t rank = static_cast<size_t>(p * static_cast<double>(samples.size()));
  return samples[std::min(rank, samples.size() - 1)];
}

inline double Median(const std::vector<double>& samples) {
  return Quantile(samples, 0.5);
}

}  // namespace bench
