// Messages to the user, each distinct one said once.
#pragma once

#include <ostream>
#include <set>
#include <string>

namespace tirvo {

class Reporter {
 public:
  explicit Reporter(std::ostream& out) : out_(out) {}
  // Writes the message unless one with the same key was written before.
  void Once(const std::string& key, const std::string& message) {
    if (said_.insert(key).second) out_ << "tirvo: " << message << '\n' << std::flush;
  }

 private:
  std::ostream& out_;
  std::set<std::string> said_;
};

}  // namespace tirvo
