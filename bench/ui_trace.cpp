#include "bench/ui_trace.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace hcy::bench {

long long UiTrace::At(const std::string& step) const {
  auto found = steps.find(step);
  return found == steps.end() ? 0 : found->second;
}

bool WaitForUiTrace(const std::string& folder, DWORD jobId, unsigned timeoutMs, UiTrace* trace) {
  *trace = UiTrace();
  std::string path = folder + "/ui-" + std::to_string(jobId) + ".trace";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::ifstream in;
  for (;;) {
    in.open(path);
    if (in) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    long long value = 0;
    if (!(fields >> name >> value)) continue;
    if (name == "bytes") {
      trace->bytes = static_cast<unsigned long long>(value);
    } else {
      trace->steps[name] = value;
    }
  }
  return true;
}

}  // namespace hcy::bench
