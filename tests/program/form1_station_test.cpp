// The window's bar as the Hamlib server moves and reads it, from the
// server's thread: the bar moves as after a key press, and the texts and the
// chip follow. Offscreen, with the recording port layer.
#include <QLineEdit>
#include <QScrollBar>
#include <QtTest>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "form1.h"
#include "form1_station.h"
#include "recorder.h"
#include "retune.h"

namespace {

// The process's resident memory in KiB.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

class Form1StationTest : public QObject {
  Q_OBJECT

  Form1* form = nullptr;
  QScrollBar* bar = nullptr;
  std::uint32_t word14000 = 0;  // the chip's word for 14000 kHz (bar 2800)

  QString Text1() const { return form->findChild<QLineEdit*>("Text1")->text(); }
  // Set from a thread of its own, as the server does.
  void SetFromAnotherThread(std::int16_t value) {
    Form1Station station(*form);
    std::thread([&] { station.SetBar(value); }).join();
  }

 private slots:
  void initTestCase() {
    RecordedCalls().clear();
    Retune(2800);
    word14000 = LatchedWords(RecordedCalls()).at(0);
  }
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

  // A client floods the bar with sets faster than the window's thread can
  // follow: one move waits for that thread, carrying the latest value, so
  // nothing piles up for it, and the chip gets the last value's word as soon
  // as the thread runs, once.
  void aFloodOfSetsLeavesOneMoveWaitingWithTheLatestValue() {
    int moves = 0;
    connect(bar, &QScrollBar::valueChanged, form, [&moves] { ++moves; });
    const long before = ResidentKiB();
    Form1Station station(*form);
    std::thread([&station] {
      for (int i = 0; i < 400000; ++i) station.SetBar(static_cast<std::int16_t>(kBarMin + i % 5000));
      station.SetBar(2800);
    }).join();
    const long grown = ResidentKiB() - before;
    QVERIFY2(grown < 8 * 1024, qPrintable(QString("the flood grew the process by %1 KiB").arg(grown)));
    QCOMPARE(station.Bar(), 2800);
    QCoreApplication::processEvents();
    QCOMPARE(moves, 1);
    QCOMPARE(bar->value(), 2800);
    QCOMPARE(Text1(), QString("14000"));
    QVERIFY(form->WaitTuned(std::chrono::seconds(5)));
    QCOMPARE(LatchedWords(RecordedSnapshot()), std::vector<std::uint32_t>{word14000});
  }

  void aKeyPressIsWhatTheNextReadGets() {
    QTest::keyClick(bar, Qt::Key_End);
    QCOMPARE(Form1Station(*form).Bar(), 6000);
  }
};

QTEST_MAIN(Form1StationTest)
#include "form1_station_test.moc"
