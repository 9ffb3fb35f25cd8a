// The staging folder's room: what a file arriving holds counts against the next one.
#include "webui/StagingFolder.h"

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "platform/tests/TestSupport.h"

namespace TarvexWebUi {
namespace {

TEST(StagingFolderTest, AFileArrivingHoldsItsRoomUntilItEnds) {
  Platform::Testing::CTempFolder folder(OLESTR("tvx-room-"));
  ASSERT_FALSE(folder.Path().empty());
  const std::int64_t llFree = Platform::FreeSpaceOf(folder.Path());
  ASSERT_GT(llFree, 1 << 20);
  // More than half the room: one such file fits, two at once do not, whatever else the volume
  // sees meanwhile.
  const std::int64_t llBytes = llFree / 10 * 6;
  CStagingFolder staging(folder.PathOf(OLESTR("staging/10001")), llFree * 2);
  EXPECT_EQ(staging.Check(llBytes).nStatus, 0) << staging.Check(llBytes).strReason;
  SStagingRefusal refusal;
  std::unique_ptr<CStagedFile> pFirst = staging.Begin("first.mp4", llBytes, refusal);
  ASSERT_TRUE(pFirst) << refusal.strReason;
  EXPECT_EQ(staging.Check(llBytes).nStatus, 507);
  EXPECT_FALSE(staging.Begin("second.mp4", llBytes, refusal));
  EXPECT_EQ(refusal.nStatus, 507);
  // Dropped unfinished: its room is free again and its temporary file gone.
  pFirst.reset();
  EXPECT_EQ(staging.Check(llBytes).nStatus, 0);
  EXPECT_TRUE(Platform::ListDirectory(staging.Folder()).empty());
}

TEST(StagingFolderTest, AFileIsKeptOnlyWholeAndNeverLonger) {
  Platform::Testing::CTempFolder folder(OLESTR("tvx-whole-"));
  ASSERT_FALSE(folder.Path().empty());
  CStagingFolder staging(folder.PathOf(OLESTR("staging")), 100);
  const struct {
    const char* name;
    std::int64_t bytes;
    int status;
  } kChecks[] = {{"empty", 0, 400}, {"at the limit", 100, 0}, {"above it", 101, 413}};
  for (const auto& c : kChecks) EXPECT_EQ(staging.Check(c.bytes).nStatus, c.status) << c.name;

  SStagingRefusal refusal;
  std::unique_ptr<CStagedFile> pFile = staging.Begin("clip.mp4", 10, refusal);
  ASSERT_TRUE(pFile) << refusal.strReason;
  ASSERT_TRUE(pFile->Write("01234"));
  EXPECT_FALSE(pFile->Finish(refusal)) << "half of it";
  EXPECT_EQ(refusal.nStatus, 400);
  EXPECT_FALSE(pFile->Write("0123456")) << "past the announced length";
  ASSERT_TRUE(pFile->Write("56789"));
  const std::optional<Platform::WString> strPath = pFile->Finish(refusal);
  ASSERT_TRUE(strPath) << refusal.strReason;
  EXPECT_EQ(Platform::FileSize(*strPath), 10);
  EXPECT_EQ(Platform::ListDirectory(staging.Folder()).size(), 1u);
}

}  // namespace
}  // namespace TarvexWebUi
