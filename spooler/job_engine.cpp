// Port workers. A worker is made with its port's first job and lives until the engine
// stops; it takes its port's jobs in the order they were queued and runs each to its end
// before the next, so a port has one job at a time while ports run side by side. Each run
// also takes the port's machine-wide lock (port_lock.h): one job at a time holds across
// every host on the machine root.
#include "spooler/job_engine.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <system_error>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"

namespace hcy::spooler {
namespace {

struct PortWorker {
  hcy::WideString port;
  std::deque<std::shared_ptr<Job>> queue;
  hcy::spooler::Thread thread;
  bool exited = false;
};

struct Engine {
  hcy::spooler::Mutex lock;
  hcy::spooler::ConditionVariable wake;    // a job was queued, or the engine stops
  hcy::spooler::ConditionVariable exited;  // a worker has ended
  std::vector<std::shared_ptr<PortWorker>> workers;
  // Written under `lock`; read without it by jobs that wait while paused.
  std::atomic<bool> accepting{false};
};

Engine& TheEngine() {
  // Never destroyed: a worker let go by EngineStop may outlive every static.
  static Engine* engine = new Engine();
  return *engine;
}

void WorkerLoop(std::shared_ptr<PortWorker> worker) {
  auto& engine = TheEngine();
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<hcy::spooler::Mutex> guard(engine.lock);
      engine.wake.wait(guard, [&] { return !engine.accepting || !worker->queue.empty(); });
      if (!engine.accepting) {
        worker->exited = true;
        engine.exited.notify_all();
        return;
      }
      job = std::move(worker->queue.front());
      worker->queue.pop_front();
    }
    RunJob(job);
  }
}

}  // namespace

void EndUnrunJob(const std::shared_ptr<Job>& job) {
  {
    std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock);
    job->result.engineError = ERROR_CANCELLED;
  }
  EndJob(job);
}

void EngineStart(std::vector<EngineMonitor> monitors) {
  ResetPortOwners(std::move(monitors));
  auto& engine = TheEngine();
  std::lock_guard<hcy::spooler::Mutex> guard(engine.lock);
  engine.accepting = true;
}

bool EngineAccepting() { return TheEngine().accepting.load(); }

DWORD EngineQueue(const std::shared_ptr<Job>& job) {
  auto& engine = TheEngine();
  std::lock_guard<hcy::spooler::Mutex> guard(engine.lock);
  if (!engine.accepting) return kErrorServiceNotActive;
  for (const auto& worker : engine.workers) {
    if (lstrcmpiW(worker->port.c_str(), job->port.c_str()) == 0) {
      worker->queue.push_back(job);
      engine.wake.notify_all();
      return ERROR_SUCCESS;
    }
  }
  auto worker = std::make_shared<PortWorker>();
  worker->port = job->port;
  worker->queue.push_back(job);
  try {
    worker->thread = hcy::spooler::Thread(WorkerLoop, worker);
  } catch (const std::system_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  engine.workers.push_back(std::move(worker));
  return ERROR_SUCCESS;
}

bool EngineStop(DWORD waitMs) {
  auto& engine = TheEngine();
  std::vector<std::shared_ptr<Job>> unrun;
  std::vector<std::shared_ptr<PortWorker>> workers;
  {
    std::lock_guard<hcy::spooler::Mutex> guard(engine.lock);
    engine.accepting = false;
    for (const auto& worker : engine.workers) {
      for (auto& job : worker->queue) unrun.push_back(std::move(job));
      worker->queue.clear();
    }
    workers.swap(engine.workers);
  }
  engine.wake.notify_all();
  // A paused job waits for a change of its status, and the stop counts as one. Taking the
  // table's lock first makes sure no waiter is between its test and its wait.
  { std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock); }
  Jobs().changed.notify_all();
  for (const auto& job : unrun) EndUnrunJob(job);

  std::vector<bool> ended(workers.size(), false);
  bool allEnded = true;
  {
    std::unique_lock<hcy::spooler::Mutex> guard(engine.lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    allEnded = engine.exited.wait_until(guard, deadline, [&] {
      for (const auto& worker : workers) {
        if (!worker->exited) return false;
      }
      return true;
    });
    for (size_t i = 0; i < workers.size(); ++i) ended[i] = workers[i]->exited;
  }
  for (size_t i = 0; i < workers.size(); ++i) {
    if (ended[i]) {
      workers[i]->thread.join();
    } else {
      workers[i]->thread.detach();
    }
  }
  return allEnded;
}

}  // namespace hcy::spooler
