// The tables the load generator prints: one per scenario, a row per server,
// the median of several runs, and the targets each table is judged by.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::load {

struct Figure {
  std::string name;
  double value = 0.0;
  int precision = 0;
};

struct Row {
  std::string server;
  std::vector<Figure> figures;

  void add(std::string name, double value, int precision = 0);
  std::optional<double> get(std::string_view name) const;
};

// "figure of row is at least (or below) threshold".
struct Goal {
  std::string row;
  std::string figure;
  bool at_least = true;
  double threshold = 0.0;
  std::string text;
};

struct Table {
  std::string scenario;
  std::string row_header = "server";  // what the rows are
  std::string setting;                // sizes and rates, one line
  std::vector<Row> rows;
  std::vector<Goal> goals;
  std::vector<std::string> notes;
  std::vector<std::string> loads;  // load averages at the start of each run

  Row& row(std::string server);
  const Row* find_row(std::string_view server) const;
};

// The median of each figure over the runs, matched by row and figure name.
Table median_table(const std::vector<Table>& runs);
// As a Markdown table, with each goal met or missed.
void print_table(const Table& table, int runs);

}  // namespace orvel::load
