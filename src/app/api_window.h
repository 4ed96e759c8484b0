// /api/window/size: the desktop window's size, set from the page.
#pragma once

#include "http/message.h"

namespace lanwo::app {

class App;

// Body {"w": width, "h": height} in pixels: 200 {"ok": true}; an undecodable body 400
// "参数格式错误"; width outside 600…4000 or height outside 480…3000 400 "尺寸超出范围". Any
// method. Resizes the window in desktop mode and does nothing else in the plain HTTP mode.
http::Response handleWindowSize(App& app, const http::Request& req);

}  // namespace lanwo::app
