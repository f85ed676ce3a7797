// Messages to the user, each distinct one said once: on standard error, and,
// where the program is not on a terminal, also as a desktop notification.
#pragma once

#include <functional>
#include <ostream>
#include <set>
#include <string>

namespace tirvo {

class Reporter {
 public:
  // Shows a problem (summary) and its remedy (body) on the desktop.
  using Notify = std::function<void(const std::string& summary, const std::string& body)>;

  explicit Reporter(std::ostream& out, Notify notify = {}) : out_(out), notify_(std::move(notify)) {}

  // Says the problem and its remedy unless something with the same key was
  // said before. `desktop` false keeps it off the desktop (for what only
  // someone at a terminal needs).
  void Once(const std::string& key, const std::string& summary, const std::string& body = {},
            bool desktop = true) {
    if (!said_.insert(key).second) return;
    out_ << "tirvo: " << summary << (body.empty() ? "" : " ") << body << '\n' << std::flush;
    if (desktop && notify_) notify_(summary, body);
  }

 private:
  std::ostream& out_;
  Notify notify_;
  std::set<std::string> said_;
};

}  // namespace tirvo
