#pragma once

#include <string>

#include "common/worker_event.hpp"
#include "service/environment.hpp"

namespace lumikon {

// Starts the background workers. The window never waits for them; their results come back
// through the event queue held in the environment.
class WorkerLauncher {
 public:
  virtual ~WorkerLauncher() = default;
  virtual void start_activation(ServiceEnvironment env, std::string code,
                                std::string platform_name) = 0;
  virtual void start_download(ServiceEnvironment env, DownloadDescriptor descriptor) = 0;
};

// Each worker on its own detached thread.
class ThreadWorkerLauncher final : public WorkerLauncher {
 public:
  void start_activation(ServiceEnvironment env, std::string code,
                        std::string platform_name) override;
  void start_download(ServiceEnvironment env, DownloadDescriptor descriptor) override;
};

}  // namespace lumikon
