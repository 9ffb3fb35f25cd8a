// IUploadListManger: what the client's upload pages talk to. Dual interface; dispids 1..88 follow
// the member order below, which is also the vtable order, so neither ever moves.
#pragma once

#include "platform/ComTypes.h"
#include "platform/DispatchImpl.h"
#include "uploadlist/IUploadList.h"

// Each id is spelled once, as text, and the constants below and TVX_DECLARE_IID further down are
// built from that text, so they cannot disagree. The first id names the class that gets created
// and the second the interface asked of it. Under COM rules an IID stands for one fixed vtable and
// set of signatures, so a binary caller built against this IID relies on both staying as they are.
#define TVX_CLSID_UPLOADLISTMANGER_TEXT "{7E26EFB6-54FB-46F1-8CF9-0C8F928AD71B}"
#define TVX_IID_IUPLOADLISTMANGER_TEXT "{04A1957B-F7E6-4742-9652-8EEDEA031E79}"

// The text is parsed at compile time, so the ids need no start-up code and can be used by other
// static initialisers. Being inline, they are one object across all the sources that include this
// header.
inline constexpr CLSID CLSID_UploadListManger = TvxGuidFromString(TVX_CLSID_UPLOADLISTMANGER_TEXT);
inline constexpr IID IID_IUploadListManger = TvxGuidFromString(TVX_IID_IUPLOADLISTMANGER_TEXT);

// An item's status ("UploadFileStatus", GetUploadFileStatus): its upload's step, then where the
// service's review has taken the video. 101 to 199 count as running.
enum E_UPLOAD_ITEM_STATUS : INT {
  // The one status below 100. A test for an unfinished upload written as "less than 200" would
  // also take in a failed item, so the running test needs both bounds: 105 lies in 101 to 199 and
  // runs, while 2, 100 and 200 do not.
  UPLOAD_ITEM_FAILED = 2,
  // One below the running range on purpose of the numbering: an item that waits for its turn is
  // not counted as running, and becomes so with the step to 101.
  UPLOAD_ITEM_WAITING = 100,
  UPLOAD_ITEM_STARTED = 101,
  UPLOAD_ITEM_NEED_VERIFY_CODE = 102,
  UPLOAD_ITEM_DIGESTING = 103,
  UPLOAD_ITEM_REQUESTING = 104,
  // Because of its second use, 105 alone does not prove that this client has a transfer going for
  // the item.
  UPLOAD_ITEM_TRANSFERRING = 105,  // also a listed video the service still receives (91)
  // The upper bound of the running range rather than a step of its own. A new step numbered
  // between 106 and 198 falls inside the range without a change to the tests against it.
  UPLOAD_ITEM_RUNNING_LAST = 199,
  // From here on the values are the client's own and do not follow the order of the service's
  // numbers: 0 becomes 200, 1 becomes 300, 2 becomes 305, 3 becomes 301, 5 becomes 303, 6 becomes
  // 304 and 7 becomes 306. A number from a service reply therefore has to be mapped before it is
  // compared with this enum.
  UPLOAD_ITEM_UPLOADED = 200,        // edited; the service's status 0 or none yet
  UPLOAD_ITEM_IN_REVIEW = 300,       // edited; the service's status 1
  // Unlike 200 and 300, this one does not depend on the video being edited: a video without a
  // title whose processing failed shows 301 and not 302.
  UPLOAD_ITEM_PROCESS_FAILED = 301,  // the service's status 3, edited or not
  UPLOAD_ITEM_NOT_EDITED = 302,      // no title yet: the service shows no review
  // Two different causes share this value, so 303 by itself does not say whether the video waits
  // for its release or for another edit; GetUploadFileReEditStatus is a separate question to the
  // item.
  UPLOAD_ITEM_HELD = 303,      // the service's status 5 (held for release), or a re-edit asked for
  UPLOAD_ITEM_REJECTED = 304,  // the service's status 6
  // Published videos take the four values 305 to 308. The two after them are taken down again, so
  // a test for "published" needs an upper bound as well: 309 is above 305 but is no longer public.
  UPLOAD_ITEM_PUBLIC = 305,    // the service's status 2
  UPLOAD_ITEM_PUBLIC_RESTRICTED = 306,  // the service's status 7: published, not to be recommended
  UPLOAD_ITEM_PUBLIC_ORIGINAL = 307,    // published, marked original
  UPLOAD_ITEM_PUBLIC_SHARED = 308,      // published, shared from another user
  UPLOAD_ITEM_TAKEN_DOWN = 309,         // taken down after publishing (edit status 2)
  UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL = 310,  // the same for an original
  // Several service numbers fold into this one, for example 4, 128 and 200, so the service's own
  // number cannot be worked back from the status.
  UPLOAD_ITEM_SERVICE_ERROR = 500,        // the service's status 4, or 128 and above
};

