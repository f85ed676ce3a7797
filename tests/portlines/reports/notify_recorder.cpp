// A notification service for the tests: owns org.freedesktop.Notifications
// on the session bus named by DBUS_SESSION_BUS_ADDRESS and writes each Notify
// call to a file, one line each:
//
//   app_name|app_icon|desktop-entry hint|summary|body
//
//   notify_recorder FILE
//
// The file is created once the name is owned. Ends on SIGTERM, or after a
// minute at most.
#include <signal.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t stop = 0;
unsigned calls = 0;

int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* file = static_cast<std::FILE*>(userdata);
  const char *app = "", *icon = "", *summary = "", *body = "", *entry = "";
  std::uint32_t replaces = 0;
  int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
  if (r >= 0) r = sd_bus_message_skip(m, "as");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = "";
    sd_bus_message_read(m, "s", &key);
    if (std::strcmp(key, "desktop-entry") == 0) {
      sd_bus_message_read(m, "v", "s", &entry);
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  if (r < 0) return r;
  std::fprintf(file, "%s|%s|%s|%s|%s\n", app, icon, entry, summary, body);
  std::fflush(file);
  return sd_bus_reply_method_return(m, "u", ++calls);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  signal(SIGTERM, [](int) { stop = 1; });
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return 1;
  const std::string temp = std::string(argv[1]) + ".part";
  std::FILE* file = std::fopen(temp.c_str(), "w");
  if (!file) return 1;
  if (sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                               kVtable, file) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0 ||
      std::rename(temp.c_str(), argv[1]) != 0) {
    return 1;
  }
  const time_t end = time(nullptr) + 60;
  while (!stop && time(nullptr) < end) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r == 0) sd_bus_wait(bus, 200'000);
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
