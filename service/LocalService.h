// The local upload service: the upload-info, verification and video web interfaces and the
// block upload server, on loopback, with switchable faults for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ComTypes.h"

namespace TarvexService {

// Codes the service puts into "em" of a refused upload-info or verification reply.
enum EInfoError : int {
  kInfoErrNoLogin = 2001,      // no cookie, no "skey"/"uin" in it, or not the service's account
  kInfoErrBadToken = 2002,     // "g_tk" of the address is not the login key's request token
  kInfoErrBadField = 2003,     // a form field or address value is missing or invalid
  kInfoErrVidMismatch = 2004,  // "vid" names another video than the file's
  kInfoErrRefused = 2005,      // default "em" of the refusal fault
  kInfoErrStorage = 2006,      // the upload could not be recorded in the data folder
  kInfoErrTooMany = 2007,      // the account holds SAccountLimits::nMaxUploads uploads already
  kInfoErrNoRoom = 2008,       // the account's unfinished uploads would pass maxReservedBytes
  kInfoErrVerifyCode = 2906,   // a verification code is demanded and was not sent or differs
};

// Codes the service puts into "em" (or "errCode") of a refused video request; login, token and
// field refusals use the codes above.
enum EVideoError : int {
  kVideoErrForeign = 2101,   // an id names no video of the account
  kVideoErrTooMany = 2102,   // more ids than the request kind takes
  kVideoErrState = 2103,     // the video's state does not allow it (see the request kind)
  kVideoErrNoAlbum = 2104,   // the account has no such album
  kVideoErrRefused = 2105,   // default "em" of the refusal fault
  kVideoErrCullLimit = -10,  // recommending would pass the account's limit
  kVideoErrCulledYet = -11,  // some of the videos are recommended already ("culled" names them)
};

// Review statuses of a video as the status and list replies carry them.
enum EVideoStatus : int {
  kVideoReviewing = 1,      // complete, under review
  kVideoPublished = 2,      // also a held video once released
  kVideoFailed = 3,         // the service could not process the video
  kVideoHeld = 5,           // passed review, waits for the account's manual release
  kVideoRejected = 6,       // with an "uncensored" code
  kVideoRestricted = 7,     // published, not shown to everyone
  kVideoTransferring = 91,  // the upload is not complete yet
};

// What a review ends with. The review starts when the upload completes and ends
// SOptions::llReviewAfterMs later; 91 and 1 come only from the clock, the others only from a
// verdict.
struct SReviewVerdict {
  int nStatus = kVideoPublished;  // 2, 3, 5, 6 or 7
  int nUncensored = 0;            // with 6: the rejection code
};

// One video of an account as the service holds it.
struct SVideoInfo {
  std::string strVid, strUin, strName, strTitle, strTags;
  int nStatus = kVideoTransferring;
  int nUncensored = 0;
  std::int64_t llCreatedMs = 0;
  std::int64_t llCompletedMs = -1;  // -1: not complete
  std::int64_t llViews = 0, llComments = 0;
  int nTargetId = 0;
  bool bRecommended = false;
};

// One album of an account: its videos in the account's chosen order.
struct SAlbumInfo {
  std::string strCid, strUin, strTitle;
  std::int64_t llCreatedMs = 0;
  std::int64_t llPlays = 0;  // views of its videos together
  std::vector<std::string> vecVids;
};

// What an account may hold in albums; a request beyond it is refused with kVideoErrTooMany.
constexpr std::size_t kMaxAlbums = 500;
constexpr std::size_t kMaxAlbumVideos = 500;

// The video request kinds, one per configuration key of the client's host configuration.
enum EWebKind : int {
  kWebVideoList,     // "CGI_UPLOADVIDEOSINFO_REQUEST"
  kWebStatus,        // "URL_UPLOAD_REQUEST_STATUS"
  kWebDelete,        // "CGI_UPLOAD_DELETE_VIDEO"
  kWebAlbums,        // "CGI_UPLOAD_REQUEST_ALBUMS" (album chooser and album list)
  kWebMoveToAlbums,  // "CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS"
  kWebRelease,       // "CGI_UPLOAD_MANUAL_RELEASE"
  kWebCommentCount,  // "CGI_UPLOAD_COMMENT_COUNT"
  kWebAlbumVideos,   // "CGI_REQUEST_ALBUM_VIDEOS"
  kWebRecommend,     // "CGI_USER_CULL_VIDEOS"
  kWebDeleteAlbum,   // "CGI_DELETE_UPLOAD_ALBUM"
  kWebAlbumOrder,    // "CGI_CUSTOMISE_ALBUM_VIDEO_ORDER"
  kWebRefresh,       // "CGI_REFRESH_UPLOAD_VIDEO"
  // Not a client's request: how a second tool run on a service folder makes an album in the
  // service that runs there. The account's album of the form's "title", made when it has none.
  kWebEnsureAlbum,  // "CGI_ENSURE_UPLOAD_ALBUM"
  kWebKindCount
};

// How a faulty video reply goes wrong.
enum class EWebFailure {
  None,        // a sound reply, only late (with nDelayMs)
  Close,       // the connection closes without a reply
  MadeClose,   // the request is carried out, then the connection closes without a reply
  Status,      // a non-200 status with a text body
  Refuse,      // "s" = "f" with nEm ("errCode" for comment counts)
  Malformed,   // the JSON text is cut in half inside its framing
  TextBefore,  // text before the reply's first "{" and before "frameElement.callback("
  NoClose,     // the last two bytes left off (the closing ");" of a callback reply)
  ShortPage,   // a sound list reply with the last entry of its page left out
  NoTotal,     // a sound list reply without its "total"
};

struct SWebFault {
  int nTimes = 0;  // as the other faults: 0 off, SFaults::kAlways
  int nAfter = 0;  // requests of the kind answered soundly before the fault fires
  EWebFailure eFailure = EWebFailure::Refuse;
  int nDelayMs = 0;  // the reply waits this long first (Stop cuts it short)
  int nStatus = 503;
  int nEm = kVideoErrRefused;
};

// One video request as received and answered. The login key is never kept.
struct SWebRequestRecord {
  EWebKind eKind = kWebKindCount;
  std::string strMethod, strPath;
  std::vector<std::pair<std::string, std::string>> vecQuery;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> vecForm;   // decoded body fields, in order
  bool bHasCookie = false;
  std::string strUin;
  bool bGzip = false;   // the reply went out gzip-encoded
  int nHttpStatus = 0;  // 0: closed without a reply
  int nEm = 0;          // of the reply (0: done)
};

// Result codes of refused block requests (word 1 of the reply header, sent with a non-200 status).
enum EBlockResult : std::uint32_t {
  kBlockErrFraming = 30001,     // not "POST /bzt_handler", or the HTTP framing is broken
  kBlockErrMagic = 30002,       // transfer header magic is not 0xABCD9876
  kBlockErrCommand = 30003,     // command is not 1007
  kBlockErrLength = 30004,      // Content-Length, header length, key or digest length disagree
  kBlockErrCheckKey = 30005,    // check key names no upload
  kBlockErrSha1 = 30006,        // SHA-1 is not the one the upload info declared
  kBlockErrFileSize = 30007,    // file size is not the one the upload info declared
  kBlockErrOffset = 30008,      // block reaches past the end of the file
  kBlockErrDataLength = 30009,  // data length is 0 or above kMaxBlockData
  kBlockErrStorage = 30010,     // the block could not be stored
  kBlockErrDigest = 30011,      // the assembled file's MD5 or SHA-1 is not the declared one
  kBlockErrInjected = 30099,    // default result code of the error-status fault
};

// The largest block data a request may carry (the engine sends at most 512 KiB).
constexpr std::uint32_t kMaxBlockData = 0x80000;

// What one account may hold in the data folder; an upload-info request beyond it is refused.
struct SAccountLimits {
  std::size_t nMaxNameBytes = 1024;  // "orifname", in UTF-8
  int nMaxUploads = 10000;           // uploads recorded, finished or not
  // Declared sizes of the uploads not yet finished, together.
  std::uint64_t ullMaxReservedBytes = std::uint64_t{256} << 30;
};

// Where a fault applies, as a bit set.
enum EFaultTarget : unsigned {
  kTargetUploadInfo = 1,
  kTargetVerify = 2,
  kTargetBlock = 4,
};

// Fault switches. Each fault fires |nTimes| times (0: off, kAlways: at every chance) and counts
// each firing in SFaultCounts, so a test can assert that it met the fault.
struct SFaults {
  static constexpr int kAlways = -1;

