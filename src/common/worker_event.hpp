#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace lumikon {

// The activation answer, handed on as it arrived: any JSON value (the download worker
// checks its members when it reads them).
using DownloadDescriptor = nlohmann::json;

struct DownloadEvent {  // "download"
  DownloadDescriptor descriptor;
};

struct ProgressEvent {  // "progress"
  double value = 0.0;
  std::string status;
  // The transfer broke off and waits to be resumed; the value is where it stopped.
  bool waiting = false;
};

struct CompleteEvent {  // "complete"
  std::filesystem::path path;
};

struct ErrorEvent {          // "error"
  std::string message;       // Russian, for the user
  std::string details = {};  // the technical cause, for the dialog's details; may be empty
};

using WorkerEvent = std::variant<DownloadEvent, ProgressEvent, CompleteEvent, ErrorEvent>;

}  // namespace lumikon
