// A session bus of the test's own (dbus-daemon) with a notification service on it that records
// every notification it is sent: the desktop's notifications, seen without a desktop.
//
// The constructor starts the bus, points DBUS_SESSION_BUS_ADDRESS of this process at it and
// owns org.freedesktop.Notifications there (from a thread of its own running a GLib loop); the
// destructor ends both and puts the old address back.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lanwo::testing {

// Two threads share this object. The constructing thread launches the daemon, then waits on cv_
// while serve(), on thread_, connects, registers the object and asks for the name; owned_ or
// failed_ reports the outcome. Each Notify call then reaches onCall on that second thread, which
// appends to notes_ under mu_, and notes() hands out a copy. end() runs the teardown in order:
// stop the loop, join the thread, end the daemon, restore the environment. The address is set for
// the whole process, so code under test must look it up while the object lives.
class NotifyBus {
 public:
  struct Note {
    std::string app, summary, body;
  };

  static bool canRun() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

  NotifyBus() {
    // Copied because the setenv below may invalidate the pointer. An unset variable leaves
    // oldAddress_ empty, so end() can tell "unset" from "set to an empty text".
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) oldAddress_ = old;
    // With --fork the daemon outlives the process popen started, so pclose returns while the bus
    // keeps running. The reads below expect the address line first and the pid line second.
    FILE* p = ::popen("/usr/bin/dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    if (!p) throw std::runtime_error("dbus-daemon did not start");
    char line[1024];
    if (std::fgets(line, sizeof line, p)) address_ = trim(line);
    if (std::fgets(line, sizeof line, p)) pid_ = std::atoi(line);
    ::pclose(p);
    // atoi gives 0 for text that is no number, so a garbled pid line fails here too, before the
    // environment is changed or the thread started.
    if (address_.empty() || pid_ <= 0) throw std::runtime_error("dbus-daemon gave no address");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    // Started in the constructor body, when mu_ and cv_ exist although they are declared after
    // thread_. address_ is not written again, so serve() reads it without the lock.
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(30), [&] { return owned_ || failed_; }) || failed_) {
      // end() takes mu_ itself and the mutex is not recursive, so holding it here would deadlock.
      lk.unlock();
      // A constructor that throws gets no destructor call, and destroying a joinable std::thread
      // would terminate the program.
      end();
      throw std::runtime_error("the notification service did not get its name on the bus");
    }
  }
  ~NotifyBus() { end(); }
  NotifyBus(const NotifyBus&) = delete;
  NotifyBus& operator=(const NotifyBus&) = delete;

  std::vector<Note> notes() const {
    std::lock_guard lk(mu_);
    return notes_;
  }

 private:
  void end() {
    // A quit before the loop runs is lost: asked again until the thread is through.
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (done_) break;
        if (loop_) g_main_loop_quit(loop_);
      }
      // Slept without the lock, since serve() needs mu_ to clear loop_ and set done_.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (thread_.joinable()) thread_.join();
    // The daemon forked away and is not a child of this process, so it is signalled by pid and not
    // waited for.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (oldAddress_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
  }

  // Runs on the thread of serve(), whose context was the default when the object was registered.
  // Every path must answer inv exactly once, because the answering call also releases it.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* bus = static_cast<NotifyBus*>(self);
    if (g_strcmp0(method, "Notify") == 0) {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      GVariant *actions = nullptr, *hints = nullptr;
      // "&s" lends pointers into params, which Note copies into strings; "@as" and "@a{sv}" give
      // new references, hence the two unrefs below. The format must match the argument types in
      // serve()'s XML.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      guint32 id;
      {
        std::lock_guard lk(bus->mu_);
        bus->notes_.push_back(Note{app, summary, body});
        // Ids count from 1. replaces is read but not acted on: a third call that replaces 1 is
        // still appended and gets id 3.
        id = static_cast<guint32>(bus->notes_.size());
      }
      g_variant_unref(actions);
      g_variant_unref(hints);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
      return;
    }
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "not offered");
  }

  void serve() {
    GMainContext* ctx = g_main_context_new();
    // Must come before the object is registered: GLib delivers its calls to the context that is
    // the thread's default at that moment, and only ctx is run here.
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    // Registered before the name is requested, so the object is already there when a client sees
    // the name owned.
    bool ok = conn && info &&
              g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                                this, nullptr, nullptr) > 0;
    if (ok) {
      // The 10 second limit is below the constructor's 30, so an unanswered request is reported
      // through failed_. A failed call leaves answer at 0 and ok becomes false.
      GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      guint32 answer = 0;
      if (r) {
        g_variant_get(r, "(u)", &answer);
        g_variant_unref(r);
      }
      ok = answer == 1;  // the primary owner
    }
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard lk(mu_);
      // Set under the same lock as the outcome flag, so loop_ is already in place when the
      // constructor wakes.
      loop_ = loop;
      (ok ? owned_ : failed_) = true;
    }
    cv_.notify_all();
    if (ok) g_main_loop_run(loop);
    if (err) g_error_free(err);
    if (info) g_dbus_node_info_unref(info);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    {
      std::lock_guard lk(mu_);
      // Cleared under the lock before the unref, so end() cannot quit a loop that has been freed.
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::optional<std::string> oldAddress_;
  std::string address_;
  int pid_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  GMainLoop* loop_ = nullptr;            // guarded by mu_
  std::condition_variable cv_;
  bool owned_ = false, failed_ = false, done_ = false;  // guarded by mu_
  std::vector<Note> notes_;              // guarded by mu_
};

}  // namespace lanwo::testing
