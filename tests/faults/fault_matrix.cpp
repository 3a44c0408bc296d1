/*
 * Keeps each fault case's result twice: in a vector for this process and as a four-line .cell file
 * in a results folder. read_cells loads those files back from the folder, so a later process can
 * rebuild the matrix. format_matrix lays the planned cases and the got results out as a
 * fixed-width text table.
 */
#include "tests/faults/fault_matrix.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Grows with each record_cell call in this process and is never cleared.
std::vector<TMatrixCell> cells_here;

constexpr size_t CELL_WIDTH = 7;

// A column is as wide as a cell, or its name and a blank when that is wider.
size_t column_width(const std::string& column) {
    // "pod" gets 7; "thermdiag" gets 9 + 1 = 10.
    return std::max(CELL_WIDTH, column.size() + 1);
}

std::string padded(const std::string& text, size_t width) {
    // Text that fills or overflows the width still gets one blank, so neighbouring cells never
    // touch.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

}  // namespace

void record_cell(const fs::path& folder, const std::string& case_name, const TMatrixCell& cell) {
    cells_here.push_back(cell);
    fs::create_directories(folder);
    // One field per line, in the order read_cells reads them. A later case with the same name
    // overwrites the file.
    std::ofstream(folder / (case_name + ".cell")) << cell.command << '\n'
                                                  << cell.fault << '\n'
                                                  << cell.interface << '\n'
                                                  << cell.got << '\n';
}

const std::vector<TMatrixCell>& recorded_cells() {
    return cells_here;
}

std::vector<TMatrixCell> read_cells(const fs::path& folder) {
    std::vector<TMatrixCell> cells;
    // If the folder is missing or unreadable, the iterator ends at once and the result is empty.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().extension() != ".cell") {
            continue;
        }
        std::ifstream in(entry.path());
        TMatrixCell cell;
        // Files with fewer than four lines are skipped.
        if (std::getline(in, cell.command) && std::getline(in, cell.fault) &&
            std::getline(in, cell.interface) && std::getline(in, cell.got)) {
            cells.push_back(cell);
        }
    }
    return cells;
}

std::string format_matrix(const std::vector<TMatrixCell>& planned,
                          const std::vector<TMatrixCell>& cells,
                          const std::vector<std::string>& columns) {
    using TRow = std::pair<std::string, std::string>;
    std::vector<TRow> rows;
    std::map<std::pair<TRow, std::string>, std::string> got;
    for (const TMatrixCell& cell : planned) {
        const TRow row{cell.command, cell.fault};
        // Rows keep the order planned first names them, and repeats are dropped.
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) {
            rows.push_back(row);
        }
        // Recorded cells below overwrite these "?" marks.
        got[{row, cell.interface}] = "?";
    }
    for (const TMatrixCell& cell : cells) {
        got[{{cell.command, cell.fault}, cell.interface}] = cell.got;
    }
    size_t label_width = 0;
    for (const auto& [command, fault] : rows) {
        // The label is "command x fault" plus one blank: "EM x stuck bit" gives 2 + 3 + 9 + 1 =
        // 15.
        label_width = std::max(label_width, command.size() + 3 + fault.size() + 1);
    }
    std::ostringstream text;
    text << padded("command x fault", label_width);
    for (const std::string& column : columns) {
        text << padded(column, column_width(column));
    }
    text << '\n';
    for (const TRow& row : rows) {
        text << padded(row.first + " x " + row.second, label_width);
        for (const std::string& column : columns) {
            const auto cell = got.find({row, column});
            text << padded(cell == got.end() ? "-" : cell->second, column_width(column));
        }
        text << '\n';
    }
    return text.str();
}
