// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The one FFT of the program, over FFTW in double precision. Plans are made
// per length with FFTW_ESTIMATE (which, unlike FFTW_MEASURE, never writes
// the arrays while planning) on scratch buffers owned here and shared by
// every length, and kept for the last few lengths used; the callers' arrays
// are copied in and out, so they need no particular alignment.
//
// A record of real samples (all imaginary parts zero, the usual case) goes
// through the real-input transform, about twice as fast; its upper half is
// the conjugate mirror of the lower half, exactly as the complex transform
// of real data would give it up to rounding.
#include "platform/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The arrays handed to FFT() are doubles; FFTW must be linked in the same
// precision (fftw3, not fftw3f or fftw3l).
using Sample = double;
static_assert(std::is_same_v<std::remove_extent_t<fftw_complex>, Sample>,
              "FFTW precision must match the sample type");

constexpr int kMaxLength = 65536;
constexpr int kMaxRealLength = 1 << 20;
constexpr unsigned kPlanFlags = FFTW_ESTIMATE;

struct Plans {
  int length = 0;
  fftw_plan realPlan = nullptr;
  fftw_plan complexPlan = nullptr;

  ~Plans() {
    if (realPlan) fftw_destroy_plan(realPlan);
    if (complexPlan) fftw_destroy_plan(complexPlan);
  }
};

std::mutex gMutex;  // FFTW's planner is not thread-safe; the scratch buffers are shared

// One set of scratch buffers for every kept plan, grown to the longest
// length used and kept: FFTW runs a plan on other arrays of the alignment it
// was made on (fftw_malloc's, always the same), so a kept length costs only
// its plan. Buffers of their own would cost each length 16 bytes a sample
// more (512 KiB at 32768), taken the first time the user plays a note that
// needs that length, hours into a session.
struct Scratch {
  int realLength = 0;     // samples realIn holds; halfOut holds realLength/2 + 1 bins
  int complexLength = 0;  // bins full holds
  Sample* realIn = nullptr;
  fftw_complex* halfOut = nullptr;
  fftw_complex* full = nullptr;
} gScratch;

void reserveReal(int n) {
  if (n <= gScratch.realLength) return;
  fftw_free(gScratch.realIn);
  fftw_free(gScratch.halfOut);
  gScratch.realIn = fftw_alloc_real(n);
  gScratch.halfOut = fftw_alloc_complex(n / 2 + 1);
  gScratch.realLength = n;
}

void reserveComplex(int n) {
  if (n <= gScratch.complexLength) return;
  fftw_free(gScratch.full);
  gScratch.full = fftw_alloc_complex(n);
  gScratch.complexLength = n;
}

// Plans of the most recently used lengths, newest first. The points control
// takes any length from 1 to 65536, and each kept length holds FFTW's tables
// for it (up to 700 KiB), so only a few are kept: a user stepping through
// lengths must not make the program grow without end.
constexpr size_t kKeptLengths = 6;

std::vector<std::unique_ptr<Plans>>& cache() {
  static std::vector<std::unique_ptr<Plans>> plans;
  return plans;
}

Plans& plansFor(int n) {
  auto& plans = cache();
  auto it = std::find_if(plans.begin(), plans.end(), [n](const auto& p) { return p->length == n; });
  if (it == plans.end()) {
    if (plans.size() >= kKeptLengths) plans.pop_back();
    auto fresh = std::make_unique<Plans>();
    fresh->length = n;
    plans.insert(plans.begin(), std::move(fresh));
  } else {
    std::rotate(plans.begin(), it, it + 1);
  }
  return *plans.front();
}

// Leaves the half spectrum of `samples` in gScratch.halfOut.
void executeReal(Plans& p, const Sample* samples) {
  const int n = p.length;
  reserveReal(n);
  if (!p.realPlan) p.realPlan = fftw_plan_dft_r2c_1d(n, gScratch.realIn, gScratch.halfOut, kPlanFlags);
  std::copy(samples, samples + n, gScratch.realIn);
  fftw_execute_dft_r2c(p.realPlan, gScratch.realIn, gScratch.halfOut);
}

void realTransform(Plans& p, Sample* real, Sample* imag) {
  const int n = p.length;
  executeReal(p, real);
  const fftw_complex* half = gScratch.halfOut;
  for (int k = 0; k <= n / 2; k++) {
    real[k] = half[k][0];
    imag[k] = half[k][1];
  }
  for (int k = n / 2 + 1; k < n; k++) {
    real[k] = half[n - k][0];
    imag[k] = -half[n - k][1];
  }
}

void complexTransform(Plans& p, Sample* real, Sample* imag) {
  const int n = p.length;
  reserveComplex(n);
  fftw_complex* full = gScratch.full;
  if (!p.complexPlan) p.complexPlan = fftw_plan_dft_1d(n, full, full, FFTW_FORWARD, kPlanFlags);
  for (int t = 0; t < n; t++) {
    full[t][0] = real[t];
    full[t][1] = imag[t];
  }
  fftw_execute_dft(p.complexPlan, full, full);
  for (int k = 0; k < n; k++) {
    real[k] = full[k][0];
    imag[k] = full[k][1];
  }
}

}  // namespace

