// Medians and Markdown output of the scenario tables.
#include "load/report.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

namespace orvel::load {

// Figures keep the order they are added in, and a name added twice is stored twice; get and
// print_table both use the first figure with a matching name.
void Row::add(std::string name, double value, int precision) {
  figures.push_back(Figure{std::move(name), value, precision});
}

std::optional<double> Row::get(std::string_view name) const {
  for (const Figure& figure : figures) {
    if (figure.name == name) return figure.value;
  }
  return std::nullopt;
}

// Returns the existing row for this server, or appends an empty one. Appending to the vector can
// invalidate a reference returned by an earlier call.
Row& Table::row(std::string server) {
  for (Row& existing : rows) {
    if (existing.server == server) return existing;
  }
  rows.push_back(Row{std::move(server), {}});
  return rows.back();
}

const Row* Table::find_row(std::string_view server) const {
  for (const Row& existing : rows) {
    if (existing.server == server) return &existing;
  }
  return nullptr;
}

// The shape of the result comes from the first run: its scenario, setting, goals, row order,
// figure order and precisions. A row or figure that appears only in a later run is dropped. Loads
// are joined in run order, and notes are deduplicated, keeping each note's first position.
Table median_table(const std::vector<Table>& runs) {
  if (runs.empty()) return {};
  Table median = runs.front();
  median.notes.clear();
  median.loads.clear();
  for (const Table& run : runs) {
    median.loads.insert(median.loads.end(), run.loads.begin(), run.loads.end());
    for (const std::string& note : run.notes) {
      if (std::find(median.notes.begin(), median.notes.end(), note) == median.notes.end()) {
        median.notes.push_back(note);
      }
    }
  }
  for (Row& row : median.rows) {
    for (Figure& figure : row.figures) {
      std::vector<double> values;
      for (const Table& run : runs) {
        const Row* other = run.find_row(row.server);
        if (other == nullptr) continue;
        if (const auto value = other->get(figure.name)) values.push_back(*value);
      }
      if (values.empty()) continue;
      std::sort(values.begin(), values.end());
      const std::size_t middle = values.size() / 2;
      // With an odd count the middle value is taken: {3,1,2} sorts to {1,2,3} and gives 2. With an
      // even count the two middle values are averaged: {4,1,3,2} gives (2+3)/2 = 2.5.
      figure.value = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
    }
  }
  return median;
}

namespace {

// Worked example: -1234567.891 at precision 2 formats as "-1234567.89", so start is 1 and point is
// 8. Commas go before i=2 and i=5, which gives "-1,234,567.89".
std::string format_value(const Figure& figure) {
  // Thousands separated by commas, as the project's documents write them.
  const std::string digits = fmt::format("{:.{}f}", figure.value, figure.precision);
  const std::size_t start = digits.starts_with('-') ? 1 : 0;
  // At precision 0 there is no '.', and find returns npos. Clamping to the size makes the loop
  // cover every digit and the append add nothing.
  const std::size_t point = std::min(digits.find('.'), digits.size());
  std::string out(digits.substr(0, start));
  for (std::size_t i = start; i < point; ++i) {
    if (i > start && (point - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  out.append(digits, point, std::string::npos);
  return out;
}

}  // namespace

void print_table(const Table& table, int runs) {
  std::string out;
  out += fmt::format("\n### {}\n\n{}", table.scenario, table.setting);
  // The median note appears only for more than one run.
  out += runs > 1 ? fmt::format("; median of {} runs", runs) : std::string();
  out += ".\n\n";
  // Columns are the union of figure names over all rows, in order of first appearance. A row
  // without a figure gets an empty cell.
  std::vector<std::string> columns;
  for (const Row& row : table.rows) {
    for (const Figure& figure : row.figures) {
      if (std::find(columns.begin(), columns.end(), figure.name) == columns.end()) columns.push_back(figure.name);
    }
  }
  out += "| " + table.row_header + " |";
  for (const std::string& column : columns) out.append(" ").append(column).append(" |");
  out += "\n|---|";
  for (std::size_t i = 0; i < columns.size(); ++i) out += "---|";
  out += "\n";
  for (const Row& row : table.rows) {
    out.append("| ").append(row.server).append(" |");
    for (const std::string& column : columns) {
      const auto found = std::find_if(row.figures.begin(), row.figures.end(),
                                      [&](const Figure& figure) { return figure.name == column; });
      if (found != row.figures.end()) out.append(" ").append(format_value(*found));
      out.append(" |");
    }
    out += "\n";
  }
  out += "\n";
  for (const Goal& goal : table.goals) {
    const Row* row = table.find_row(goal.row);
    const std::optional<double> value = row != nullptr ? row->get(goal.figure) : std::nullopt;
    if (!value) {
      out += fmt::format("- target: {}: not measured\n", goal.text);
      continue;
    }
    // An at_least goal is met at or above the threshold; any other goal is met only when strictly
    // below it. A value prints with three significant figures.
    const bool met = goal.at_least ? *value >= goal.threshold : *value < goal.threshold;
    out += fmt::format("- target: {}: {:.3g}, {}\n", goal.text, *value, met ? "met" : "MISSED");
  }
  for (const std::string& note : table.notes) out.append("- ").append(note).append("\n");
  out += "- load average at the start of each run:";
  // The loads are joined with "; " after a single leading space.
  for (std::size_t i = 0; i < table.loads.size(); ++i) out.append(i == 0 ? " " : "; ").append(table.loads[i]);
  out += "\n";
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace orvel::load
