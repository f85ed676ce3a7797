#include <QApplication>
#include <cstdlib>

#include "form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("ics307");
  QApplication::setDesktopFileName("ics307");
  Form1 form;
  form.show();
  const int code = QApplication::exec();
  // The window is gone; the word in flight and the latest value still go out.
  // A port that hangs cannot hold the exit: past the bound the tuner's thread
  // is still in the library, so end here, before any static destructor (the
  // library's among them) can run under it.
  if (!form.FinishTuning()) std::_Exit(code);
  return code;
}