// Every method runs on the thread that created the manager. "Item" parameters are children of
// one of the manager's lists.
struct IUploadListManger : IDispatch {
  // Queue, lists and items
  virtual HRESULT STDMETHODCALLTYPE GetUploadRootList(IDispatch** pUploadList) = 0;        // 1
  // The dispid also fixes the vtable slot. IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so
  // the method with dispid n sits in slot n + 6: this one, dispid 2, is slot 8. A method inserted
  // above it would send callers compiled earlier into the wrong function.
  virtual HRESULT STDMETHODCALLTYPE GetUploadFileList(IDispatch** pUploadList) = 0;        // 2
  // The list getters hand out IDispatch, while the item methods take IUploadList, so a C++ caller
  // asks the result for IUploadList with QueryInterface in between. By the COM rule for out
  // parameters the caller releases what it receives.
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoList(IDispatch** pUploadList) = 0;       // 3
  // LOAD_STATUS_REQUESTED announces that the list has been emptied for a new request. An item
  // pointer kept from before that is no longer a child of the list, so readers fetch the items
  // again once LOAD_STATUS_APPLIED arrives.
  virtual HRESULT STDMETHODCALLTYPE GetUploadAlbumList(IDispatch** pUploadList) = 0;       // 4
  virtual HRESULT STDMETHODCALLTYPE GetUploadAlbumVideoList(IDispatch** pUploadList) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE AddUploadFile(BSTR bstrFilePath, INT nCount) = 0;      // 6
  // bStart is the one LONG argument of this interface and its table entry says VT_I4, where the
  // INT arguments say VT_INT. Both are 32 bits wide but are distinct automation types, so the
  // signature and the entry have to change together.
  virtual HRESULT STDMETHODCALLTYPE SwitchUploadFileStatus(IUploadList* pUploadList,
                                                           LONG bStart) = 0;                 // 7
  virtual HRESULT STDMETHODCALLTYPE RemoveUploadFile(IUploadList* pUploadList) = 0;          // 8
  virtual HRESULT STDMETHODCALLTYPE RemoveCompleteUploadFile(IUploadList* pUploadList) = 0;  // 9
  // Queued files and uploaded videos each have their own check call, counters and change event:
  // dispids 10, 15 and 16 with OnUploadFileCheckChange here, 66 to 68 with
  // OnUploadVideoCheckChange for videos. Neither event carries an item, so a sink reads the counts
  // or items again.
  virtual HRESULT STDMETHODCALLTYPE SetUploadFileChecked(IUploadList* pUploadList,
                                                         INT nVal) = 0;                 // 10
  // This call and the next two take no item: they work on the check marks the manager already
  // holds, so the marks have to be set with SetUploadFileChecked beforehand.
  virtual HRESULT STDMETHODCALLTYPE StartAllCheckedUploadFile() = 0;                    // 11
  virtual HRESULT STDMETHODCALLTYPE PauseAllCheckedUploadFile() = 0;                    // 12
  virtual HRESULT STDMETHODCALLTYPE DeleteAllCheckedUploadFile() = 0;                   // 13
  virtual HRESULT STDMETHODCALLTYPE RetryUploadFileItem(IUploadList* pUploadList) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE GetTotalUploadFileCount(INT* pVal) = 0;             // 15
  virtual HRESULT STDMETHODCALLTYPE GetSelectUploadFileCount(INT* pVal) = 0;            // 16
  // Goes with the next method: this one gives the number of entries, that one hands out a single
  // entry by index. They are separate calls, so a count kept from earlier does not hold once the
  // entries have changed.
  virtual HRESULT STDMETHODCALLTYPE GetNeedDeleteUploadListCount(INT* pVal) = 0;        // 17
  virtual HRESULT STDMETHODCALLTYPE GetNeedDeleteUploadList(INT index,
                                                            IDispatch** pUploadList) = 0;  // 18
  // A pair of ordinary methods, each with its own dispid. A COM property would share one dispid
  // between its get and its put, so late-bound callers have to call these two and cannot assign or
  // read a value under one name.
  virtual HRESULT STDMETHODCALLTYPE SetKeltoUser(INT nVal) = 0;                            // 19
  virtual HRESULT STDMETHODCALLTYPE GetKeltoUser(INT* pVal) = 0;                           // 20
  // The two texts stand side by side and have the same type, both here and in the table. Swapping
  // them compiles and also passes as a late-bound call, so only the order, key first and then rand
  // key, tells them apart.
  virtual HRESULT STDMETHODCALLTYPE StartUploadWithVerification(
      IUploadList* pUploadList, BSTR bstrVerificationKey, BSTR bstrVerificationRandKey) = 0;  // 21
  // The only getter of a list object that is looked up by a text. The cid to pass is the kind that
  // GetUploadAlbumCid returns for an album item.
  virtual HRESULT STDMETHODCALLTYPE GetUploadAlbumListByCid(BSTR bstrVal,
                                                            IDispatch** pUploadList) = 0;  // 22
  // The persisted list
  virtual HRESULT STDMETHODCALLTYPE SaveUploadFileList() = 0;  // 23
  // Item attributes
  virtual HRESULT STDMETHODCALLTYPE GetUploadFilePath(IUploadList* pUploadList,
                                                      BSTR* pVal) = 0;  // 24
  // bstrVal is an in parameter, so by the COM rule the caller keeps ownership and frees it after
  // the call; an implementation that needs the path later has to hold its own copy.
  virtual HRESULT STDMETHODCALLTYPE SetUploadFilePath(IUploadList* pUploadList,
                                                      BSTR bstrVal) = 0;  // 25
  // Returns a value of E_UPLOAD_ITEM_STATUS, but as a plain INT, and the table entry says VT_INT.
  // Late-bound callers therefore see only the numbers, which makes the numbers themselves part of
  // the contract.
  virtual HRESULT STDMETHODCALLTYPE GetUploadFileStatus(IUploadList* pUploadList,
                                                        INT* pVal) = 0;  // 26
  // A different scale from GetUploadFileStatus. The number 2 shows why they must not be mixed: as
  // an edit status it means taken down, as an item status it means failed, and as the service's
  // status it means public.
  virtual HRESULT STDMETHODCALLTYPE GetUploadFileEditStatus(IUploadList* pUploadList,
                                                            INT* pVal) = 0;  // 27
  // Yes-or-no answers travel as INT here, not as VARIANT_BOOL. Callers should test for non-zero
  // and not compare with VARIANT_TRUE, which is -1.
  virtual HRESULT STDMETHODCALLTYPE IsUploadListChecked(IUploadList* pUploadList,
                                                        INT* pVal) = 0;  // 28
  virtual HRESULT STDMETHODCALLTYPE IsUploadFileListPaused(IUploadList* pUploadList,
                                                           INT* pVal) = 0;  // 29
  // Sets the pause flag of one item, where PauseAllCheckedUploadFile works on the checked ones.
  // The flag is read back with IsUploadFileListPaused and is separate from the number
  // GetUploadFileStatus gives, which has no value for "paused".
  virtual HRESULT STDMETHODCALLTYPE SetUploadFileListPaused(IUploadList* pUploadList,
                                                            INT nVal) = 0;  // 30
  // The MD5 and the SHA digest are reported apart, here and in the byte counts of dispids 55 and
  // 56, while the item status has a single value, 103, for digesting.
  virtual HRESULT STDMETHODCALLTYPE IsUploadFileMD5Finish(IUploadList* pUploadList,
                                                          INT* pVal) = 0;  // 31
  virtual HRESULT STDMETHODCALLTYPE IsUploadFileSHAFinish(IUploadList* pUploadList,
                                                          INT* pVal) = 0;  // 32
  // A text in spite of its name, so it cannot be compared as a number. As with the other BSTR
  // results, the caller frees it with SysFreeString, and a null BSTR has to be read as an empty
  // string.
  virtual HRESULT STDMETHODCALLTYPE GetUploadFileErrorCode(IUploadList* pUploadList,
                                                           BSTR* pVal) = 0;  // 33
  virtual HRESULT STDMETHODCALLTYPE GetUploadFileReEditStatus(IUploadList* pUploadList,
                                                              INT* pVal) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoVid(IUploadList* pUploadList,
                                                      BSTR* pVal) = 0;  // 35
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoTime(IUploadList* pUploadList,
                                                       BSTR* pVal) = 0;  // 36
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoFinishTime(IUploadList* pUploadList,
                                                             BSTR* pVal) = 0;                 // 37
  virtual HRESULT STDMETHODCALLTYPE GetUploadTags(IUploadList* pUploadList, BSTR* pVal) = 0;  // 38
  // The view and comment counts of a video come as text, whereas the video and play counts of an
  // album, dispids 50 and 51, come as INT. Code that adds up or sorts by the video counts has to
  // convert them first.
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoViewCount(IUploadList* pUploadList,
                                                            BSTR* pVal) = 0;  // 39
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoCommentCount(IUploadList* pUploadList,
                                                               BSTR* pVal) = 0;  // 40
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoPicUrl(IUploadList* pUploadList,
                                                         BSTR* pVal) = 0;  // 41
  virtual HRESULT STDMETHODCALLTYPE GetUploadShareUserNick(IUploadList* pUploadList,
                                                           BSTR* pVal) = 0;  // 42
  // One number and, in the next two methods, two texts of different length on the same subject.
  // They are three separate calls, so a reader that shows them together should fetch them for the
  // same item without letting the list reload in between.
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoUncensoredCode(IUploadList* pUploadList,
                                                                 INT* pVal) = 0;  // 43
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoUncensoredShort(IUploadList* pUploadList,
                                                                  BSTR* pVal) = 0;  // 44
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoUncensoredFull(IUploadList* pUploadList,
                                                                 BSTR* pVal) = 0;  // 45
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoRecommendStatus(IUploadList* pUploadList,
                                                                  INT* pVal) = 0;  // 46
  virtual HRESULT STDMETHODCALLTYPE GetUploadAlbumCid(IUploadList* pUploadList,
                                                      BSTR* pVal) = 0;  // 47
  virtual HRESULT STDMETHODCALLTYPE GetUploadAlbumPicUrl(IUploadList* pUploadList,
                                                         BSTR* pVal) = 0;  // 48
  // The small "a" after "Upload" belongs to the name. The table repeats the same spelling as a
  // string, and late-bound callers look the method up by that string, so a tidier name would break
  // them.
  virtual HRESULT STDMETHODCALLTYPE GetUploadalbumDate(IUploadList* pUploadList,
                                                       BSTR* pVal) = 0;  // 49
  // An INT, as is the play count after it, which matches the int fields nVideos and nPlays of
  // SAlbumRow.
  virtual HRESULT STDMETHODCALLTYPE GetUploadAlbumVideosCount(IUploadList* pUploadList,
                                                              INT* pVal) = 0;  // 50
  virtual HRESULT STDMETHODCALLTYPE GetUploadAlbumVideoPlayCount(IUploadList* pUploadList,
                                                                 INT* pVal) = 0;             // 51
  // Asks about the list passed in, while GetTotalUploadFileCount and GetTotalUploadVideoCount take
  // no list and speak for the manager's own.
  virtual HRESULT STDMETHODCALLTYPE GetTotalCount(IUploadList* pUploadList, INT* pVal) = 0;  // 52
  // Progress of an item's task
  virtual HRESULT STDMETHODCALLTYPE GetUploadedBytes(IUploadList* pUploadList,
                                                     LONGLONG* pVal) = 0;  // 53
  // The sizes are 64 bits wide and go out as VT_I8, because a video file easily passes the INT
  // limit of 2,147,483,647: a file of 3 GiB has 3,221,225,472 bytes. A caller that stores the
  // result in an int loses the upper part.
  virtual HRESULT STDMETHODCALLTYPE GetTotalBytes(IUploadList* pUploadList,
                                                  LONGLONG* pVal) = 0;  // 54
  // Digesting has byte counts of its own, kept apart from GetUploadedBytes, so a progress display
  // has to choose the counter that fits the item's step: this one or the next while the status is
  // 103, the uploaded bytes while it is 105.
  virtual HRESULT STDMETHODCALLTYPE GetMD5ProcessedBytes(IUploadList* pUploadList,
                                                         LONGLONG* pVal) = 0;  // 55
  virtual HRESULT STDMETHODCALLTYPE GetSHA1ProcessedBytes(IUploadList* pUploadList,
                                                          LONGLONG* pVal) = 0;  // 56
  virtual HRESULT STDMETHODCALLTYPE GetUploadCurrentSpeed(IUploadList* pUploadList,
                                                          LONGLONG* pVal) = 0;  // 57
  // Sign-in and the web key
  virtual HRESULT STDMETHODCALLTYPE OnLoginStateChange(INT nVal) = 0;  // 58
  // Carries no key, so it is only a signal. The "On" methods of this interface are calls into the
  // manager, not its events, and the two sets of dispids are unrelated: 20 is GetKeltoUser here
  // but OnUploadAlbumListLoadStatus in the events interface.
  virtual HRESULT STDMETHODCALLTYPE OnGetWebKey() = 0;                 // 59
  // Uploaded videos
  virtual HRESULT STDMETHODCALLTYPE RequestUploadVideos(INT nStatus) = 0;  // 60
  // OnUploadSortTypeChange reports the sort type as a VT_I4, while the argument here is a VT_INT;
  // a sink that passes the value on has to allow for the two automation types.
  virtual HRESULT STDMETHODCALLTYPE SortUploadVideos(INT nVal) = 0;        // 61
  // Down and up carry no page number: they move relative to the page the manager holds as current,
  // whereas OnVideoListPageClick passes a number. GetVideoListPageInfo reads the resulting
  // position.
  virtual HRESULT STDMETHODCALLTYPE OnVideoListPageDown() = 0;             // 62
  virtual HRESULT STDMETHODCALLTYPE OnVideoListPageUp() = 0;               // 63
  virtual HRESULT STDMETHODCALLTYPE OnVideoListPageClick(INT nVal) = 0;    // 64
  // A method can have only one return value, so the three results are plain out parameters here
  // and DispOut in the table. Late-bound callers have to pass three variables by reference instead
  // of reading a result.
  virtual HRESULT STDMETHODCALLTYPE GetVideoListPageInfo(INT* pTotalPage, INT* pStartPage,
                                                         INT* pSelectPage) = 0;  // 65
  virtual HRESULT STDMETHODCALLTYPE SetUploadVideoChecked(IUploadList* pUploadList,
                                                          INT nVal) = 0;                // 66
  virtual HRESULT STDMETHODCALLTYPE GetTotalUploadVideoCount(INT* pVal) = 0;            // 67
  virtual HRESULT STDMETHODCALLTYPE GetSelectUploadVideoCount(INT* pVal) = 0;           // 68
  virtual HRESULT STDMETHODCALLTYPE HasCheckedCullVides(INT* pVal) = 0;                 // 69
  // The service's answer to a delete travels in OnDeleteUploadResult: 1 for deleted, 0 for failed,
  // and -1 when no reply came. After -1 the video may or may not still exist, so the list has to
  // be requested again before anything is concluded from it.
  virtual HRESULT STDMETHODCALLTYPE DeleteUploadedVideo(IUploadList* pUploadList) = 0;  // 70
  virtual HRESULT STDMETHODCALLTYPE DeleteAllCheckedUploadVideo() = 0;                  // 71
  virtual HRESULT STDMETHODCALLTYPE
  RequestDeleteUploadFileItem(IUploadList* pUploadList) = 0;               // 72
  virtual HRESULT STDMETHODCALLTYPE RecommendAllCheckedUploadVideo() = 0;  // 73
  // OnRecommendVideoResult has two arguments, and the second holds the recommendations left only
  // for results 4 and 5. Result 3 is a refusal that still changes marks on some items, so a
  // display has to read GetUploadVideoRecommendStatus again after it, not only after a success.
  virtual HRESULT STDMETHODCALLTYPE OnRecommendVideos(IUploadList* pUploadList,
                                                      INT nOpt) = 0;  // 74
  // Concerns videos held for release, item status 303. OnManualReleaseResult answers with 1 for
  // released, 0 for failed or -1 for no reply; a test for non-zero would take -1 for a success.
  virtual HRESULT STDMETHODCALLTYPE OnUploadManualRelease(IUploadList* pUploadList,
                                                          INT nType) = 0;                // 75
  // The counterpart of RetryUploadFileItem for the list of uploaded videos; the two have separate
  // dispids, 14 and 76, and take the same parameter type, so the compiler does not notice if one
  // is called with the other's item.
  virtual HRESULT STDMETHODCALLTYPE RetryUploadVideoItem(IUploadList* pUploadList) = 0;  // 76
  // This call and the next identify the video by its vid text and not by an item, so a page can
  // make them without holding an item pointer. GetUploadVideoVid gives the text for an item.
  virtual HRESULT STDMETHODCALLTYPE RequestEditedVideosStatus(BSTR bstrVid) = 0;         // 77
  virtual HRESULT STDMETHODCALLTYPE OnEditedUploadVideo(BSTR bstrVid) = 0;               // 78
  // Albums
  virtual HRESULT STDMETHODCALLTYPE RequestUploadAlbumList(INT nStatus) = 0;                 // 79
  // strCid is a BSTR despite its prefix: a C++ caller has to allocate it with SysAllocString or a
  // wrapper, since a plain wide string lacks the length stored in front.
  // OnAlbumVideoListLoadStatus reports progress: 2 when the list has been emptied, then 1, 3 or 4
  // for applied, empty or failed.
  virtual HRESULT STDMETHODCALLTYPE RequestUploadAlbumVideos(INT nStatus, BSTR strCid) = 0;  // 80
  // OnAddVideosToAlbum has no argument, so a sink that is told of videos to be added has to come
  // back to this interface for the details, such as the number from GetNeedMoveToAlbumVideoCount.
  virtual HRESULT STDMETHODCALLTYPE AddAllCheckedUploadVideoToAlbum() = 0;                   // 81
  virtual HRESULT STDMETHODCALLTYPE AddUploadVideoToAlbum(IUploadList* pUploadList) = 0;     // 82
  virtual HRESULT STDMETHODCALLTYPE GetNeedMoveToAlbumVideoCount(INT* pVal) = 0;             // 83
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoAlbumCount(INT* pVal) = 0;                 // 84
  // Gives two texts for one index, so neither can be the return value and both are DispOut in the
  // table. The caller owns both and frees each one. GetUploadVideoAlbumCount gives the number of
  // entries.
  virtual HRESULT STDMETHODCALLTYPE GetUploadVideoAlbumData(INT nIndex, BSTR* pName,
                                                            BSTR* pCid) = 0;  // 85
  // OnMoveVideoToAlbumResult tells adding from removing by its number: 1 and 2 are added and
  // failed to add, 3 and 4 removed and failed to remove, -1 no reply. One call can therefore end
  // in a success value of either 1 or 3.
  virtual HRESULT STDMETHODCALLTYPE MoveAlbumVideo(BSTR bstrAlbumCids, BSTR bstrVids,
                                                   INT nOpt) = 0;                              // 86
  // OnDeleteAlbumResult uses 3 for deleted and 4 for failed, unlike the 1 and 0 of a video delete,
  // so the two events cannot share one check of the result. The no-reply value -1 is common to
  // both.
  virtual HRESULT STDMETHODCALLTYPE OnDeleteUploadAlbum(BSTR strCid) = 0;                      // 87
  // The last slot: dispid 88, vtable slot 94. Both indexes are INTs, source first, so a swapped
  // call still compiles. Only a method placed after this one leaves the existing slots and dispids
  // where they are.
  virtual HRESULT STDMETHODCALLTYPE CustomOrderAlbumVideos(INT nSrcIndex, INT nDstIndex) = 0;  // 88
 protected:
  // Protected, so nobody can delete the manager through this interface; its lifetime is governed
  // by Release. It is also not virtual, because a virtual destructor would add entries to the
  // vtable that are not part of the COM layout.
  ~IUploadListManger() = default;
};

