// What the end-to-end CUPS tests share: a machine root every account may enter, a private
// cupsd whose halcyra backend serves it, the job files lp reads, and where the UI program
// files each job.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/cups/private_cupsd.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

std::string ReadWhole(const std::string& path);

// `size` bytes of every value, different for each `seed`.
std::string PatternData(size_t size, uint32_t seed);

// A job as a cupsd lists it.
struct CupsJob {
  int id = 0;
  int state = 0;
  std::string user;
};

// The jobs of `cupsd` (any state) whose title is `title`.
std::vector<CupsJob> JobsTitled(const PrivateCupsd& cupsd, const std::string& title);

class CupsJobTest : public ::testing::Test {
 protected:
  // Skips unless the CUPS tests can run; starts the cupsd (with `tcp`, also on loopback).
  void StartCupsd(bool tcp = false);

  // A file every account can read.
  std::string JobFile(const std::string& name, const std::string& content) const;
  // The product's data folder of the machine root (the UI program's Jobs, the monitor's log).
  std::string DataFolder() const;
  // The folder the UI program filed the job named `document` in (its job.json written), or "".
  std::string FiledFolder(const std::string& document) const;
  // The folder the UI program filed CUPS job `cupsJob` of `queue` in (its job.json names
  // them), or "".
  std::string FiledFolderOfCupsJob(int cupsJob, const std::string& queue) const;
  // Installs the scripted stand-in as the UI program, doing what `behaviour` says.
  void UseScriptedUi(const std::string& behaviour) const;
  // `halcyra --root <root> ARGS` as root.
  ProgramResult Halcyra(const std::vector<std::string>& args, int timeoutSeconds = 60) const;

  TempMachineRoot temp_;
  const std::string root_ = temp_.At("machine");
  std::unique_ptr<PrivateCupsd> cupsd_;
};

}  // namespace hcy::test
