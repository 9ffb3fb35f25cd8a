// The manager's event sinks on the host's sources and its own event source. Each sink class maps
// its source's dispids to virtual handlers that do nothing; the manager overrides the ones it acts
// on. Sinks run on the thread that created their source.
#pragma once

#include "host/Settings.h"
#include "host/TarvexCommand.h"
#include "manager/IUploadListManagerEvents.h"
#include "platform/ConnectionPoint.h"
#include "platform/DispEventSink.h"
#include "upload/IUploadModel.h"

// Gives the manager both directions of its event traffic: four sinks receive dispatch events about
// uploads, timers, commands and settings, and a connection-point template sends the manager's own
// events out. An incoming event is matched by dispid in the sink map, and the listed VT types
// describe the arguments handed to the virtual handler, so overriding a handler needs no change to
// the map. CKestrinEvent differs from the other sinks in that its handlers forward to a callback
// object given at construction. Outgoing events pass through FireForResult, each with its own
// fixed number.
class CTarvexUploadEvents
    : public IDispEventSimpleImpl<1, CTarvexUploadEvents, &DIID__ITarvexUploadEvents> {
 public:
  ~CTarvexUploadEvents() override = default;

  // The VT types of an entry follow the handler's parameters in order and width: the LONG ids are
  // VT_I4 and the LONGLONG values VT_I8. Change a handler's signature and its entry together.
  BEGIN_SINK_MAP(CTarvexUploadEvents)
  SINK_ENTRY_INFO(DISPID_ONUPLOADEVENT, OnUploadEvent, VT_I4, VT_I4, VT_I8, VT_I8)
  SINK_ENTRY_INFO(DISPID_ONUPLOADERROR, OnUploadError, VT_I4, VT_BSTR, VT_BSTR)
  END_SINK_MAP()

  virtual void STDMETHODCALLTYPE OnUploadEvent(LONG /*nTaskId*/, LONG /*nEventId*/,
                                               LONGLONG /*llParam1*/, LONGLONG /*llParam2*/) {}
  // Both strings belong to the caller, as COM in-arguments do, so an override that keeps one must
  // copy it.
  virtual void STDMETHODCALLTYPE OnUploadError(LONG /*nTaskId*/, BSTR /*bstrErrorCode*/,
                                               BSTR /*bstrErrorMsg*/) {}
};

class CTarvexTimerEvent
    : public IDispEventSimpleImpl<1, CTarvexTimerEvent, &DIID__ITarvexTimerEvents> {
 public:
  ~CTarvexTimerEvent() override = default;

  // Timers share this single entry, so an override tells them apart by lTimerId.
  BEGIN_SINK_MAP(CTarvexTimerEvent)
  SINK_ENTRY_INFO(DISPID_TARVEXTIMER_ONTIMER, OnTimer, VT_I4)
  END_SINK_MAP()

  virtual void STDMETHODCALLTYPE OnTimer(LONG /*lTimerId*/) {}
};

class CTarvexCommandEvent
    : public IDispEventSimpleImpl<1, CTarvexCommandEvent, &DIID__ITarvexCommandEvents> {
 public:
  ~CTarvexCommandEvent() override = default;

  // OnCommand and OnQuery agree in their first four types, and OnCommand adds one more LONG. SHORT
  // travels as VT_I2 and ULONG as VT_UI4.
  BEGIN_SINK_MAP(CTarvexCommandEvent)
  SINK_ENTRY_INFO(DISPID_TARVEXCMD_OBJECT1, OnHostObject1, VT_DISPATCH)
  SINK_ENTRY_INFO(DISPID_TARVEXCMD_OBJECT2, OnHostObject2, VT_DISPATCH)
  SINK_ENTRY_INFO(DISPID_TARVEXCMD_OBJECT3, OnHostObject3, VT_DISPATCH)
  SINK_ENTRY_INFO(DISPID_TARVEXCMD_COMMAND, OnCommand, VT_BSTR, VT_I2, VT_UI4, VT_I4, VT_I4)
  SINK_ENTRY_INFO(DISPID_TARVEXCMD_QUERY, OnQuery, VT_BSTR, VT_I2, VT_UI4, VT_I4)
  SINK_ENTRY_INFO(DISPID_TARVEXCMD_NETCONNECTION, OnNetConnectionChanged, VT_BOOL)
  END_SINK_MAP()

  virtual void STDMETHODCALLTYPE OnHostObject1(IDispatch* /*pObject*/) {}
  // The object is lent for the call; an override that keeps it must take its own reference.
  virtual void STDMETHODCALLTYPE OnHostObject2(IDispatch* /*pObject*/) {}
  virtual void STDMETHODCALLTYPE OnHostObject3(IDispatch* /*pObject*/) {}
  virtual void STDMETHODCALLTYPE OnCommand(BSTR /*bstrName*/, SHORT /*nCommand*/, ULONG /*ulFlags*/,
                                           LONG /*lParam1*/, LONG /*lParam2*/) {}
  virtual void STDMETHODCALLTYPE OnQuery(BSTR /*bstrName*/, SHORT /*nCommand*/, ULONG /*ulFlags*/,
                                         LONG /*lParam*/) {}
  // A true VARIANT_BOOL is -1, not 1, so test it against VARIANT_FALSE.
  virtual void STDMETHODCALLTYPE OnNetConnectionChanged(VARIANT_BOOL /*bConnected*/) {}

  // The hub's registration number of this connection; 0 when none is held.
  DWORD m_dwRegistration = 0;
};

