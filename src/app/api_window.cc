#include "app/api_window.h"

#include "app/api.h"
#include "desktop/window.h"

namespace lanwo::app {

http::Response handleWindowSize(App& /*app*/, const http::Request& req) {
  int w = 0, h = 0;
  if (!decodeJSON(req, [&](ObjectReader& r) {
        r.field("w", w);
        r.field("h", h);
      }))
    return fail(400, "参数格式错误");
  if (w < 600 || w > 4000 || h < 480 || h > 3000) return fail(400, "尺寸超出范围");
  (void)desktop::resizeWindow(w, h);  // no window in the plain HTTP mode: nothing to do
  return okJSON();
}

}  // namespace lanwo::app
