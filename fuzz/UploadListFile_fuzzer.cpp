// The persisted upload list's reader on any file content.
//
// Whatever the input, reading must not crash, hang or recurse without bound. Whatever the bounds
// check lets through, TinyXML must build no deeper tree than the bound (the check and the parser
// agree on the markup). Records that were read, written again and read back come out the same.

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "manager/IUploadListManger.h"
#include "manager/UploadListFile.h"

namespace {

using FuzzCheck::Check;

// The deepest element nesting of |doc|, walked without recursion.
int DepthOf(const TiXmlDocument& doc) {
  int nDeepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> stack{{&doc, 0}};
  while (!stack.empty()) {
    const auto [pNode, nDepth] = stack.back();
    stack.pop_back();
    if (nDepth > nDeepest) nDeepest = nDepth;
    for (const TiXmlElement* pChild = pNode->FirstChildElement(); pChild != nullptr;
         pChild = pChild->NextSiblingElement()) {
      stack.emplace_back(pChild, nDepth + 1);
    }
  }
  return nDeepest;
}

bool SameRecord(const SStoredUploadItem& a, const SStoredUploadItem& b) {
  // The error code is stored only for failed items.
  const bool bSameError =
      a.nStatus == UPLOAD_ITEM_FAILED ? a.strErrorCode == b.strErrorCode : b.strErrorCode.empty();
  return a.strVid == b.strVid && a.strMd5 == b.strMd5 && a.strSha1 == b.strSha1 &&
         a.strCheckKey == b.strCheckKey && a.strServerName == b.strServerName &&
         a.nServerPort == b.nServerPort && a.strFid == b.strFid && a.nStatus == b.nStatus &&
         bSameError && a.strFilePath == b.strFilePath && a.llFileSize == b.llFileSize &&
         a.llFileTime == b.llFileTime;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (CUploadListFile::IsWithinBounds(text)) {
    const std::string strText(text);
    TiXmlDocument doc;
    doc.Parse(strText.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    Check(DepthOf(doc) <= CUploadListFile::kMaxNesting, "nesting within the bound");
  }

  std::vector<SStoredUploadItem> items;
  if (!CUploadListFile::LoadText(text, items)) {
    Check(items.empty(), "no records from an unreadable file");
    return 0;
  }
  std::string strSaved;
  Check(CUploadListFile::BuildText(items, strSaved), "text built");
  std::vector<SStoredUploadItem> again;
  Check(CUploadListFile::LoadText(strSaved, again), "written text reads back");
  Check(again.size() == items.size(), "as many records");
  for (std::size_t i = 0; i < items.size(); ++i) Check(SameRecord(items[i], again[i]), "record");
  return 0;
}
