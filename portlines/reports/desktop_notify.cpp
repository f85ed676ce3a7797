#include "desktop_notify.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tirvo {

namespace {

// The body may be read as markup (servers with "body-markup"): names and
// values from the port's settings must show as text, never as markup.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

NotifyResult NotifyDesktop(const std::string& program, const std::string& summary, const std::string& body) {
  // The session bus, as sd_bus_open_user finds it, but with the short
  // timeout set before the connection's first call.
  std::string address;
  if (const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    address = set;
  } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    address = "unix:path=" + std::string(runtime) + "/bus";
  } else {
    return NotifyResult::NoBus;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return NotifyResult::Failed;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_set_method_call_timeout(bus, kNotifyTimeoutUs) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return NotifyResult::NoBus;
  }
  const std::string markupSafeBody = Escaped(body);
  sd_bus_error error{};  // SD_BUS_ERROR_NULL (a compound literal, which C++ has not)
  sd_bus_message* reply = nullptr;
  // Notify(app_name s, replaces_id u, app_icon s, summary s, body s,
  //        actions as, hints a{sv}, expire_timeout i)
  const int r = sd_bus_call_method(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
                                   program.c_str(), 0u, program.c_str(), summary.c_str(), markupSafeBody.c_str(), 0, 1,
                                   "desktop-entry", "s", program.c_str(), -1);
  NotifyResult result = NotifyResult::Sent;
  if (r < 0) {
    const bool noService = sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                           sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    result = noService ? NotifyResult::NoService : NotifyResult::Failed;
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return result;
}

}  // namespace tirvo
