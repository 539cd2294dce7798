#pragma once
// What every benchmark prints of a run of samples: the median and the worst.

#include <algorithm>

struct Figures
{
    double median = 0;
    double worst = 0;
};

// `samples` is a list of at least one measurement (QList or std::vector of double).
template <typename Samples> Figures summarise(Samples samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}
