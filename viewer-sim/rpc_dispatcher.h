#pragma once
// Answers one request line of the automation protocol from the viewer's state.

#include <functional>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "viewer-sim/sim_viewer.h"

namespace sim {

class RpcDispatcher {
 public:
  RpcDispatcher(SimViewer& viewer, std::function<double()> clock) : viewer_(viewer), clock_(std::move(clock)) {
    BuildMethods();
  }
  // The answer line (with its "\n"), or empty for a notification. Never throws for bad
  // input: a malformed request gets a JSON-RPC error answer.
  std::string Handle(const std::string& line);

 private:
  class Params;
  using Handler = std::function<nlohmann::json(const Params&)>;
  // Tables answer with JSON text written directly: the guide's are the largest answers.
  using TableHandler = std::function<viewer::ViewerArray(const Params&)>;
  void BuildMethods();
  SimViewer& viewer_;
  std::function<double()> clock_;
  std::unordered_map<std::string, Handler> methods_;
  std::unordered_map<std::string, TableHandler> tables_;
};

}  // namespace sim
