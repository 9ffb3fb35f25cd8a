// One service per service folder: who holds it, what a guest reads of the holder, a killed
// holder's file, and the album a guest has the holder's service make.
#include "tools/tarvex-upload/ServiceFolder.h"

#include "platform/PrivateFile.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "tools/tests/ToolTestSupport.h"

namespace ToolTest {
namespace {

using TarvexTool::CServiceFolder;

class ServiceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }
  Platform::WString AddressPath() const { return m_folder.PathOf(W(CServiceFolder::kAddressName)); }

  CTempFolder m_folder{OLESTR("tarvex-folder-")};
};

TEST_F(ServiceFolderTest, GuestReadsTheHoldersAddressesUntilTheHolderGoes) {
  const std::map<std::string, std::string> urls = {{"A", "http://127.0.0.1:1/a"},
                                                   {"B", "http://127.0.0.1:1/b?x=%d"}};
  {
    CServiceFolder holder;
    ASSERT_EQ(holder.Claim(m_folder.Path()), CServiceFolder::EClaim::kHolder);
    ASSERT_TRUE(holder.Publish(urls, 4001, 4002));
    CServiceFolder guest;
    ASSERT_EQ(guest.Claim(m_folder.Path()), CServiceFolder::EClaim::kGuest);
    EXPECT_EQ(guest.HolderProcess(), Platform::CurrentProcessId());
    EXPECT_EQ(guest.Urls(), urls);
    EXPECT_EQ(guest.HttpPort(), 4001);
    EXPECT_EQ(guest.BlockPort(), 4002);
  }
  EXPECT_FALSE(Platform::FileExists(AddressPath()));
  CServiceFolder next;
  EXPECT_EQ(next.Claim(m_folder.Path()), CServiceFolder::EClaim::kHolder);
  EXPECT_EQ(next.HolderProcess(), 0u);
}

// A killed holder's address file names its process and stands behind no lock: the next run
// holds the folder, and its own addresses replace the stale ones.
TEST_F(ServiceFolderTest, KilledHoldersAddressesAreNeverUsed) {
  const std::string strStale =
      "{\"pid\":" + std::to_string(Platform::CurrentProcessId()) +
      ",\"http_port\":9,\"block_port\":9,\"urls\":{\"A\":\"http://127.0.0.1:9/\"}}";
  ASSERT_TRUE(Platform::WritePrivateFile(AddressPath(), strStale));
  CServiceFolder holder;
  ASSERT_EQ(holder.Claim(m_folder.Path()), CServiceFolder::EClaim::kHolder);
  ASSERT_TRUE(holder.Publish({{"A", "http://127.0.0.1:7/"}}, 7, 8));
  CServiceFolder guest;
  ASSERT_EQ(guest.Claim(m_folder.Path()), CServiceFolder::EClaim::kGuest);
  EXPECT_EQ(guest.HttpPort(), 7);
}

TEST(InUseMessageTest, NamesTheFolderAndTheProcess) {
  EXPECT_EQ(TarvexTool::InUseMessage("/srv/tv", 4242),
            "/srv/tv is in use by another tarvex-upload (process 4242)");
}

// A guest has the holder's running service make the album: once per title, in the catalog the
// holder serves; a service that is not there is a reason, within the time given.
TEST_F(ServiceFolderTest, GuestMakesAlbumsInTheHoldersService) {
  Platform::CSocketsScope sockets;
  TarvexService::CLocalService::SOptions options;
  options.strDataDir = m_folder.PathOf(OLESTR("data"));
  ASSERT_TRUE(Platform::CreateDirectories(options.strDataDir));
  options.uUin = kUin;
  options.strLoginKey = kLoginKey;
  TarvexService::CLocalService service(std::move(options));
  ASSERT_TRUE(service.Start());
  CServiceFolder holder;
  ASSERT_EQ(holder.Claim(m_folder.Path()), CServiceFolder::EClaim::kHolder);
  ASSERT_TRUE(holder.Publish(service.ClientUrls(), service.HttpPort(), service.BlockPort()));
  CServiceFolder guest;
  ASSERT_EQ(guest.Claim(m_folder.Path()), CServiceFolder::EClaim::kGuest);

  std::string strWhy;
  const auto made = TarvexTool::EnsureAlbumAt(guest, kUin, kLoginKey, "Trip & co", 10000, strWhy);
  ASSERT_TRUE(made.has_value()) << strWhy;
  EXPECT_TRUE(made->bCreated);
  const auto album = service.AlbumInfo(made->strCid);
  ASSERT_TRUE(album.has_value());
  EXPECT_EQ(album->strTitle, "Trip & co");
  const auto again = TarvexTool::EnsureAlbumAt(guest, kUin, kLoginKey, "Trip & co", 10000, strWhy);
  ASSERT_TRUE(again.has_value()) << strWhy;
  EXPECT_EQ(again->strCid, made->strCid);
  EXPECT_FALSE(again->bCreated);
  EXPECT_EQ(service.Albums(std::to_string(kUin)).size(), 1u);

  // A wrong login key is the service's refusal; a stopped service, no reply.
  EXPECT_FALSE(TarvexTool::EnsureAlbumAt(guest, kUin, "other-key", "Snow", 10000, strWhy));
  EXPECT_NE(strWhy.find("refused"), std::string::npos) << strWhy;
  service.Stop();
  EXPECT_FALSE(TarvexTool::EnsureAlbumAt(guest, kUin, kLoginKey, "Snow", 2000, strWhy));
  EXPECT_EQ(strWhy, "the folder's service took no request");
}

}  // namespace
}  // namespace ToolTest