  // Closes a block connection at its |nAfterBlocks|-th block request: with |bWithoutReply| the
  // request is dropped unread into the store and unanswered, else it is answered first.
  struct SClose {
    int nTimes = 0;
    int nAfterBlocks = 1;
    bool bWithoutReply = true;
  } close;
  // Sends a block reply in |nPieces| separate sends, |nPauseMs| apart.
  struct SSplit {
    int nTimes = 0;
    int nPieces = 3;
    int nPauseMs = 20;
  } split;
  // Holds a reply of the |uTargets| back for |nMs| before sending it (Stop cuts the wait short).
  struct SDelay {
    int nTimes = 0;
    unsigned uTargets = kTargetBlock;
    int nMs = 200;
  } delay;
  // Names a next offset |llBytes| off the true one (negative: back, positive: ahead), kept within
  // the file. Only a reply of an upload that is not yet complete is shifted; the block is stored.
  struct SOffset {
    int nTimes = 0;
    std::int64_t llBytes = -static_cast<std::int64_t>(kMaxBlockData);
  } offset;
  // Answers a block request with |nStatus| and |uResultCode| without storing it.
  struct SStatus {
    int nTimes = 0;
    int nStatus = 503;
    std::uint32_t uResultCode = kBlockErrInjected;
  } status;
  // Refuses upload info with "s" = "f" and this "em" and "msg".
  struct SRefuse {
    int nTimes = 0;
    int nEm = kInfoErrRefused;
    std::string strMsg = "upload refused";
  } refuse;
  // Names |strText| as the vid of an accepted upload-info reply; the upload keeps its own vid.
  struct SVid {
    int nTimes = 0;
    std::string strText;
  } vid;
  // Replies to the |uTargets| with a body that the client cannot read (a cut-off JSON text or
  // block reply header).
  struct SMalformed {
    int nTimes = 0;
    unsigned uTargets = kTargetBlock;
  } malformed;
  // Names these next offsets in turn instead of the true one; the block is stored and the reply
  // never says done. One offset over and over keeps the upload where it is, two take turns, one
  // past the file's end names what no block can reach.
  struct SNamed {
    int nTimes = 0;
    std::vector<std::uint64_t> vecOffsets;
  } named;
  // Answers a block request with status 200 and a reply header whose length word is 0 (neither
  // next offset nor done flag), without storing it.
  struct SNoFields {
    int nTimes = 0;
  } noFields;
  // Sends a block reply without Content-Length and keeps the connection open.
  struct SNoLength {
    int nTimes = 0;
  } noLength;
  // Says done in the reply to a block of an upload that is not yet complete, with the true next
  // offset short of the file's size; the block is stored, and the connection closes after the
  // reply (blocks sent behind it are not taken). Applied after the offset faults.
  struct SDoneEarly {
    int nTimes = 0;
  } doneEarly;
  // One switch per video request kind.
  SWebFault web[kWebKindCount];
};

// How often each fault fired; verification counts come from the verification-code switch.
struct SFaultCounts {
  int nClosedConnections = 0;
  int nSplitReplies = 0;
  int nDelayedReplies = 0;
  int nShiftedOffsets = 0;
  int nErrorStatuses = 0;
  int nRefusedUploadInfos = 0;
  int nMalformedReplies = 0;
  int nReplacedVids = 0;
  int nVerifyDemanded = 0;  // verification replies with "is_verification" 1
  int nVerifyRejected = 0;  // upload-info replies refused with 2906