int FFT(double* real, double* imag, int length) {
  if (length < 1 || length > kMaxLength || real == nullptr || imag == nullptr) return -1;
  bool imagZero = true;
  for (int t = 0; t < length; t++) {
    if (imag[t] != 0.0) {
      imagZero = false;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(gMutex);
  Plans& p = plansFor(length);
  if (imagZero) {
    realTransform(p, real, imag);
  } else {
    complexTransform(p, real, imag);
  }
  return 0;
}

int RealFFT(const double* samples, int length, double* real, double* imag) {
  if (length < 2 || length > kMaxRealLength || samples == nullptr || real == nullptr || imag == nullptr) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  Plans& p = plansFor(length);
  executeReal(p, samples);
  const fftw_complex* half = gScratch.halfOut;
  for (int k = 0; k <= length / 2; k++) {
    real[k] = half[k][0];
    imag[k] = half[k][1];
  }
  return 0;
}

int RealFFTPower(const double* samples, int length, double* power) {
  if (length < 2 || length > kMaxRealLength || samples == nullptr || power == nullptr) return -1;
  std::lock_guard<std::mutex> lock(gMutex);
  Plans& p = plansFor(length);
  executeReal(p, samples);
  const fftw_complex* half = gScratch.halfOut;
  for (int k = 0; k <= length / 2; k++) {
    power[k] = half[k][0] * half[k][0] + half[k][1] * half[k][1];
  }
  return 0;
}

unsigned FftPlanFlags() { return kPlanFlags; }

RealFft::RealFft(int length) {
  if (length < 1 || length > kMaxLength) return;
  std::lock_guard<std::mutex> lock(gMutex);
  input_ = fftw_alloc_real(length);
  fftw_complex* half = fftw_alloc_complex(length / 2 + 1);
  output_ = &half[0][0];
  // The same call on the same kind of buffers as FFT()'s real-input plan, so
  // that both give the same bits. Out of place: the r2c plan keeps its input.
  plan_ = fftw_plan_dft_r2c_1d(length, input_, half, kPlanFlags);
  for (int t = 0; t < length; t++) input_[t] = 0.0;
  length_ = length;
}

RealFft::~RealFft() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(input_);
  fftw_free(output_);
}

const double* RealFft::execute() {
  if (plan_ == nullptr) return output_;
  fftw_execute(static_cast<fftw_plan>(plan_));
  return output_;
}

namespace {

// The first line of a wisdom file: this program's, this FFTW's, this
// processor's. Wisdom from another FFTW does not load; from another
// processor it loads but picks that machine's plans.
std::string wisdomHeader() {
  std::string cpu = "unknown processor";
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("model name", 0) == 0) {
      cpu = line.substr(line.find(':') + 1);
      cpu.erase(0, cpu.find_first_not_of(' '));
      break;
    }
  }
  return std::string("piano-tuning fftw wisdom 1; ") + fftw_version + "; " + cpu;
}

// Loads the wisdom of `file` into FFTW; "" when it did, else why not.
std::string importWisdom(const std::string& file, const std::string& header) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "no wisdom file yet";
  std::string first;
  std::getline(in, first);
  if (first != header) return "the wisdom file was made by another FFTW or on another processor";
  std::stringstream rest;
  rest << in.rdbuf();
  if (fftw_import_wisdom_from_string(rest.str().c_str()) == 0) return "the wisdom file is damaged";
  return {};
}

// Writes FFTW's wisdom to `file` whole or not at all (a new file renamed
// over the old).
void exportWisdom(const std::string& file, const std::string& header) {
  char* text = fftw_export_wisdom_to_string();
  if (text == nullptr) return;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
  const std::string fresh = file + ".new";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << header << "\n" << text;
  }
  std::filesystem::rename(fresh, file, error);
  if (error) std::filesystem::remove(fresh, error);
  fftw_free(text);
}

}  // namespace

BestRealFft::BestRealFft(int length, const std::string& wisdomFile) {
  if (length < 2 || length > kMaxRealLength) return;
  std::lock_guard<std::mutex> lock(gMutex);
  input_ = fftw_alloc_real(length);
  fftw_complex* half = fftw_alloc_complex(length / 2 + 1);
  output_ = &half[0][0];
  const std::string header = wisdomHeader();
  fileProblem_ = importWisdom(wisdomFile, header);
  // Planning measures on the buffers (overwriting them): before any input.
  plan_ = fftw_plan_dft_r2c_1d(length, input_, half, FFTW_MEASURE | FFTW_WISDOM_ONLY);
  if (plan_ == nullptr) {
    plan_ = fftw_plan_dft_r2c_1d(length, input_, half, FFTW_MEASURE);
    measured_ = true;
    exportWisdom(wisdomFile, header);
  }
  fftw_forget_wisdom();
  for (int t = 0; t < length; t++) input_[t] = 0.0;
  length_ = length;
}

BestRealFft::~BestRealFft() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (plan_ != nullptr) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(input_);
  fftw_free(output_);
}

const double* BestRealFft::execute() {
  if (plan_ == nullptr) return output_;
  fftw_execute(static_cast<fftw_plan>(plan_));
  return output_;
}

std::string defaultFftWisdomFile() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path folder = cache != nullptr && *cache != '\0' ? std::filesystem::path(cache)
                                 : home != nullptr && *home != '\0' ? std::filesystem::path(home) / ".cache"
                                                                      : std::filesystem::temp_directory_path();
  return (folder / "piano-tuning" / "fftw-wisdom").string();
}
