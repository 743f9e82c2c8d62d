// The data of a CUPS job: the file CUPS names (read `copies` times over, as a backend
// given a file makes the copies) or standard input (read once).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hcy::cups {

class JobData {
 public:
  // Opens the file, or takes standard input without `file`, and reads ahead until the
  // first byte or the end, so an empty job is known before any job is started.
  // BackendError (exit 1) for a file that cannot be read and for a job without a byte.
  // `cancelFd` readable stops a wait on standard input (see Read).
  JobData(const std::optional<std::string>& file, unsigned copies, int cancelFd);
  ~JobData();
  JobData(const JobData&) = delete;
  JobData& operator=(const JobData&) = delete;

  // Fills `block` with the next bytes (up to its size) and returns how many; 0 at the
  // end. nullopt when `cancelFd` became readable first. BackendError (exit 1) when the
  // data cannot be read.
  std::optional<size_t> Read(std::vector<char>& block);

  // All the bytes the job will carry, when known beforehand (a file); 0 otherwise.
  uint64_t expectedBytes() const { return expected_; }
  // How many times the data is sent: `copies` for a file, 1 for standard input.
  unsigned repeats() const { return repeats_; }
  const std::string& source() const { return source_; }

 private:
  size_t ReadSome(char* into, size_t size, bool* cancelled);

  int fd_ = -1;
  bool ownFd_ = false;
  int cancelFd_ = -1;
  std::string source_;
  uint64_t expected_ = 0;
  unsigned repeats_ = 1;
  unsigned repeatsDone_ = 0;
  std::vector<char> ahead_;  // what the constructor read ahead
};

}  // namespace hcy::cups