  int nNamedOffsets = 0;
  int nFieldlessReplies = 0;
  // Block replies sent without Content-Length.
  int nUnframedReplies = 0;
  // Replies that said done short of the file's end.
  int nEarlyDoneReplies = 0;
  // Video requests answered, and faults fired, by kind.
  int nWebRequests[kWebKindCount] = {};
  int nWebFaults[kWebKindCount] = {};
};

// One upload-info or verification request as received. The login key is never kept.
struct SInfoRequestRecord {
  std::string strPath;                                        // "/upload/info" or "/upload/verify"
  std::vector<std::pair<std::string, std::string>> vecQuery;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> vecForm;   // decoded body fields, in order
  bool bHasCookie = false;  // a Cookie header with both "skey" and "uin"
  std::string strUin;       // the cookie's "uin"
  int nEm = 0;              // "em" of the reply (0: accepted)
};

// One block request as received, with what the service answered.
struct SBlockRecord {
  std::uint32_t uMagic = 0, uCommand = 0, uSenderTag = 0, uHeaderLength = 0;
  std::uint16_t wCheckKeyLength = 0, wSha1Length = 0;
  std::uint64_t ullFileSize = 0, ullOffset = 0;
  std::uint32_t uDataLength = 0;
  int nHttpStatus = 0;              // 0: the connection was closed without a reply
  std::uint32_t uResult = 0;        // result code of the reply (0 with status 200)
  std::uint64_t ullNextOffset = 0;  // as named in the reply
  bool bDone = false;
  std::string strVid;  // the upload the check key names; empty when it names none
};

// What the service holds of one upload.
struct SVerdict {
  bool bKnown = false;     // the vid names an upload of this service
  bool bComplete = false;  // every byte of the file has arrived
  bool bMd5Match = false;  // the assembled file's digests equal the declared ones (once complete)
  bool bSha1Match = false;
  std::uint64_t ullSize = 0;      // declared file size
  std::uint64_t ullReceived = 0;  // bytes held
};

class CLocalService {
 public:
  struct SOptions {
    Platform::WString strDataDir;  // required; partial uploads live here across instances
    std::uint16_t nHttpPort = 0;   // 0: an ephemeral port
    std::uint16_t nBlockPort = 0;  // 0: an ephemeral port
    // The IPv4 address both servers listen on and the client is pointed at. Anything but
    // 127.0.0.1 is for benchmarks over an emulated link only: nothing here is fit for a
    // network that others reach.
    std::string strAddress = "127.0.0.1";
    // The account: cookies must carry this "uin" (0: any) and this "skey" (empty: any key whose
    // request token matches "g_tk").
    std::uint32_t uUin = 0;
    std::string strLoginKey;
    // Demands a verification code: the verification reply says "is_verification" 1 and upload
    // info needs "verification_code" equal to |strVerifyCode| and a non-empty "verification_key".
    bool bDemandVerifyCode = false;
    std::string strVerifyCode;
    SAccountLimits limits;
    SFaults faults;
    // Blocks a client may keep in flight, declared as "window" in upload info; 0 declares
    // nothing (the client then waits for each block's reply).
    int nWindow = 8;
    // For benchmarks only: stores blocks without digesting them, so an assembled file counts as
    // complete unchecked (its verdict never says the digests match) and the last block is
    // answered without reading the file back. Never for real use.
    bool bBenchNoDigest = false;
    // From an upload's completion to the end of its review.
    std::int64_t llReviewAfterMs = 10000;
    // A completed upload without a title is titled by its file name, less the extension.
    bool bAutoTitle = false;
    // Recommended videos an account may hold.
    int nMaxRecommended = 5;
    // Milliseconds since 1970 for upload times and the review clock; empty: the wall clock.
    // Called on service threads.
    std::function<std::int64_t()> fnNowMs;
    // Receives one line per request handled (never the login key); called on service threads,
    // several at once.
    std::function<void(const std::string&)> fnLog;
  };

