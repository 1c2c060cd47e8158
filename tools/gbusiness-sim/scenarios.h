// The certification cases as named scenarios: each one sets up the faults, the clock or the
// customer that plays it, so that a till can rehearse it with one control request
// (POST /control/scenarios/{name}) and compare what it is told with what it should be told.
#ifndef QVPA_TOOLS_GBUSINESS_SIM_SCENARIOS_H_
#define QVPA_TOOLS_GBUSINESS_SIM_SCENARIOS_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qvpa::gbsim {

class SimServer;

struct Scenario {
  std::string name;
  std::string parameters;  // what the control request's body may set, or empty
  std::string plays;       // what the service does
  std::string till_sees;   // what the till should be told
};

// Every scenario, in the order the guide lists them; "none" ends them all.
const std::vector<Scenario>& Scenarios();

// Starts the scenario `name` with the parameters of `body` (an object, or null for the
// defaults). Throws std::invalid_argument for an unknown name or a parameter out of range.
void StartScenario(SimServer& server, const std::string& name, const nlohmann::json& body);

// [{"name", "parameters", "plays", "till_sees"}]
nlohmann::json ScenariosToJson();

}  // namespace qvpa::gbsim

#endif  // QVPA_TOOLS_GBUSINESS_SIM_SCENARIOS_H_
