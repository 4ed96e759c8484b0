// The flow check's sample video is a file a browser plays: Chromium reads it as a 64 × 48
// video of two seconds and draws its frames (the light band where the first frame has it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "publish/sample.h"
#include "support/browser_env.h"

using namespace lanwo;
using namespace lanwo::testing;
using namespace std::chrono_literals;

namespace {

TEST(SampleVideo, ChromiumPlaysItAsTwoSecondsOf64By48) {
  if (!std::getenv("DISPLAY") || ::access(chromiumPath().c_str(), X_OK) != 0) GTEST_SKIP() << "needs a display and Chromium";
  const std::string mp4 = publish::sampleVideoMP4();
  ASSERT_LT(mp4.size(), 200u * 1024) << "not small";
  setConsole([mp4](const http::Request& r) -> std::optional<http::Response> {
    if (r.path != "/sample.mp4") return std::nullopt;
    return http::Response::text(200, mp4, "video/mp4");
  });
  auto b = launchOwn();
  ASSERT_TRUE(b);
  const Ctx ctx = Context::background();
  // The frame is read once the video has drawn it (a loaded machine may take a moment after
  // the first frame is announced): the canvas is tried again until its pixels are opaque.
  auto started = b->Eval(ctx,
                         "window.__r='';(function(){var v=document.createElement('video');v.muted=true;"
                         "function draw(){var c=document.createElement('canvas');c.width=64;c.height=48;"
                         "var g=c.getContext('2d');g.drawImage(v,0,0);var a=g.getImageData(0,0,1,1).data,"
                         "m=g.getImageData(32,24,1,1).data;if(a[3]<255||m[3]<255){setTimeout(draw,50);return;}"
                         "window.__r=JSON.stringify({w:v.videoWidth,h:v.videoHeight,d:v.duration,corner:a[0],middle:m[0]});}"
                         "v.onloadeddata=draw;"
                         "v.onerror=function(){window.__r='error '+(v.error&&v.error.code);};"
                         "v.src='/sample.mp4';document.body.appendChild(v);})();'ok'");
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_TRUE(b->WaitJS(ctx, "!!window.__r", 30s));
  auto r = b->Eval(ctx, "window.__r");
  ASSERT_TRUE(r);
  auto j = parseJSON(*r);
  ASSERT_TRUE(j && j->is_object()) << *r;
  EXPECT_EQ((*j)["w"], 64);
  EXPECT_EQ((*j)["h"], 48);
  EXPECT_NEAR((*j)["d"].get<double>(), 2.0, 0.15);
  // The first frame: the band over the top left corner (light), mid grey in the middle.
  EXPECT_GT((*j)["corner"].get<int>(), 180) << *r;
  EXPECT_NEAR((*j)["middle"].get<int>(), 128, 20) << *r;
  setConsole(nullptr);
}

}  // namespace