  explicit CLocalService(SOptions options);
  // Stops the service.
  ~CLocalService();
  CLocalService(const CLocalService&) = delete;
  CLocalService& operator=(const CLocalService&) = delete;

  // Loads the uploads kept in the data folder and listens on 127.0.0.1; once per object. False
  // when the folder cannot be made or a port cannot be bound (nothing runs then).
  bool Start();
  // Closes every socket and joins every thread; a delayed reply is cut short. Safe to repeat;
  // call it from one thread at a time.
  void Stop();

  // The bound ports; 0 before Start.
  std::uint16_t HttpPort() const;
  std::uint16_t BlockPort() const;

  // The client's addresses of every web interface, by their url names in the host
  // configuration (printf templates, values in the order the client fills them).
  // Valid once Start succeeded.
  std::map<std::string, std::string> ClientUrls() const;
  // Writes the client's host configuration (ClientUrls, the account's "uin", and the login key
  // only when |includeLoginKey|) as a file only its owner may read.
  bool WriteClientConfig(Platform::WStringView path, bool includeLoginKey) const;

  // Replaces the fault switches; the counts go on.
  void SetFaults(const SFaults& faults);
  // The window later upload-info replies declare (as SOptions::nWindow).
  void SetWindow(int nWindow);
  // Block requests that had begun to arrive before the reply to the one before them went out.
  int BlockRequestsAhead() const;
  void SetDemandVerifyCode(bool demand, std::string code);
  SFaultCounts GetFaultCounts() const;
  void ResetFaultCounts();

