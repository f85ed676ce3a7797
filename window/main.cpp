#include <QApplication>

#include "form1.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("ics307");
  QApplication::setDesktopFileName("ics307");
  Form1 form;
  form.show();
  return QApplication::exec();
}
