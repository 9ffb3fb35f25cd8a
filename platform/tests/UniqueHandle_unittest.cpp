/*
 * Tests the owning handle wrapper with a fake close function that appends each handle to a global
 * vector. Comparing that vector shows which handles were closed, in what order and how often. The
 * vector is shared by the tests, so the fixture empties it before each one.
 */
#include "platform/UniqueHandle.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// Handles are ints with -1 for none, as file descriptors are: 0 is a handle like any other.
std::vector<int> g_vecClosed;
void RecordClose(int h) { g_vecClosed.push_back(h); }
using CUniqueFake = Platform::CUniqueAny<int, &RecordClose, -1>;

class UniqueHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { g_vecClosed.clear(); }
};

TEST_F(UniqueHandleTest, EachHandleIsClosedOnceByItsLastOwner) {
  {
    CUniqueFake empty;
    EXPECT_FALSE(empty);
    CUniqueFake zero(0);
    EXPECT_TRUE(zero) << "only kNull holds nothing";
    CUniqueFake moved(std::move(zero));
    EXPECT_FALSE(zero);  // NOLINT(bugprone-use-after-move): a moved-from owner holds nothing
    EXPECT_EQ(moved.get(), 0);
    EXPECT_TRUE(g_vecClosed.empty()) << "moving closes nothing";
  }
  EXPECT_EQ(g_vecClosed, std::vector<int>{0}) << "the empty owners closed nothing";
}

TEST_F(UniqueHandleTest, ResetAssignAndPutCloseWhatWasHeld) {
  CUniqueFake owner(1);
  owner.reset(2);
  EXPECT_EQ(g_vecClosed, std::vector<int>{1});
  CUniqueFake other(3);
  // Assignment closes the 2 held so far and takes over 3, leaving nothing in the source.
  owner = std::move(other);
  EXPECT_EQ(g_vecClosed, (std::vector<int>{1, 2}));
  *owner.put() = 4;
  // put closes the held 3 before handing out the address, so the 4 written through it overwrites
  // no open handle.
  EXPECT_EQ(g_vecClosed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(owner.get(), 4);
  owner.reset();
  owner.reset();
  EXPECT_EQ(g_vecClosed, (std::vector<int>{1, 2, 3, 4})) << "closed once";
}

TEST_F(UniqueHandleTest, ReleasedHandleIsNotClosed) {
  int hOut = -1;
  {
    CUniqueFake owner(5);
    // release hands the duty to close to the caller, so leaving the scope records nothing.
    hOut = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(hOut, 5);
  EXPECT_TRUE(g_vecClosed.empty());
}

}  // namespace
