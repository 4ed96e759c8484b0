/*
 * Sends one desktop notification per call over a session bus connection opened for it and closed
 * again before returning. The steps run in order (find the bus address, connect, call Notify), and
 * the first that fails ends the call with its GError text in the returned error.
 */
#include "desktop/notify.h"

#include <gio/gio.h>

#include <memory>

namespace lanwo::desktop {

namespace {

// Takes over e and frees it, so the caller must not use it afterwards; null gives "unknown".
std::string takeMessage(GError* e) {
  std::string m = e && e->message ? e->message : "unknown";
  if (e) g_error_free(e);
  return m;
}

}  // namespace

bool notificationsOffered() { return true; }

Status notify(const std::string& title, const std::string& body) {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) return Err("没有桌面会话总线：" + takeMessage(err));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!bus) return Err("连不上桌面会话总线：" + takeMessage(err));
  // Closes the connection on every return below; it belongs to this call alone, so no other user
  // loses it.
  std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> hold(bus, [](GDBusConnection* c) {
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  });
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new uses up both builders and the call takes the floating tuple, so a failure leaves
  // only err to free.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "岚沃公众号上传", 0u, "lanwo", title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!reply) return Err("桌面通知没发出去：" + takeMessage(err));
  g_variant_unref(reply);
  return Ok();
}

}  // namespace lanwo::desktop