  // The latest requests, oldest first (at most kRecentRecords of each kind).
  static constexpr std::size_t kRecentRecords = 64;
  std::vector<SInfoRequestRecord> RecentUploadInfoRequests() const;
  std::vector<SInfoRequestRecord> RecentVerifyRequests() const;
  std::vector<SBlockRecord> RecentBlockHeaders() const;

  SVerdict UploadVerdict(const std::string& vid) const;

  std::vector<SWebRequestRecord> RecentWebRequests() const;
  // Test controls of the videos; false when |vid| names no video.
  bool SetVideoTitle(const std::string& vid, const std::string& title);
  bool SetVideoStats(const std::string& vid, std::int64_t views, std::int64_t comments,
                     const std::string& tags);
  // What the video's review ends with (at once when it has ended already).
  bool SetReviewVerdict(const std::string& vid, const SReviewVerdict& verdict);
  std::optional<SVideoInfo> VideoInfo(const std::string& vid) const;

  // Creates an album |title| for the account |uin| (its decimal number): its id, or empty when
  // the title is empty or longer than a file name may be, or the account holds kMaxAlbums.
  std::string CreateAlbum(const std::string& uin, const std::string& title);
  // The id of the account's album |title|, created when it has none (empty as CreateAlbum).
  std::string EnsureAlbum(const std::string& uin, const std::string& title);
  std::optional<SAlbumInfo> AlbumInfo(const std::string& cid) const;
  // The account's albums in list order (newest first).
  std::vector<SAlbumInfo> Albums(const std::string& uin) const;

 private:
  struct CImpl;
  std::unique_ptr<CImpl> m_pImpl;
};

// The request token of a login key: DJB2 over its UTF-16 code units, top bit cleared; 0 for
// an empty key.
int MakeRequestToken(Platform::WStringView loginKey);

}  // namespace TarvexService
