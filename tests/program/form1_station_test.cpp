// The window's bar as the Hamlib server moves and reads it, from the
// server's thread: the bar moves as after a key press, and the texts and the
// chip follow. Offscreen, with the recording port layer.
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>
#include <thread>

#include "form1.h"
#include "form1_station.h"
#include "recorder.h"

class Form1StationTest : public QObject {
  Q_OBJECT

  Form1* form = nullptr;
  QScrollBar* bar = nullptr;

  QString Text1() const { return form->findChild<QLineEdit*>("Text1")->text(); }
  // Set from a thread of its own, as the server does.
  void SetFromAnotherThread(std::int16_t value) {
    Form1Station station(*form);
    std::thread([&] { station.SetBar(value); }).join();
  }

 private slots:
  void init() {
    RecordedCalls().clear();
    form = new Form1;
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    bar = form->findChild<QScrollBar*>("HScroll1");
  }
  void cleanup() {
    delete form;
    form = nullptr;
  }

  void aClientMovesTheBarAndTheTextsAndTheChipFollow() {
    SetFromAnotherThread(1415);
    QCOMPARE(Form1Station(*form).Bar(), 1415);  // read at once, before the window's thread has run
    QTRY_COMPARE(bar->value(), 1415);
    QTRY_COMPARE(Text1(), QString("7075"));
    QTRY_COMPARE(LatchedWords(RecordedSnapshot()).size(), std::size_t{1});
  }

  void theFirstSetToWhereTheBarIsProgramsTheChipOnce() {
    SetFromAnotherThread(100);  // where the bar starts: nothing has been sent yet
    QTRY_COMPARE(Text1(), QString("500"));
    SetFromAnotherThread(100);
    QTest::qWait(100);
    QCOMPARE(LatchedWords(RecordedSnapshot()).size(), std::size_t{1});
  }

  void aKeyPressIsWhatTheNextReadGets() {
    QTest::keyClick(bar, Qt::Key_End);
    QCOMPARE(Form1Station(*form).Bar(), 6000);
  }
};

QTEST_MAIN(Form1StationTest)
#include "form1_station_test.moc"
