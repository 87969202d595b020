/*
 * Exercises a sparse symmetric positive definite solver through its two entry points, solver_init
 * and solver_run, plus the banner query. Test matrices are either dense symmetric arrays packed by
 * from_dense or the sample system read from disk. Both are handed to the solver as one-based
 * upper-triangle rows, and results are checked against multiply and relative_residual. The
 * SolverTest fixture keeps one handle, one control array and the scalar arguments across calls,
 * because the solver remembers which stages have run on a handle. Phases therefore have to follow
 * the order each test sets up, and TearDown releases the handle after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "sample_system.h"
#include "sparse_solver.h"

namespace zx_test {
namespace {

using namespace sparse_solver;

// A matrix as the solver takes it: one-based upper triangle by rows.
struct Matrix {
  // Number of equations; ia needs n + 1 row pointers.
  std::int32_t n;
  // Values in row order, one per entry of ja.
  std::vector<double> a;
  // One-based row starts: row i occupies positions ia[i] - 1 to ia[i + 1] - 2 of a and ja, so the
  // last entry is the number of stored values plus one.
  std::vector<std::int32_t> ia;
  std::vector<std::int32_t> ja;
};

// Builds the one-based upper-triangle rows of a dense symmetric matrix, keeping
// the diagonal always and the nonzero entries above it.
Matrix from_dense(std::int32_t n, const std::vector<double>& dense) {
  // ia starts with 1 so each row's end pointer can be pushed as the row is finished. For the 2x2
  // {4, 2; 2, -1} this yields a = {4, 2, -1}, ja = {1, 2, 2} and ia = {1, 3, 4}.
  Matrix m{n, {}, {1}, {}};
  for (int i = 0; i < n; ++i) {
    for (int j = i; j < n; ++j) {
      if (i == j || dense[i * n + j] != 0) {
        m.a.push_back(dense[i * n + j]);
        m.ja.push_back(j + 1);
      }
    }
    m.ia.push_back(static_cast<std::int32_t>(m.a.size()) + 1);
  }
  return m;
}

// (n + 1) I + ones, with the diagonal entry of `equation` (one-based) lowered
// far enough to give one negative eigenvalue.
std::vector<double> dense_pulled_down(int n, int equation) {
  std::vector<double> dense(n * n, 1.0);
  for (int i = 0; i < n; ++i) dense[i * n + i] += n + 1.0;
  // For n = 60 the diagonal entry goes from 1 + 61 = 62 to 62 - 600 = -538.
  dense[(equation - 1) * n + equation - 1] -= 10.0 * n;
  return dense;
}

// -div grad + I on a side x side grid (5-point stencil): symmetric positive definite.
Matrix grid_matrix(int side) {
  const int n = side * side;
  std::vector<double> dense(n * n, 0.0);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const int k = r * side + c;
      dense[k * n + k] = 5.0;
      // Each coupling is written on both sides of the diagonal, so from_dense sees the upper half.
      if (c + 1 < side) dense[k * n + k + 1] = dense[(k + 1) * n + k] = -1.0;
      if (r + 1 < side) dense[k * n + k + side] = dense[(k + side) * n + k] = -1.0;
    }
  }
  return from_dense(n, dense);
}

// y = A x for the symmetric matrix stored as its upper triangle.
std::vector<double> multiply(const Matrix& m, const std::vector<double>& x) {
  std::vector<double> y(m.n, 0.0);
  for (int row = 0; row < m.n; ++row) {
    // Converts the one-based ia and ja to zero-based positions and columns.
    for (int pos = m.ia[row] - 1; pos < m.ia[row + 1] - 1; ++pos) {
      const int column = m.ja[pos] - 1;
      y[row] += m.a[pos] * x[column];
      // Only the upper triangle is stored, so each off-diagonal entry also contributes its mirror
      // term; the diagonal is added once.
      if (column != row) y[column] += m.a[pos] * x[row];
    }
  }
  return y;
}

// Max-norm residual |b - Ax| divided by the max-norm of b, so the bound does not depend on the
// size of b.
double relative_residual(const Matrix& m, const std::vector<double>& x, const std::vector<double>& b) {
  const std::vector<double> ax = multiply(m, x);
  double residual = 0, scale = 0;
  for (int k = 0; k < m.n; ++k) {
    residual = std::max(residual, std::abs(b[k] - ax[k]));
    scale = std::max(scale, std::abs(b[k]));
  }
  return residual / scale;
}

// One solver instance with the test routine's fixed controls.
class SolverTest : public ::testing::Test {
 protected:
  void SetUp() override { solver_init(&handle, &mtype, iparm); }
  void TearDown() override { release(); }

  // Calls solver_run with the fixture's fixed arguments and the given phase, returning the
  // solver's error code.
  std::int32_t run(std::int32_t phase, const Matrix& m, const std::vector<double>& b, std::vector<double>& x,
                   std::int32_t nrhs = 1) {
    // Preset to a value the tests never expect, so an error code the solver leaves unwritten shows
    // up as a mismatch.
    std::int32_t error = 12345;
    std::int32_t n = m.n;
    solver_run(&handle, &max_factors, &factor_number, &mtype, &phase, &n, m.a, m.ia, m.ja, perm, &nrhs, iparm,
               &message_level, b, x, &error);
    return error;
  }
  // Phase -1 with no sizes or arrays, the release form the tests also use for double and
  // post-failure releases.
  std::int32_t release() {
    std::int32_t phase = -1, error = 12345;
    solver_run(&handle, &max_factors, &factor_number, &mtype, &phase, nullptr, {}, {}, {}, perm, nullptr,
               iparm, &message_level, {}, {}, &error);
    return error;
  }
  // One-based access, matching the iparm(k) numbering used in the messages.
  std::int32_t& control(int position) { return iparm[position - 1]; }

  Handle handle{};
  std::int32_t iparm[kControlCount] = {};
  // One stored factor, factor number 1 and matrix type 2 are the only combination the solver
  // carries out; other values are refused in AnswersRequestsItDoesNotCarryOut.
  std::int32_t max_factors = 1, factor_number = 1, mtype = 2, message_level = 0;
  // 400 entries, more than the 144 equations of the 12-by-12 grid.
  std::vector<std::int32_t> perm = std::vector<std::int32_t>(400, 0);
};

TEST_F(SolverTest, InitialisationSetsTheDefaultsAndZeroesTheHandle) {
  // Fills the handle with a nonzero byte pattern and iparm with 77, so both zeroing and
  // default-setting have to be done by solver_init.
  std::memset(&handle, 0xA5, sizeof handle);
  std::fill(std::begin(iparm), std::end(iparm), 77);
  solver_init(&handle, &mtype, iparm);
  for (void* word : handle.words) EXPECT_EQ(word, nullptr);
  std::int32_t expected[kControlCount] = {};
  expected[0] = 1;
  expected[1] = 2;
  // Every other position is expected to be zero, overwriting the 77s.
  expected[17] = expected[18] = -1;
  EXPECT_TRUE(std::equal(std::begin(iparm), std::end(iparm), std::begin(expected)));
}

// Both orderings, and the parallel variant that maps onto the same library call.
class OrderingTest : public SolverTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(OrderingTest, SolvesAnSpdSystemToMachinePrecision) {
  const Matrix m = grid_matrix(12);
  std::vector<double> exact(m.n);
  for (int k = 0; k < m.n; ++k) exact[k] = std::sin(0.1 * k) + 2.0;
  const std::vector<double> b = multiply(m, exact);
  std::vector<double> x(m.n, 0.0);
  // Each parameter value is tried as the ordering on the same grid system.
  control(kControlOrdering) = GetParam();
  control(kControlCheckMatrix) = 1;
  // Preset to 99 so that a zero afterwards proves the solver wrote these outputs.
  control(kControlNegativeCount) = control(kControlFailedPivot) = 99;

  ASSERT_EQ(run(13, m, b, x), kErrorNone);
  EXPECT_LT(relative_residual(m, x, b), 1e-15);
  for (int k = 0; k < m.n; ++k) EXPECT_NEAR(x[k], exact[k], 1e-13);
  EXPECT_EQ(control(kControlNegativeCount), 0);
  EXPECT_EQ(control(kControlFailedPivot), 0);
  EXPECT_GE(control(kControlRefinements), 0);
  EXPECT_LE(control(kControlRefinements), kMaxRefinementSteps);
}

// Runs the ordering test once for each of the ordering values 0, 2 and 3.
INSTANTIATE_TEST_SUITE_P(Orderings, OrderingTest, ::testing::Values(0, 2, 3));

TEST_F(SolverTest, OrderingsAreTheOnesAskedForAndReturnedOnRequest) {
  // On a grid, minimum degree and nested dissection give different permutations.
  const Matrix m = grid_matrix(12);
  // Left empty: analysis alone does not read b or x.
  std::vector<double> b, x;
  std::vector<std::vector<std::int32_t>> orders;
  for (std::int32_t ordering : {0, 2}) {
    control(kControlOrdering) = ordering;
    control(kControlPermutation) = 2;
    // Clears perm so the permutation from the previous ordering cannot be mistaken for this one.
    std::fill(perm.begin(), perm.end(), 0);
    ASSERT_EQ(run(11, m, b, x), kErrorNone);
    std::vector<std::int32_t> order(perm.begin(), perm.begin() + m.n);
    std::vector<std::int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::int32_t> identity(m.n);
    std::iota(identity.begin(), identity.end(), 1);
    // Sorting must give exactly 1..n: every equation appears once and nothing outside the range
    // does.
    EXPECT_EQ(sorted, identity) << "not a permutation of 1..n";
    orders.push_back(order);
  }
  EXPECT_NE(orders[0], orders[1]);
}

TEST_F(SolverTest, SolvesTheSampleSystem) {
  SampleSystem sample;
  ASSERT_TRUE(read_sample_system(ZX_SAMPLE_DIR "/PardisoData.TXT", sample));
  EXPECT_EQ(sample.ia.front(), 1);
  // A last row pointer of 218 means 217 stored values, one-based.
  EXPECT_EQ(sample.ia.back(), 218);
  const Matrix m{sample.n, sample.a, sample.ia, sample.ja};
  std::vector<double> x(zx::kEquations, 0.0);
  control(kControlCheckMatrix) = 1;
  ASSERT_EQ(run(13, m, sample.b, x), kErrorNone);
  EXPECT_LT(relative_residual(m, x, sample.b), 1e-14);
  EXPECT_EQ(control(kControlNegativeCount), 0);
  EXPECT_EQ(control(kControlFailedPivot), 0);
}

TEST_F(SolverTest, ReportsAMatrixThatIsNotPositiveDefinite) {
  struct Case {
    const char* name;
    std::int32_t n;
    std::vector<double> dense;
    std::int32_t negative_eigenvalues;            // -1: the LDL' factorization breaks down
    std::vector<std::int32_t> failing_equations;  // any of these is right
  };
  // For "coupling too strong" the first pivot is 4, and the second is -1 - 2 * 2 / 4 = -2, so the
  // failure is at equation 2 with one negative eigenvalue.
  const Case cases[] = {
      {"one negative value", 1, {-5}, 1, {1}},
      {"negative diagonal entry", 3, {1, 0, 0, 0, -1, 0, 0, 0, 2}, 1, {2}},
      {"all diagonal entries negative", 3, {-1, 0, 0, 0, -2, 0, 0, 0, -3}, 3, {1, 2, 3}},
      {"coupling too strong", 2, {4, 2, 2, -1}, 1, {2}},
      {"indefinite tridiagonal", 3, {1, 2, 0, 2, 1, 2, 0, 2, 1}, 1, {1, 2, 3}},
      {"two negative eigenvalues", 4, {2, 3, 0, 0, 3, 2, 0, 0, 0, 0, 2, 3, 0, 0, 3, 2}, 2, {1, 2, 3, 4}},
      {"zero diagonal entry", 3, {2, 0, 0, 0, 0, 0, 0, 0, 3}, -1, {2}},
      // Dense enough for the supernodal factorization; a rank-one negative update of
      // an SPD matrix fails exactly at its equation, whatever the ordering.
      {"dense, one equation pulled down", 60, dense_pulled_down(60, 17), 1, {17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::int32_t ordering : {0, 2}) {
      SCOPED_TRACE(ordering);
      // Re-initialised for every case and ordering, so no stage state or control values carry over
      // from the previous run.
      solver_init(&handle, &mtype, iparm);
      control(kControlOrdering) = ordering;
      control(kControlCheckMatrix) = 1;
      const Matrix m = from_dense(c.n, c.dense);
      const std::vector<double> b(c.n, 1.0);
      std::vector<double> x(c.n, 0.0);
      EXPECT_EQ(run(13, m, b, x), kErrorNotPositiveDefinite);
      EXPECT_EQ(control(kControlNegativeCount), c.negative_eigenvalues);
      EXPECT_NE(
          std::find(c.failing_equations.begin(), c.failing_equations.end(), control(kControlFailedPivot)),
          c.failing_equations.end())
          << "iparm(30) = " << control(kControlFailedPivot);
      // The right-hand side is all ones, so a zero x shows the solver wrote nothing after the
      // failure.
      EXPECT_EQ(x, std::vector<double>(c.n, 0.0)) << "no solution from a failed factorization";
      // A failed factorization leaves nothing to solve with, so a solve-only phase must be refused
      // as out of order.
      EXPECT_EQ(run(33, m, b, x), kErrorPhaseOrder);
      EXPECT_EQ(release(), kErrorNone);
    }
  }
}

TEST_F(SolverTest, NonFiniteValuesNeverPass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    Matrix m = grid_matrix(3);
    std::vector<double> b(m.n, 1.0), x(m.n, 0.0);
    // In grid_matrix(3) row 1 stores 5, -1, -1 at positions 0 to 2, and row 2's diagonal 5 is at
    // position 3, so position 4 is the -1 coupling equations 2 and 3.
    m.a[4] = bad;
    EXPECT_EQ(run(13, m, b, x), kErrorNonFinite);
    // Puts the original value back, so only the right-hand side is bad in the second call.
    m.a[4] = -1.0;
    b[2] = bad;
    EXPECT_EQ(run(13, m, b, x), kErrorNonFinite);
    // Neither rejected call may have written a solution.
    EXPECT_EQ(x, std::vector<double>(m.n, 0.0));
  }
}

// The matrix checker's rules, and what an unchecked structure still has to meet
// for the arrays to be read safely.
TEST_F(SolverTest, ChecksTheStructure) {
  // The base case is the tridiagonal [2 -1 0; -1 2 -1; 0 -1 2], with x = (1, 1, 1)
  // for b = (1, 0, 1).
  struct Case {
    const char* name;
    std::vector<std::int32_t> ia;
    std::vector<std::int32_t> ja;
    // Keeping a and ja the same length lets a sanitizer or valgrind catch any read past the stored
    // entries.
    std::vector<double> a;   // exactly as long as ja, so that an overread shows
    std::int32_t checked;    // iparm(27) = 1
    std::int32_t unchecked;  // iparm(27) = 0
  };
  // The upper triangle of the base matrix: rows (2, -1), (2, -1) and (2).
  const std::vector<double> base{2, -1, 2, -1, 2};
  // In "ia(1) is 2" every array has a leading unused slot, so reading from ia(1) still sees the
  // valid matrix; only the checker refuses it. "Diagonal missing" and "empty row" leave equation 2
  // without a diagonal, which unchecked reads as a zero pivot.
  const Case cases[] = {
      {"valid", {1, 3, 5, 6}, {1, 2, 2, 3, 3}, base, kErrorNone, kErrorNone},
      {"ia(1) is 0", {0, 3, 5, 6}, {1, 2, 2, 3, 3}, base, kErrorStructure, kErrorStructure},
      {"ia(1) is 2", {2, 4, 6, 7}, {9, 1, 2, 2, 3, 3}, {0, 2, -1, 2, -1, 2}, kErrorStructure, kErrorNone},
      {"ia decreases", {1, 5, 3, 6}, {1, 2, 2, 3, 3}, base, kErrorStructure, kErrorStructure},
      {"ia points past the arrays", {1, 3, 5, 7}, {1, 2, 2, 3, 3}, base, kErrorStructure, kErrorStructure},
      {"ia far beyond the arrays",
       {1, 3, 5, 1000000},
       {1, 2, 2, 3, 3},
       base,
       kErrorStructure,
       kErrorStructure},
      {"column 0", {1, 3, 5, 6}, {1, 0, 2, 3, 3}, base, kErrorStructure, kErrorStructure},
      {"column past n", {1, 3, 5, 6}, {1, 4, 2, 3, 3}, base, kErrorStructure, kErrorStructure},
      {"column repeated", {1, 3, 5, 6}, {1, 1, 2, 3, 3}, base, kErrorStructure, kErrorStructure},
      {"columns out of order", {1, 3, 5, 6}, {2, 1, 2, 3, 3}, {-1, 2, 2, -1, 2}, kErrorStructure, kErrorNone},
      {"entry below the diagonal",
       {1, 3, 6, 7},
       {1, 2, 1, 2, 3, 3},
       {2, -1, -1, 2, -1, 2},
       kErrorStructure,
       kErrorNone},
      {"diagonal missing",
       {1, 3, 4, 5},
       {1, 2, 3, 3},
       {2, -1, -1, 2},
       kErrorStructure,
       kErrorNotPositiveDefinite},
      {"empty row", {1, 3, 3, 4}, {1, 2, 3}, {2, -1, 2}, kErrorStructure, kErrorNotPositiveDefinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table itself before the solver sees it.
    ASSERT_EQ(c.a.size(), c.ja.size());
    const Matrix m{3, c.a, c.ia, c.ja};
    const std::vector<double> b{1, 0, 1};
    for (std::int32_t check : {1, 0}) {
      // Fresh defaults and stage state for each checking mode.
      solver_init(&handle, &mtype, iparm);
      control(kControlCheckMatrix) = check;
      std::vector<double> x(3, 0.0);
      const std::int32_t error = run(13, m, b, x);
      EXPECT_EQ(error, check ? c.checked : c.unchecked) << "iparm(27) = " << check;
      if (error == kErrorNone) {
        // For b = (1, 0, 1) the exact solution is (1, 1, 1).
        for (double value : x) EXPECT_NEAR(value, 1.0, 1e-14);
      }
      release();
    }
  }
}

TEST_F(SolverTest, IaFarBeyondTheSampleNeverReadsOutsideTheArrays) {
  SampleSystem sample;
  ASSERT_TRUE(read_sample_system(ZX_SAMPLE_DIR "/PardisoData.TXT", sample));
  for (std::int32_t bad : {219, 100000, std::numeric_limits<std::int32_t>::max()}) {
    for (std::int32_t check : {1, 0}) {
      Matrix m{zx::kEquations, sample.a, sample.ia, sample.ja};
      // Uses the one-based last pointer, the entry after the first kEquations row starts; values
      // from one past the end (219) up to the largest int32 must all be refused.
      m.ia[zx::kEquations] = bad;
      std::vector<double> x(zx::kEquations, 0.0);
      solver_init(&handle, &mtype, iparm);
      control(kControlCheckMatrix) = check;
      EXPECT_EQ(run(13, m, sample.b, x), kErrorStructure) << bad;
      // Restores the true end and corrupts ia(31), a row start in the middle, instead.
      m.ia[zx::kEquations] = 218;
      m.ia[30] = bad;
      EXPECT_EQ(run(13, m, sample.b, x), kErrorStructure) << bad;
      release();
    }
  }
}

// The last row pointer has to stay within the values as well as the columns: rows
// that reach past a short `a` would be read past its end.
TEST_F(SolverTest, ValuesShorterThanTheRowsClaimAreRefused) {
  SampleSystem sample;
  ASSERT_TRUE(read_sample_system(ZX_SAMPLE_DIR "/PardisoData.TXT", sample));
  // Drops the last value so a is one shorter than ja.
  const std::vector<double> short_sample_values(sample.a.begin(), sample.a.end() - 1);
  const Matrix cases[] = {
      {3, {2, -1, 2, -1}, {1, 3, 5, 6}, {1, 2, 2, 3, 3}},
      {zx::kEquations, short_sample_values, sample.ia, sample.ja},
  };
  for (const Matrix& m : cases) {
    SCOPED_TRACE(m.n);
    // Both cases have exactly one value fewer than the columns, so only the length of a is wrong.
    ASSERT_EQ(m.a.size() + 1, m.ja.size());
    const std::vector<double> b(m.n, 1.0);
    for (std::int32_t check : {kCheckMatrixOn, kCheckMatrixOff}) {
      solver_init(&handle, &mtype, iparm);
      control(kControlCheckMatrix) = check;
      std::vector<double> x(m.n, 0.0);
      EXPECT_EQ(run(13, m, b, x), kErrorStructure) << "iparm(27) = " << check;
      // A refused structure must leave x untouched.
      EXPECT_EQ(x, std::vector<double>(m.n, 0.0));
      release();
    }
  }
}

TEST_F(SolverTest, ArgumentChecksAnswerMinusOne) {
  struct Case {
    const char* name;
    std::int32_t phase, max_factors, factor_number, mtype, n;
  };
  const Case cases[] = {
      {"phase 14", 14, 1, 1, 2, 3},
      {"phase 1", 1, 1, 1, 2, 3},
      {"phase 330", 330, 1, 1, 2, 3},
      {"phase 334", 334, 1, 1, 2, 3},
      {"phase -2", -2, 1, 1, 2, 3},
      {"no stored factor", 13, 0, 1, 2, 3},
      {"factor number 0", 13, 1, 0, 2, 3},
      {"factor number above maximum", 13, 2, 3, 2, 3},
      {"matrix type 0", 13, 1, 1, 0, 3},
      {"matrix type 5", 13, 1, 1, 5, 3},
      {"matrix type -1", 13, 1, 1, -1, 3},
      {"matrix type 12", 13, 1, 1, 12, 3},
      {"no equations", 13, 1, 1, 2, 0},
      {"negative equations", 11, 1, 1, 2, -4},
      {"bad values on solve", 33, 0, 5, 7, 0},
  };
  const Matrix m = grid_matrix(2);
  const std::vector<double> b(m.n, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x(m.n, 0.0);
    std::int32_t error = 0, nrhs = 1;
    // Calls solver_run directly so each case can pass its own phase, counts and type.
    solver_run(&handle, &c.max_factors, &c.factor_number, &c.mtype, &c.phase, &c.n, m.a, m.ia, m.ja, perm,
               &nrhs, iparm, &message_level, b, x, &error);
    EXPECT_EQ(error, kErrorArguments);
    // The first handle word stays null when an argument check fails before any allocation.
    EXPECT_EQ(handle.words[0], nullptr) << "nothing allocated";
  }
  // Release phases check nothing else.
  for (std::int32_t phase : {0, -1}) {
    // The error is preset to 5 and every other argument is bad, so only the release path can
    // produce the expected success.
    std::int32_t error = 5, zero = 0, bad_type = 99;
    solver_run(&handle, &zero, &zero, &bad_type, &phase, &zero, {}, {}, {}, {}, &zero, iparm, &message_level,
               {}, {}, &error);
    EXPECT_EQ(error, kErrorNone);
  }
}

TEST_F(SolverTest, AnswersRequestsItDoesNotCarryOut) {
  const Matrix m = grid_matrix(2);
  const std::vector<double> b(m.n, 1.0);
  struct Case {
    const char* name;
    int position;  // control to change, 0 for none
    std::int32_t value;
    std::int32_t mtype, factor_number, nrhs;
  };
  const Case cases[] = {
      {"unsymmetric matrix type", 0, 0, 11, 1, 1},
      {"indefinite matrix type", 0, 0, -2, 1, 1},
      {"second factor", 0, 0, 2, 2, 1},
      {"no right-hand side", 0, 0, 2, 1, 0},
      {"ordering 1", kControlOrdering, 1, 2, 1, 1},
      {"user permutation", kControlPermutation, 1, 2, 1, 1},
      {"single precision", kControlPrecision, 1, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    solver_init(&handle, &mtype, iparm);
    if (c.position != 0) control(c.position) = c.value;
    std::vector<double> x(m.n, 0.0);
    // Two factors allowed, so factor number 2 passes the range check (unlike "factor number above
    // maximum") and is refused only because it is not carried out.
    std::int32_t error = 0, phase = 13, n = m.n, factors = 2;
    solver_run(&handle, &factors, &c.factor_number, &c.mtype, &phase, &n, m.a, m.ia, m.ja, perm, &c.nrhs,
               iparm, &message_level, b, x, &error);
    EXPECT_EQ(error, kErrorUnsupported);
  }
}

TEST_F(SolverTest, ArraysShorterThanTheRequestAreRefused) {
  const Matrix m = grid_matrix(3);
  const std::vector<double> b(m.n, 1.0);
  std::vector<double> x(m.n, 0.0);
  std::vector<double> short_b(m.n - 1, 1.0), short_x(m.n - 1, 0.0);
  // One row pointer short of the n + 1 the system needs.
  const Matrix short_ia{m.n, m.a, std::vector<std::int32_t>(m.ia.begin(), m.ia.end() - 1), m.ja};
  EXPECT_EQ(run(13, m, short_b, x), kErrorArgumentExtent);
  EXPECT_EQ(run(13, m, b, short_x), kErrorArgumentExtent);
  EXPECT_EQ(run(13, short_ia, b, x), kErrorArgumentExtent);
  // With nrhs = 2, b and x need 2n values but hold only n.
  EXPECT_EQ(run(13, m, b, x, 2), kErrorArgumentExtent) << "two right-hand sides need 2n values";
  std::int32_t phase = 13, error = 0;
  // A null equation count cannot be read.
  solver_run(&handle, &max_factors, &factor_number, &mtype, &phase, nullptr, m.a, m.ia, m.ja, perm, nullptr,
             iparm, &message_level, b, x, &error);
  EXPECT_EQ(error, kErrorArgumentExtent);
  // A null handle is refused the same way.
  solver_run(nullptr, &max_factors, &factor_number, &mtype, &phase, &m.n, m.a, m.ia, m.ja, perm, nullptr,
             iparm, &message_level, b, x, &error);
  EXPECT_EQ(error, kErrorArgumentExtent);
}

TEST_F(SolverTest, StagesRunSeparatelyAndInOrder) {
  const Matrix m = grid_matrix(5);
  std::vector<double> exact(m.n);
  for (int k = 0; k < m.n; ++k) exact[k] = 1.0 + k;
  const std::vector<double> b = multiply(m, exact);
  std::vector<double> x(m.n, 0.0);

  // The handle has no analysis yet, so factorization and solve are out of order.
  EXPECT_EQ(run(22, m, b, x), kErrorPhaseOrder) << "factorization before analysis";
  EXPECT_EQ(run(33, m, b, x), kErrorPhaseOrder) << "solve before analysis";
  ASSERT_EQ(run(11, m, b, x), kErrorNone);
  EXPECT_EQ(run(33, m, b, x), kErrorPhaseOrder) << "solve before factorization";
  Matrix other_pattern = grid_matrix(5);
  // In grid_matrix(5) row 1 stores columns 1, 2 and 6; changing column 2 to 3 keeps the entry
  // count but changes the pattern.
  other_pattern.ja[1] = 3;
  EXPECT_EQ(run(22, other_pattern, b, x), kErrorPhaseOrder) << "pattern changed after analysis";
  // The rejected call left the analysis in place, so factorization of the original pattern still
  // succeeds.
  ASSERT_EQ(run(22, m, b, x), kErrorNone);
  ASSERT_EQ(run(33, m, b, x), kErrorNone);
  for (int k = 0; k < m.n; ++k) EXPECT_NEAR(x[k], exact[k], 1e-12);

  // New values on the analysed pattern: factorization and solve again.
  Matrix scaled = m;
  // Doubling A with the same b halves the solution.
  for (double& value : scaled.a) value *= 2.0;
  ASSERT_EQ(run(23, scaled, b, x), kErrorNone);
  for (int k = 0; k < m.n; ++k) EXPECT_NEAR(x[k], exact[k] / 2.0, 1e-12);

  // Forward, diagonal and backward parts in turn give the solution too.
  std::vector<double> forward(m.n), diagonal(m.n), backward(m.n);
  // Each stage takes the previous one's output as its right-hand side; the three together equal
  // the solve phase.
  ASSERT_EQ(run(331, scaled, b, forward), kErrorNone);
  ASSERT_EQ(run(332, scaled, forward, diagonal), kErrorNone);
  ASSERT_EQ(run(333, scaled, diagonal, backward), kErrorNone);
  for (int k = 0; k < m.n; ++k) EXPECT_NEAR(backward[k], exact[k] / 2.0, 1e-12);
}

TEST_F(SolverTest, SolvesSeveralRightHandSides) {
  const Matrix m = grid_matrix(4);
  std::vector<double> exact(2 * m.n);
  for (int k = 0; k < 2 * m.n; ++k) exact[k] = std::cos(0.3 * k);
  std::vector<double> b(2 * m.n);
  for (int column = 0; column < 2; ++column) {
    // Right-hand sides are stored one after another, n values each, and each block of b is A times
    // the matching block of exact.
    const std::vector<double> part(exact.begin() + column * m.n, exact.begin() + (column + 1) * m.n);
    const std::vector<double> product = multiply(m, part);
    std::copy(product.begin(), product.end(), b.begin() + column * m.n);
  }
  std::vector<double> x(2 * m.n, 0.0);
  ASSERT_EQ(run(13, m, b, x, 2), kErrorNone);
  for (int k = 0; k < 2 * m.n; ++k) EXPECT_NEAR(x[k], exact[k], 1e-13);
}

TEST_F(SolverTest, FillsInTheDefaultsWhenAskedTo) {
  const Matrix m = grid_matrix(3);
  const std::vector<double> b(m.n, 1.0);
  std::vector<double> x(m.n, 0.0);
  // A zero in the defaults-set position makes the solver use its own defaults instead of the rest
  // of iparm.
  std::fill(std::begin(iparm), std::end(iparm), 0);
  control(kControlOrdering) = 7;  // would be refused if the defaults were not used
  ASSERT_EQ(run(13, m, b, x), kErrorNone);
  EXPECT_EQ(control(kControlDefaultsSet), 0);
  // The default ordering is written back into iparm.
  EXPECT_EQ(control(kControlOrdering), 2);
}

TEST_F(SolverTest, RefinementLowersTheResidualOfTheUnrefinedSolve) {
  // A nearly singular tridiagonal (condition number near 1e11): the forward,
  // diagonal and backward phases give the unrefined solution to compare with.
  const int n = 12;
  std::vector<double> dense(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    // The small diagonal excess above 2 keeps the matrix positive definite but close to singular.
    dense[i * n + i] = 2.0 + 1e-9;
    if (i + 1 < n) dense[i * n + i + 1] = dense[(i + 1) * n + i] = -1.0;
  }
  const Matrix m = from_dense(n, dense);
  const std::vector<double> b(n, 1.0);
  std::vector<double> refined(n), forward(n), diagonal(n), unrefined(n);
  ASSERT_EQ(run(13, m, b, refined), kErrorNone);
  // Reuses the factorization from phase 13 without refinement.
  ASSERT_EQ(run(331, m, b, forward), kErrorNone);
  ASSERT_EQ(run(332, m, forward, diagonal), kErrorNone);
  ASSERT_EQ(run(333, m, diagonal, unrefined), kErrorNone);
  // The refined solve must have taken at least one refinement step.
  EXPECT_GE(control(kControlRefinements), 1);
  EXPECT_LE(control(kControlRefinements), kMaxRefinementSteps);
  EXPECT_LT(relative_residual(m, refined, b), relative_residual(m, unrefined, b));
}

TEST_F(SolverTest, HandlesKeepTheirOwnState) {
  const Matrix first = grid_matrix(3);
  Matrix second = grid_matrix(3);
  // Four times the first matrix, so its solution is a quarter of the reference.
  for (double& value : second.a) value *= 4.0;
  const std::vector<double> b(first.n, 1.0);
  std::vector<double> x_first(first.n), x_second(first.n), x_reference(first.n);
  ASSERT_EQ(run(13, first, b, x_reference), kErrorNone);

  Handle other{};
  // Left uninitialised on purpose; solver_init fills it.
  std::int32_t other_iparm[kControlCount];
  solver_init(&other, &mtype, other_iparm);
  // Phase 12 stops after factorization, leaving the second handle ready for a solve.
  std::int32_t phase = 12, n = first.n, nrhs = 1, error = 0;
  solver_run(&other, &max_factors, &factor_number, &mtype, &phase, &n, second.a, second.ia, second.ja, perm,
             &nrhs, other_iparm, &message_level, b, x_second, &error);
  ASSERT_EQ(error, kErrorNone);
  // The first handle's factor must be unaffected by the second handle's work, down to the last bit
  // (EXPECT_DOUBLE_EQ).
  ASSERT_EQ(run(33, first, b, x_first), kErrorNone);
  phase = 33;
  solver_run(&other, &max_factors, &factor_number, &mtype, &phase, &n, second.a, second.ia, second.ja, perm,
             &nrhs, other_iparm, &message_level, b, x_second, &error);
  ASSERT_EQ(error, kErrorNone);
  for (int k = 0; k < first.n; ++k) {
    EXPECT_DOUBLE_EQ(x_first[k], x_reference[k]);
    EXPECT_NEAR(x_second[k], x_reference[k] / 4.0, 1e-15);
  }
  // Releases the second handle, which TearDown does not know about.
  phase = -1;
  solver_run(&other, &max_factors, &factor_number, &mtype, &phase, &n, {}, {}, {}, perm, &nrhs, other_iparm,
             &message_level, {}, {}, &error);
}

TEST_F(SolverTest, ReleaseFreesEverythingAndZeroesTheHandle) {
  // Leaks show under the sanitizer build's leak checker and valgrind.
  const Matrix m = grid_matrix(6);
  const std::vector<double> b(m.n, 1.0);
  std::vector<double> x(m.n, 0.0);
  ASSERT_EQ(run(13, m, b, x), kErrorNone);
  // A successful run allocates, so the first word is set before release.
  EXPECT_NE(handle.words[0], nullptr);
  EXPECT_EQ(release(), kErrorNone);
  for (void* word : handle.words) EXPECT_EQ(word, nullptr);
  EXPECT_EQ(release(), kErrorNone) << "releasing twice is harmless";
  // After a failed factorization, and after a release with phase 0.
  Matrix indefinite = m;
  // Negative first diagonal entry, so the factorization fails at equation 1.
  indefinite.a[0] = -5.0;
  EXPECT_EQ(run(13, indefinite, b, x), kErrorNotPositiveDefinite);
  std::int32_t phase = 0, error = 9;
  // Phase 0 also releases, even after a failed factorization.
  solver_run(&handle, &max_factors, &factor_number, &mtype, &phase, nullptr, {}, {}, {}, perm, nullptr, iparm,
             &message_level, {}, {}, &error);
  EXPECT_EQ(error, kErrorNone);
  EXPECT_EQ(handle.words[0], nullptr);
}

TEST_F(SolverTest, StaysSilentAtMessageLevelZero) {
  const Matrix good = grid_matrix(3);
  Matrix indefinite = good;
  indefinite.a[0] = -1.0;
  Matrix broken = good;
  // Column 99 is past n = 9, so the structure is invalid.
  broken.ja[0] = 99;
  const std::vector<double> b(good.n, 1.0);
  std::vector<double> x(good.n, 0.0);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Success, failed factorization and bad structure, each of which must print nothing at level 0.
  run(13, good, b, x);
  run(13, indefinite, b, x);
  run(13, broken, b, x);
  release();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // At level 1 the solver reports each phase's result on standard output.
  message_level = 1;
  ::testing::internal::CaptureStdout();
  run(13, good, b, x);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("phase 13: error 0"), std::string::npos);
}

TEST(BannerTest, IsPaddedOrCutToTheLengthAsked) {
  char full[300];
  // Zeroing the buffer makes byte 256 a check that nothing is written past the requested length.
  std::memset(full, 0, sizeof full);
  query_banner(full, 256);
  const std::string text(full, 256);
  // Length of the banner with its trailing padding spaces removed.
  const std::size_t length = text.find_last_not_of(' ') + 1;
  EXPECT_EQ(text.rfind("Zentrolix sparse solver, CHOLMOD ", 0), 0u) << text;
  EXPECT_NE(text.find(" with METIS "), std::string::npos);
  EXPECT_LE(length, 128u);
  EXPECT_EQ(full[256], '\0') << "nothing written past the length";

  // With asked = 1 only the first character is copied, no padding follows and the rest stays '#';
  // at 256 the banner plus space padding fills the whole request.
  for (std::int32_t asked : {0, 1, 128, 256}) {
    SCOPED_TRACE(asked);
    std::string buffer(300, '#');
    query_banner(buffer.data(), asked);
    // The banner is cut to the requested length or padded with spaces up to it; no terminator is
    // written.
    const std::size_t kept = std::min<std::size_t>(length, asked);
    EXPECT_EQ(buffer.substr(0, kept), text.substr(0, kept));
    EXPECT_EQ(buffer.substr(kept, asked - kept), std::string(asked - kept, ' '));
    EXPECT_EQ(buffer.substr(asked), std::string(300 - asked, '#'));
  }
  std::string untouched(4, '#');
  // A negative length writes nothing.
  query_banner(untouched.data(), -3);
  EXPECT_EQ(untouched, "####");
}

}  // namespace
}  // namespace zx_test