// Ties the IID to the C++ type. It has to stand before the dispatch description at the end, which
// takes the address of TvxInterfaceId<IUploadListManger>::value.
TVX_DECLARE_IID(IUploadListManger, TVX_IID_IUPLOADLISTMANGER_TEXT);

// The late-bound face of IUploadListManger.
inline constexpr Platform::DispMemberInfo kUploadListMangerMembers[] = {
    Platform::DispMethod<&IUploadListManger::GetUploadRootList>(
        "GetUploadRootList", 1, {Platform::DispRetval("pUploadList", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadListManger::GetUploadFileList>(
        "GetUploadFileList", 2, {Platform::DispRetval("pUploadList", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoList>(
        "GetUploadVideoList", 3, {Platform::DispRetval("pUploadList", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadListManger::GetUploadAlbumList>(
        "GetUploadAlbumList", 4, {Platform::DispRetval("pUploadList", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadListManger::GetUploadAlbumVideoList>(
        "GetUploadAlbumVideoList", 5, {Platform::DispRetval("pUploadList", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadListManger::AddUploadFile>(
        "AddUploadFile", 6,
        {Platform::DispIn("bstrFilePath", VT_BSTR), Platform::DispIn("nCount", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::SwitchUploadFileStatus>(
        "SwitchUploadFileStatus", 7,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispIn("bStart", VT_I4)}),
    Platform::DispMethod<&IUploadListManger::RemoveUploadFile>(
        "RemoveUploadFile", 8,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadListManger::RemoveCompleteUploadFile>(
        "RemoveCompleteUploadFile", 9,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadListManger::SetUploadFileChecked>(
        "SetUploadFileChecked", 10,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispIn("nVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::StartAllCheckedUploadFile>("StartAllCheckedUploadFile",
                                                                        11, {}),
    Platform::DispMethod<&IUploadListManger::PauseAllCheckedUploadFile>("PauseAllCheckedUploadFile",
                                                                        12, {}),
    Platform::DispMethod<&IUploadListManger::DeleteAllCheckedUploadFile>(
        "DeleteAllCheckedUploadFile", 13, {}),
    Platform::DispMethod<&IUploadListManger::RetryUploadFileItem>(
        "RetryUploadFileItem", 14,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadListManger::GetTotalUploadFileCount>(
        "GetTotalUploadFileCount", 15, {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetSelectUploadFileCount>(
        "GetSelectUploadFileCount", 16, {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetNeedDeleteUploadListCount>(
        "GetNeedDeleteUploadListCount", 17, {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetNeedDeleteUploadList>(
        "GetNeedDeleteUploadList", 18,
        {Platform::DispIn("index", VT_INT), Platform::DispRetval("pUploadList", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadListManger::SetKeltoUser>("SetKeltoUser", 19,
                                                           {Platform::DispIn("nVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetKeltoUser>("GetKeltoUser", 20,
                                                           {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::StartUploadWithVerification>(
        "StartUploadWithVerification", 21,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispIn("bstrVerificationKey", VT_BSTR),
         Platform::DispIn("bstrVerificationRandKey", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadAlbumListByCid>(
        "GetUploadAlbumListByCid", 22,
        {Platform::DispIn("bstrVal", VT_BSTR), Platform::DispRetval("pUploadList", VT_DISPATCH)}),
    Platform::DispMethod<&IUploadListManger::SaveUploadFileList>("SaveUploadFileList", 23, {}),
    Platform::DispMethod<&IUploadListManger::GetUploadFilePath>(
        "GetUploadFilePath", 24,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::SetUploadFilePath>(
        "SetUploadFilePath", 25,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispIn("bstrVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadFileStatus>(
        "GetUploadFileStatus", 26,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadFileEditStatus>(
        "GetUploadFileEditStatus", 27,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::IsUploadListChecked>(
        "IsUploadListChecked", 28,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::IsUploadFileListPaused>(
        "IsUploadFileListPaused", 29,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::SetUploadFileListPaused>(
        "SetUploadFileListPaused", 30,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispIn("nVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::IsUploadFileMD5Finish>(
        "IsUploadFileMD5Finish", 31,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::IsUploadFileSHAFinish>(
        "IsUploadFileSHAFinish", 32,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadFileErrorCode>(
        "GetUploadFileErrorCode", 33,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadFileReEditStatus>(
        "GetUploadFileReEditStatus", 34,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoVid>(
        "GetUploadVideoVid", 35,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoTime>(
        "GetUploadVideoTime", 36,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoFinishTime>(
        "GetUploadVideoFinishTime", 37,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadTags>(
        "GetUploadTags", 38,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoViewCount>(
        "GetUploadVideoViewCount", 39,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoCommentCount>(
        "GetUploadVideoCommentCount", 40,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoPicUrl>(
        "GetUploadVideoPicUrl", 41,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadShareUserNick>(
        "GetUploadShareUserNick", 42,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoUncensoredCode>(
        "GetUploadVideoUncensoredCode", 43,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoUncensoredShort>(
        "GetUploadVideoUncensoredShort", 44,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoUncensoredFull>(
        "GetUploadVideoUncensoredFull", 45,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoRecommendStatus>(
        "GetUploadVideoRecommendStatus", 46,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadAlbumCid>(
        "GetUploadAlbumCid", 47,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadAlbumPicUrl>(
        "GetUploadAlbumPicUrl", 48,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadalbumDate>(
        "GetUploadalbumDate", 49,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::GetUploadAlbumVideosCount>(
        "GetUploadAlbumVideosCount", 50,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadAlbumVideoPlayCount>(
        "GetUploadAlbumVideoPlayCount", 51,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetTotalCount>(
        "GetTotalCount", 52,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadedBytes>(
        "GetUploadedBytes", 53,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_I8)}),
    Platform::DispMethod<&IUploadListManger::GetTotalBytes>(
        "GetTotalBytes", 54,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_I8)}),
    Platform::DispMethod<&IUploadListManger::GetMD5ProcessedBytes>(
        "GetMD5ProcessedBytes", 55,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_I8)}),
    Platform::DispMethod<&IUploadListManger::GetSHA1ProcessedBytes>(
        "GetSHA1ProcessedBytes", 56,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_I8)}),
    Platform::DispMethod<&IUploadListManger::GetUploadCurrentSpeed>(
        "GetUploadCurrentSpeed", 57,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispRetval("pVal", VT_I8)}),
    Platform::DispMethod<&IUploadListManger::OnLoginStateChange>(
        "OnLoginStateChange", 58, {Platform::DispIn("nVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::OnGetWebKey>("OnGetWebKey", 59, {}),
    Platform::DispMethod<&IUploadListManger::RequestUploadVideos>(
        "RequestUploadVideos", 60, {Platform::DispIn("nStatus", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::SortUploadVideos>("SortUploadVideos", 61,
                                                               {Platform::DispIn("nVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::OnVideoListPageDown>("OnVideoListPageDown", 62, {}),
    Platform::DispMethod<&IUploadListManger::OnVideoListPageUp>("OnVideoListPageUp", 63, {}),
    Platform::DispMethod<&IUploadListManger::OnVideoListPageClick>(
        "OnVideoListPageClick", 64, {Platform::DispIn("nVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetVideoListPageInfo>(
        "GetVideoListPageInfo", 65,
        {Platform::DispOut("pTotalPage", VT_INT), Platform::DispOut("pStartPage", VT_INT),
         Platform::DispOut("pSelectPage", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::SetUploadVideoChecked>(
        "SetUploadVideoChecked", 66,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispIn("nVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetTotalUploadVideoCount>(
        "GetTotalUploadVideoCount", 67, {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetSelectUploadVideoCount>(
        "GetSelectUploadVideoCount", 68, {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::HasCheckedCullVides>(
        "HasCheckedCullVides", 69, {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::DeleteUploadedVideo>(
        "DeleteUploadedVideo", 70,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadListManger::DeleteAllCheckedUploadVideo>(
        "DeleteAllCheckedUploadVideo", 71, {}),
    Platform::DispMethod<&IUploadListManger::RequestDeleteUploadFileItem>(
        "RequestDeleteUploadFileItem", 72,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadListManger::RecommendAllCheckedUploadVideo>(
        "RecommendAllCheckedUploadVideo", 73, {}),
    Platform::DispMethod<&IUploadListManger::OnRecommendVideos>(
        "OnRecommendVideos", 74,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispIn("nOpt", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::OnUploadManualRelease>(
        "OnUploadManualRelease", 75,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*"),
         Platform::DispIn("nType", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::RetryUploadVideoItem>(
        "RetryUploadVideoItem", 76,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadListManger::RequestEditedVideosStatus>(
        "RequestEditedVideosStatus", 77, {Platform::DispIn("bstrVid", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::OnEditedUploadVideo>(
        "OnEditedUploadVideo", 78, {Platform::DispIn("bstrVid", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::RequestUploadAlbumList>(
        "RequestUploadAlbumList", 79, {Platform::DispIn("nStatus", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::RequestUploadAlbumVideos>(
        "RequestUploadAlbumVideos", 80,
        {Platform::DispIn("nStatus", VT_INT), Platform::DispIn("strCid", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::AddAllCheckedUploadVideoToAlbum>(
        "AddAllCheckedUploadVideoToAlbum", 81, {}),
    Platform::DispMethod<&IUploadListManger::AddUploadVideoToAlbum>(
        "AddUploadVideoToAlbum", 82,
        {Platform::DispIn("pUploadList", VT_DISPATCH).Typed("IUploadList*")}),
    Platform::DispMethod<&IUploadListManger::GetNeedMoveToAlbumVideoCount>(
        "GetNeedMoveToAlbumVideoCount", 83, {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoAlbumCount>(
        "GetUploadVideoAlbumCount", 84, {Platform::DispRetval("pVal", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::GetUploadVideoAlbumData>(
        "GetUploadVideoAlbumData", 85,
        {Platform::DispIn("nIndex", VT_INT), Platform::DispOut("pName", VT_BSTR),
         Platform::DispOut("pCid", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::MoveAlbumVideo>(
        "MoveAlbumVideo", 86,
        {Platform::DispIn("bstrAlbumCids", VT_BSTR), Platform::DispIn("bstrVids", VT_BSTR),
         Platform::DispIn("nOpt", VT_INT)}),
    Platform::DispMethod<&IUploadListManger::OnDeleteUploadAlbum>(
        "OnDeleteUploadAlbum", 87, {Platform::DispIn("strCid", VT_BSTR)}),
    Platform::DispMethod<&IUploadListManger::CustomOrderAlbumVideos>(
        "CustomOrderAlbumVideos", 88,
        {Platform::DispIn("nSrcIndex", VT_INT), Platform::DispIn("nDstIndex", VT_INT)}),
};

// Joins the name, the IID and the member table into the description used for late binding. Each
// entry refers to its method by member pointer, so a renamed method fails to compile there, but
// the name strings, parameter names and dispids are written by hand and need the same care as the
// signature.
inline constexpr Platform::DispInterfaceInfo kUploadListMangerDispatch{
    "IUploadListManger", &TvxInterfaceId<IUploadListManger>::value,
    Platform::DispInterfaceKind::kDual, kUploadListMangerMembers};
// Evaluated in each source that includes this header, so a table the check rejects stops the build
// instead of surfacing as a failed late-bound call at run time.
static_assert(Platform::DispInterfaceIsConsistent(kUploadListMangerDispatch));
