// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Entry of piano-tuning-bench: runs the benchmarks as BENCHMARK_MAIN would,
// and exits 1 when any of them could not run (SkipWithError), so a script
// or a user never takes a missing figure for a measured one.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/fft.h"

namespace {

// Passes every report on to the reporter the command line chose and
// remembers which runs reported an error.
class ErrorWatch : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorWatch(std::unique_ptr<benchmark::BenchmarkReporter> shown) : shown_(std::move(shown)) {}
  bool ReportContext(const Context& context) override {
    shown_->SetOutputStream(&GetOutputStream());
    shown_->SetErrorStream(&GetErrorStream());
    return shown_->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) failed_.push_back(run.benchmark_name() + ": " + run.error_message);
    }
    shown_->ReportRuns(runs);
  }
  void Finalize() override { shown_->Finalize(); }
  const std::vector<std::string>& failed() const { return failed_; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> shown_;
  std::vector<std::string> failed_;
};

std::unique_ptr<benchmark::BenchmarkReporter> reporterFor(int argc, char** argv) {
  std::string format = "console";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0) format = argv[i] + 19;
  }
  if (format == "json") return std::make_unique<benchmark::JSONReporter>();
  return std::make_unique<benchmark::ConsoleReporter>(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                                            : benchmark::ConsoleReporter::OO_Tabular);
}

}  // namespace

// Each run names what it measured on: the inputs beside the machine that
// Google Benchmark describes itself (CPU, caches, load).
int main(int argc, char** argv) {
  benchmark::AddCustomContext("fftw", fftw_version);
  benchmark::AddCustomContext("fft_plan_flags", FftPlanFlags() == FFTW_ESTIMATE ? "FFTW_ESTIMATE" : "other");
  benchmark::AddCustomContext("fft_best_plans", "FFTW_MEASURE, wisdom kept in " + defaultFftWisdomFile());
  benchmark::AddCustomContext(
      "analysis_input",
      "struck A4 (8 partials, B = 4e-4, noise sd 30), shift 1000, points 65536, threshold 3, 8 partials");
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  benchmark::AddCustomContext("qt_platform", qpa != nullptr && *qpa != '\0' ? qpa : "(default)");
  ErrorWatch watch(reporterFor(argc, argv));  // before Initialize takes the flags out
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&watch);
  benchmark::Shutdown();
  for (const std::string& line : watch.failed()) {
    std::fprintf(stderr, "piano-tuning-bench: could not run %s\n", line.c_str());
  }
  return watch.failed().empty() ? 0 : 1;
}
