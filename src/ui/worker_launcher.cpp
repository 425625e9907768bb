#include "ui/worker_launcher.hpp"
#include "ui/ui_thread.hpp"

#include <thread>
#include <utility>

#include "service/workers.hpp"

namespace lumikon {

// Detached: a worker may outlive the window, and the environment's shared pointers keep the
// queue and the configuration alive for it.
void ThreadWorkerLauncher::start_activation(ServiceEnvironment env, std::string code,
                                            std::string platform_name) {
  LUMIKON_ASSERT_UI_THREAD();
  std::thread(_activate_worker, std::move(env), std::move(code), std::move(platform_name)).detach();
}

void ThreadWorkerLauncher::start_download(ServiceEnvironment env, DownloadDescriptor descriptor) {
  LUMIKON_ASSERT_UI_THREAD();
  std::thread(_download_worker, std::move(env), std::move(descriptor)).detach();
}

}  // namespace lumikon
