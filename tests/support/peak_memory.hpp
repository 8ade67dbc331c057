// How far the resident memory of the test process rose while a call ran:
// a file read whole where it should have been refused shows here.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace velmora::testing {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when absent.
inline std::uint64_t proc_status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  return 0;
}

// The peak resident memory while `f` ran, above the resident memory before
// it, in bytes. Linux resets the peak to the current size when "5" is
// written to /proc/self/clear_refs.
template <typename F>
std::uint64_t peak_memory_growth(F&& f) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = proc_status_kb("VmRSS");
  f();
  const std::uint64_t peak = proc_status_kb("VmHWM");
  return peak > before ? (peak - before) * 1024 : 0;
}

}  // namespace velmora::testing
