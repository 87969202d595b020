/*
 * Checks the caller's one-based upper-triangle row arrays and converts them for CHOLMOD.
 * check_structure has to pass first, because values_finite and build_lower index ia, ja and a
 * without bounds checks of their own. build_lower yields the zero-based lower triangle by columns
 * that the library factorizes. copy_pattern keeps only its index arrays, so that same_pattern can
 * later compare a new matrix's structure with the analysed one.
 */
#include "matrix_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "sparse_solver.h"

namespace sparse_solver::detail {

std::int32_t check_structure(const MatrixInput& m, bool full_check, bool& sorted) {
  const std::int64_t n = m.n;
  // ia(n+1) is read below, so ia needs n+1 entries; for example, n = 3 needs 4.
  if (m.ia.size() < static_cast<std::size_t>(n) + 1) return kErrorArgumentExtent;
  const std::int64_t first = m.ia[0];
  // A zero offset would give position -1. The lenient check lets the stored rows start later in a
  // and ja than the first entry.
  if (first < 1 || (full_check && first != 1)) return kErrorStructure;
  for (std::int64_t row = 0; row < n; ++row) {
    if (m.ia[row + 1] < m.ia[row]) return kErrorStructure;
  }
  // With ia = {1, 3, 4, 5}, stored_end is 4, so a and ja each need at least 4 entries. Because the
  // offsets never decrease, every row then lies inside that range.
  const std::int64_t stored_end = std::int64_t{m.ia[n]} - 1;  // zero-based, one past last
  if (stored_end > static_cast<std::int64_t>(m.ja.size()) ||
      stored_end > static_cast<std::int64_t>(m.a.size())) {
    return kErrorStructure;
  }

  // Finds repeated columns: the last row that named each column.
  std::unique_ptr<std::int64_t[]> last_row_of_column(new (std::nothrow) std::int64_t[n]);
  // The allocation does not throw, so running out of memory comes back as an error code.
  if (last_row_of_column == nullptr) return kErrorOutOfMemory;
  // -1 never equals a row index, so the first sighting of any column passes the repeat test.
  std::fill_n(last_row_of_column.get(), n, -1);
  sorted = true;
  for (std::int64_t row = 0; row < n; ++row) {
    const std::int64_t begin = std::int64_t{m.ia[row]} - 1;
    const std::int64_t end = std::int64_t{m.ia[row + 1]} - 1;
    std::int64_t previous = 0;
    for (std::int64_t pos = begin; pos < end; ++pos) {
      const std::int64_t column = m.ja[pos];
      if (column < 1 || column > n) return kErrorStructure;
      // The entry holds the current row only if this column already appeared in this row. The same
      // column in different rows is allowed.
      if (last_row_of_column[column - 1] == row) return kErrorStructure;
      last_row_of_column[column - 1] = row;
      // previous starts at 0, so the first column of a row, which is at least 1, always counts as
      // increasing.
      if (column <= previous) {
        if (full_check) return kErrorStructure;
        sorted = false;
      }
      // Row is zero-based and its diagonal column is row + 1, so a smaller column lies below the
      // diagonal.
      if (full_check && column < row + 1) return kErrorStructure;
      previous = column;
    }
    // Once columns increase and none lies below the diagonal, the diagonal must come first. An
    // empty row fails.
    if (full_check && (begin == end || m.ja[begin] != row + 1)) return kErrorStructure;
  }
  return kErrorNone;
}

bool values_finite(const MatrixInput& m) {
  // Only positions ia(1)-1 through ia(n+1)-2 are read, which check_structure bounded by the size
  // of a.
  for (std::int64_t pos = std::int64_t{m.ia[0]} - 1; pos < std::int64_t{m.ia[m.n]} - 1; ++pos) {
    if (!std::isfinite(m.a[pos])) return false;
  }
  return true;
}

// The one-based upper triangle by rows is, zero-based, the lower triangle by
// columns. Entries below the diagonal (left by an unchecked structure) are dropped.
cholmod_sparse* build_lower(const MatrixInput& m, bool sorted, cholmod_common* common) {
  // Counting first lets the allocation be exact. A zero-based column below the row can exist only
  // when the full check was off.
  std::size_t kept = 0;
  for (std::int32_t row = 0; row < m.n; ++row) {
    for (std::int64_t pos = std::int64_t{m.ia[row]} - 1; pos < std::int64_t{m.ia[row + 1]} - 1; ++pos) {
      if (m.ja[pos] - 1 >= row) ++kept;
    }
  }
  cholmod_sparse* lower =
      cholmod_allocate_sparse(m.n, m.n, kept, sorted, /*packed=*/true, /*stype=*/-1, CHOLMOD_REAL, common);
  // The caller turns the library's status into an error code.
  if (lower == nullptr) return nullptr;
  auto* starts = static_cast<int*>(lower->p);
  auto* rows = static_cast<int*>(lower->i);
  auto* values = static_cast<double*>(lower->x);
  std::size_t k = 0;
  for (std::int32_t column = 0; column < m.n; ++column) {
    // Row i becomes column i, and ja becomes the row index. For example, one-based row 1 with
    // columns 1 and 3 becomes column 0 with rows 0 and 2.
    starts[column] = static_cast<int>(k);
    for (std::int64_t pos = std::int64_t{m.ia[column]} - 1; pos < std::int64_t{m.ia[column + 1]} - 1; ++pos) {
      if (m.ja[pos] - 1 < column) continue;
      rows[k] = m.ja[pos] - 1;
      values[k] = m.a[pos];
      ++k;
    }
  }
  starts[m.n] = static_cast<int>(k);
  return lower;
}

cholmod_sparse* copy_pattern(const cholmod_sparse* lower, cholmod_common* common) {
  const auto* starts = static_cast<const int*>(lower->p);
  // The matrix is packed, so the last column start is the stored count.
  const std::size_t stored = static_cast<std::size_t>(starts[lower->ncol]);
  cholmod_sparse* pattern = cholmod_allocate_sparse(lower->nrow, lower->ncol, stored, lower->sorted,
                                                    /*packed=*/true, lower->stype, CHOLMOD_PATTERN, common);
  if (pattern == nullptr) return nullptr;
  std::memcpy(pattern->p, lower->p, (lower->ncol + 1) * sizeof(int));
  std::memcpy(pattern->i, lower->i, stored * sizeof(int));
  return pattern;
}

bool same_pattern(const cholmod_sparse* pattern, const cholmod_sparse* lower) {
  // A missing pattern, meaning no kept analysis, counts as a mismatch.
  if (pattern == nullptr || pattern->ncol != lower->ncol) return false;
  const auto* starts = static_cast<const int*>(lower->p);
  const auto* rows = static_cast<const int*>(lower->i);
  const auto* kept_starts = static_cast<const int*>(pattern->p);
  const std::size_t columns = lower->ncol;
  // Equal starts imply equal stored counts, so comparing rows up to starts[columns] stays inside
  // pattern->i.
  return std::equal(starts, starts + columns + 1, kept_starts) &&
         std::equal(rows, rows + starts[columns], static_cast<const int*>(pattern->i));
}

}  // namespace sparse_solver::detail
