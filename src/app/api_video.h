// The video pane's endpoints: the view of one video as the page shows it.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "mp/store.h"
#include "mp/types.h"
#include "mp/video.h"

namespace lanwo::app {

// One video as the page shows it, with its publish state from the ledger.
Json videoView(const mp::Store& store, const mp::VideoItem& v);

// Image extensions /api/localimage serves.
bool isImagePath(std::string_view path);

}  // namespace lanwo::app
