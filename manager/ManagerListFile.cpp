// The persisted upload list of the signed-in account.
#include "manager/UploadListManger.h"

STDMETHODIMP CUploadListManger::SaveUploadFileList() { return S_OK; }

void CUploadListManger::_LoadUploadFileList() {}

void CUploadListManger::_RememberFileStamp(IUploadList* /*pItem*/,
                                           const Platform::WString& /*strPath*/) {}

Platform::WString CUploadListManger::BuildUploadListFilePath() const { return {}; }
