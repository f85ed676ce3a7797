// A user's locale whose numbers take a decimal comma (de_DE.UTF-8), made
// with localedef in a folder of the test's own (LOCPATH), so that it is
// there on any machine with Debian's locales package, generated or not.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <filesystem>
#include <string>

class DecimalCommaLocale {
 public:
  DecimalCommaLocale() {
    char name[] = "/tmp/ics307-locale-XXXXXX";
    if (!::mkdtemp(name)) return;
    folder_ = name;
    const std::string make = "localedef -c -i de_DE -f UTF-8 " + folder_ + "/de_DE.UTF-8";
    made_ = std::system(make.c_str()) == 0;
  }
  ~DecimalCommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // The folder to name in LOCPATH for another process.
  const std::string& folder() const { return folder_; }

  // Makes it the process's LC_NUMERIC, as Qt does with the user's locale;
  // true once a number is written with a comma.
  bool Use() const {
    if (!made_) return false;
    ::setenv("LOCPATH", folder_.c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return false;
    return std::localeconv()->decimal_point == std::string(",");
  }

 private:
  std::string folder_;
  bool made_ = false;
};
