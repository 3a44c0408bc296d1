// The fault matrix as printed at the end of a run: rows command x fault, columns the interfaces,
// each cell the exit code (or status) the case got, "-" where the combination is not in the
// table, "hang" for a run killed at its bound and "?" for a case of the table not run.
//
// Each case's result is kept in memory and written to a file of its own in the results folder,
// so the matrix can be printed by the process that ran the cases (several cases in one process)
// or afterwards from the folder (ctest runs each case in a process of its own).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// One cell: row and column names and what the case got.
struct TMatrixCell {
    std::string command;
    std::string fault;
    std::string interface;
    std::string got;
};

// Records a case's result in memory and in `folder`.
void record_cell(const std::filesystem::path& folder, const std::string& case_name,
                 const TMatrixCell& cell);
// The cells recorded in this process.
const std::vector<TMatrixCell>& recorded_cells();
// The cells recorded in `folder` by any process.
std::vector<TMatrixCell> read_cells(const std::filesystem::path& folder);

// The matrix of `planned` rows and columns (every case of the table, got left empty) filled with
// `cells`.
std::string format_matrix(const std::vector<TMatrixCell>& planned,
                          const std::vector<TMatrixCell>& cells,
                          const std::vector<std::string>& columns);
