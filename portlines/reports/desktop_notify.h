// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus), for a program started
// from a desktop menu, whose standard error nobody reads.
#pragma once

#include <string>

namespace tirvo {

enum class NotifyResult {
  Sent,
  NoBus,      // no session bus to connect to
  NoService,  // the bus has no notification service
  Failed,     // any other failure, a timeout included
};

// Every bus call waits at most this long.
constexpr unsigned long long kNotifyTimeoutUs = 250'000;

// Shows one notification: the program's name and icon, the problem as the
// summary, the remedy as the body. Connects to the session bus named by the
// environment (DBUS_SESSION_BUS_ADDRESS, or the user's runtime directory).
NotifyResult NotifyDesktop(const std::string& program, const std::string& summary, const std::string& body);

}  // namespace tirvo
