#include <signal.h>

#include <QApplication>
#include <QTimer>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "form1.h"
#include "form1_station.h"
#include "port_claim.h"
#include "reference.h"
#include "rig_protocol.h"
#include "rig_server.h"
#include "run_modes.h"

using program::Options;

int main(int argc, char* argv[]) {
  // A Hamlib client that has gone is an error on its own connection, not the
  // end of the program.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto parsed = program::ParseCommandLine(arguments);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    std::cerr << "ics307: " << *problem << "\nTry 'ics307 --help'.\n";
    return 2;
  }
  Options& options = std::get<Options>(parsed);
  switch (options.mode) {
    case Options::Mode::Help: program::PrintUsage(std::cout); return 0;
    case Options::Mode::Version: std::cout << "ics307 " << ICS307_VERSION << "\n"; return 0;
    default: break;
  }

  // The settings: the board's (reference, offset) for every mode; where to
  // listen from the command line, else the user's settings.
  const program::UserSettings settings = program::ReadUserSettings();
  for (const std::string& problem : settings.problems) std::cerr << "ics307: " << problem << "\n";
  if (!options.referenceHz && settings.referenceRefused) {
    std::cerr << "ics307: the board's reference is not known; correct it (or give --reference HZ). Nothing was "
                 "sent.\n";
    return 2;
  }
  SetReferenceHz(options.referenceHz.value_or(settings.referenceHz.value_or(kDefaultReferenceHz)));
  station::SetOffsetHz(settings.offsetHz);
  if (options.mode == Options::Mode::Calibrate) return program::Calibrate(options.reading, std::cout, std::cerr);
  // Every word that reaches the chip, however it was set, is kept.
  program::KeepLastFrequency(std::cerr);
  if (options.mode == Options::Mode::Set) return program::SetOnce(options.frequency, std::cout, std::cerr);
  std::optional<station::ListenAddress> listen = options.rigctld;
  if (!listen) listen = settings.rigctld;
  if (options.mode == Options::Mode::NoWindow) {
    if (!listen) {
      std::cerr << "ics307: --no-window needs --rigctld [HOST:]PORT (or rigctld = [HOST:]PORT in "
                << program::UserSettingsPath() << ")\nTry 'ics307 --help'.\n";
      return 2;
    }
    return program::ServeWithoutWindow(*listen, std::cerr, settings.restore);
  }

  std::unique_ptr<station::RigServer> server;
  if (listen) {
    std::string problem;
    server = station::RigServer::Listen(*listen, &problem);
    if (!server) {
      std::cerr << "ics307: " << problem << "\n";
      if (options.rigctld) return 1;  // asked for on the command line: not without it
    }
  }
  // The window comes up even when another ics307 has the port: that is said,
  // and the user decides which one to close.
  bool held = false;
  const auto claim = program::ClaimPort(server ? server->Where().Text() : "", "7075000", std::cerr, &held);

  // The window toolkit takes its own options (-platform and the like) from
  // what is left; anything it does not know is a mistake.
  std::vector<char*> toolkitArguments{argv[0]};
  for (std::string& other : options.others) toolkitArguments.push_back(other.data());
  int toolkitCount = static_cast<int>(toolkitArguments.size());
  toolkitArguments.push_back(nullptr);
  QApplication app(toolkitCount, toolkitArguments.data());
  // Qt has set the user's locale for the whole process. The window shows
  // numbers its own way (QLocale); what the program and the port-line library
  // read and write (settings, port values, the Hamlib protocol, the virtual
  // chip's lines) keeps the C locale's point.
  std::setlocale(LC_NUMERIC, "C");
  if (toolkitCount > 1) {
    std::cerr << "ics307: unknown option or argument \"" << toolkitArguments[1] << "\"\nTry 'ics307 --help'.\n";
    return 2;
  }
  QApplication::setApplicationName("ics307");
  QApplication::setDesktopFileName("ics307");
  Form1 form;
  Form1Station bar(form);
  if (server) {
    // Clients are served once the tuner has tried to open COM1 (a remote
    // port may take a while): one that connects before waits in the
    // system's queue, rather than be told the chip cannot be reached. The
    // window comes up meanwhile.
    auto serve = [&server, &bar] {
      server->Serve(bar);
      std::cerr << "ics307: " << server->Greeting() << "\n";
    };
    if (form.PortOpened()) {
      serve();
    } else {
      auto* opening = new QTimer(&form);
      QObject::connect(opening, &QTimer::timeout, &form, [opening, &form, serve] {
        if (!form.PortOpened()) return;
        opening->stop();
        serve();
      });
      opening->start(10);
    }
  }
  form.show();
  const int code = QApplication::exec();
  if (server) server->Stop();  // before the window it tunes goes
  // The window is gone; the word in flight and the latest value still go out.
  // A port that hangs cannot hold the exit: past the bound the tuner's thread
  // is still in the library, so end here, before any static destructor (the
  // library's among them) can run under it.
  if (!form.FinishTuning()) std::_Exit(code);
  program::FinishKeeping();
  return code;
}
