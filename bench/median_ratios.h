// A console reporter for Google Benchmark that keeps the median CPU time of every benchmark run
// with repetitions and prints, after the run, the ratios a program asks for: ours beside a peer,
// one scale beside another.
#ifndef SP_BENCH_MEDIAN_RATIOS_H
#define SP_BENCH_MEDIAN_RATIOS_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace spbench {

class MedianRatios : public benchmark::ConsoleReporter {
 public:
  // realTime: the medians of the real times, which are the times a benchmark sets itself when it
  // uses manual timing; what names them in the last lines' heading.
  explicit MedianRatios(bool realTime = false, std::string what = "")
      : realTime_(realTime), what_(what.empty() ? (realTime ? "real" : "CPU") : std::move(what)) {}

  // Prints "label  medians[numerator] / medians[denominator]" at the end, when both ran.
  void Add(const std::string &label, const std::string &numerator, const std::string &denominator) {
    ratios_.emplace_back(label, numerator, denominator);
  }
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_[r.run_name.function_name] = realTime_ ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    bool header = false;
    for (const auto &[label, num, den] : ratios_) {
      auto a = median_.find(num), b = median_.find(den);
      if (a == median_.end() || b == median_.end() || b->second <= 0) continue;
      if (!header) std::printf("\nRatios of the median %s times\n", what_.c_str());
      header = true;
      std::printf("%-52s %6.3f  (%.2f / %.2f)\n", label.c_str(), a->second / b->second, a->second, b->second);
    }
  }

 private:
  bool realTime_;
  std::string what_;
  std::map<std::string, double> median_;
  std::vector<std::tuple<std::string, std::string, std::string>> ratios_;
};

}  // namespace spbench

#endif