// Reached by the settings sink when a callback object is set.
class IKestrinEventCallback {
 public:
  virtual void OnKestrinSettingChanged(BSTR bstrName) = 0;
  virtual void OnKestrinSectionChanged(BSTR bstrSection) = 0;

 protected:
  // Protected and non-virtual, so nobody can delete the callback through this interface; its
  // lifetime stays with the implementing object.
  ~IKestrinEventCallback() = default;
};

class CKestrinEvent : public IDispEventSimpleImpl<1, CKestrinEvent, &DIID__ITarvexSettingEvents> {
 public:
  // Without a callback the sink still accepts both events and drops them, unless a derived class
  // overrides the handlers.
  explicit CKestrinEvent(IKestrinEventCallback* pCallback = nullptr) : m_pCallback(pCallback) {}
  ~CKestrinEvent() override = default;

  BEGIN_SINK_MAP(CKestrinEvent)
  SINK_ENTRY_INFO(DISPID_TARVEXSETTING_CHANGED, OnSettingChanged, VT_BSTR)
  SINK_ENTRY_INFO(DISPID_TARVEXSETTING_SECTIONCHANGED, OnSettingSectionChanged, VT_BSTR)
  END_SINK_MAP()

  virtual void STDMETHODCALLTYPE OnSettingChanged(BSTR bstrName) {
    if (m_pCallback != nullptr) m_pCallback->OnKestrinSettingChanged(bstrName);
  }
  virtual void STDMETHODCALLTYPE OnSettingSectionChanged(BSTR bstrSection) {
    if (m_pCallback != nullptr) m_pCallback->OnKestrinSectionChanged(bstrSection);
  }

 private:
  // Not owned, and set by the constructor alone. The callback must stay alive for as long as the
  // sink can receive events.
  IKestrinEventCallback* m_pCallback;
};

// The connection point of _IUploadListManagerEvents. Items travel as IDispatch; a Fire returns
// the last sink's result.
template <class T>
class CProxy_IUploadListManagerEvents
    : public IConnectionPointImpl<T, &DIID__IUploadListManagerEvents> {
 public:
  HRESULT Fire_OnUploadFileStart(IDispatch* pItem) {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_FILE_START, pItem);
  }
  HRESULT Fire_OnUploadFileFinish(IDispatch* pItem) {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_FILE_FINISH, pItem);
  }
  HRESULT Fire_OnUploadFileError(IDispatch* pItem) {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_FILE_ERROR, pItem);
  }
  HRESULT Fire_OnUploadFileDelete() {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_FILE_DELETE);
  }
  HRESULT Fire_OnUploadFileStatusChange(IDispatch* pItem) {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE, pItem);
  }
  HRESULT Fire_OnUploadFileCheckChange() {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE);
  }
  HRESULT Fire_OnUpdateUploadFileList() {
    return this->FireForResult(MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST);
  }
  HRESULT Fire_OnUploadVideoCheckChange() {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_VIDEO_CHECK_CHANGE);
  }
  HRESULT Fire_OnNeedRequestUploadVideos() {
    return this->FireForResult(MANAGER_EVENT_NEED_REQUEST_UPLOAD_VIDEOS);
  }
  HRESULT Fire_OnUploadVideoDataLoadStatus(LONG nStatus) {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, nStatus);
  }
  HRESULT Fire_OnDeleteUploadResult(LONG nResult) {
    return this->FireForResult(MANAGER_EVENT_DELETE_UPLOAD_RESULT, nResult);
  }
  HRESULT Fire_OnUploadSortTypeChange(LONG nSortType) {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_SORT_TYPE_CHANGE, nSortType);
  }
  HRESULT Fire_OnAddVideosToAlbum() {
    return this->FireForResult(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM);
  }
  HRESULT Fire_OnMoveVideoToAlbumResult(LONG nResult) {
    return this->FireForResult(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, nResult);
  }
  HRESULT Fire_OnManualReleaseResult(LONG nResult) {
    return this->FireForResult(MANAGER_EVENT_MANUAL_RELEASE_RESULT, nResult);
  }
  HRESULT Fire_OnUpdateVideoItem(IDispatch* pItem) {
    return this->FireForResult(MANAGER_EVENT_UPDATE_VIDEO_ITEM, pItem);
  }
  HRESULT Fire_OnRequestAlbumFail() {
    return this->FireForResult(MANAGER_EVENT_REQUEST_ALBUM_FAIL);
  }
  HRESULT Fire_OnUploadAlbumListLoadStatus(LONG nStatus) {
    return this->FireForResult(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS, nStatus);
  }
  HRESULT Fire_OnAlbumVideoListLoadStatus(LONG nStatus) {
    return this->FireForResult(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, nStatus);
  }
  HRESULT Fire_OnDeleteAlbumResult(LONG nResult) {
    return this->FireForResult(MANAGER_EVENT_DELETE_ALBUM_RESULT, nResult);
  }
  HRESULT Fire_OnRecommendVideoResult(LONG nResult, LONG nRemainCount) {
    return this->FireForResult(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT, nResult, nRemainCount);
  }

 protected:
  ~CProxy_IUploadListManagerEvents() = default;
};
