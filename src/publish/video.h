// The pieces of the video library that publishing works with: the publish key under which
// the ledger records a video, and the lookup of one video of an account's folder.
#pragma once

#include <string>

#include "base/error.h"
#include "mp/types.h"
#include "mp/video.h"

namespace lanwo::publish {

// "path|size|modification time in whole seconds". No account in it: the ledger tells whether
// this file, with this size and time, was published by any account. A rewritten file counts
// as new.
std::string publishKey(const mp::VideoItem& v);

// The video of the account's folder whose path or title equals path (ignoring case), first
// in scan order. Fails with "没有指定视频" for an empty path, the scan's own error, or
// "素材目录里找不到这条视频：<file name>".
Result<mp::VideoItem> findVideoItem(const std::string& path, const mp::Account& acc);

}  // namespace lanwo::publish
