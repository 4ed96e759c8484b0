#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (Debug, in build-tsan) and runs those that exercise
# threads: contexts, the task manager and the state view, the application log, the store
# under concurrent writers, the HTTP server and client under concurrent requests, the mock
# platform, the browser provisioner's single flight, the program itself run as a child (its
# server and modes, against test servers), the DevTools connection and the login manager
# (browser tests, on a virtual display), and the batch runner with its queue file. A race
# report fails the test that showed it.
# Extra arguments go to ctest (for example: -R Context).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DLANWO_SANITIZE=OFF -DLANWO_TESTS=ON -DLANWO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build-tsan -j"$(nproc)" --target \
  test_base test_http test_mp test_mockmp test_lbrowser test_app test_cdp test_console test_batch lanwo
suites=(
  Context                                       # base
  HttpServer HttpWrappers ClientBody            # http
  StoreTest StoreUpdate ClientRequest           # mp
  Mock                                          # mockmp
  AppBrowserTest                                # lbrowser
  App TaskManager TaskEndpoints StateTag ConcurrentWrites   # app
  Process DiagnosticModes SelfTest                          # the program as a child
  PipeTransport Connection BrowserLaunch BrowserBasics BrowserCookies BrowserTabs BrowserFaults PageTest  # cdp
  Login LoginE2E                                            # console: the login manager
  Runner Queue QueueFile Setup                              # batch
)
pattern="^($(IFS='|'; echo "${suites[*]}"))\\."
# No suppressions: the libraries underneath (libmicrohttpd, libcurl) are not compiled with
# the sanitizer, so what it reports is in our code or in the tests.
export TSAN_OPTIONS="second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"
cd build-tsan
xvfb-run -a -s "-screen 0 1280x1024x24" ctest -R "$pattern" --output-on-failure --timeout 900 -j"$(nproc)" "$@"
