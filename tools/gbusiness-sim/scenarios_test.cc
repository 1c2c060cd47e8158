// The guide's table of certification scenarios is the simulator's own list: every scenario
// with its body, what it plays and what the till should see, in the same order, and nothing
// else, so that the guide and the simulator cannot drift apart.
#include "tools/gbusiness-sim/scenarios.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvpa::gbsim {
namespace {

// The cells of a table row "| a | b | c |", trimmed.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '|' && row[i - 1] != '\\') {
      const size_t first = cell.find_first_not_of(' ');
      const size_t last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return cells;
}

TEST(Scenarios, TheGuideListsEachAsTheSimulatorPlaysIt) {
  std::ifstream guide(QVPA_GUIDE_FILE);
  ASSERT_TRUE(guide) << "cannot read " << QVPA_GUIDE_FILE;
  std::vector<std::vector<std::string>> rows;
  bool inside = false;
  for (std::string line; std::getline(guide, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "<!-- scenarios -->") inside = true;
    else if (line == "<!-- /scenarios -->") inside = false;
    else if (inside && line.rfind("| `", 0) == 0) rows.push_back(Cells(line));
  }
  const std::vector<Scenario>& scenarios = Scenarios();
  ASSERT_EQ(rows.size(), scenarios.size()) << "the guide's table and the simulator's list differ in length";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Scenario& s = scenarios[i];
    ASSERT_EQ(rows[i].size(), 4u) << "row " << i + 1;
    EXPECT_EQ(rows[i][0], "`" + s.name + "`");
    if (s.parameters.empty()) {
      EXPECT_EQ(rows[i][1], "—") << s.name;
    } else {
      // `{"reads": N}` (default 2)
      const size_t open = s.parameters.find(" (");
      EXPECT_EQ(rows[i][1], "`" + s.parameters.substr(0, open) + "`" + s.parameters.substr(open)) << s.name;
    }
    EXPECT_EQ(rows[i][2], s.plays) << s.name;
    EXPECT_EQ(rows[i][3], s.till_sees) << s.name;
  }
}

}  // namespace
}  // namespace qvpa::gbsim
