// The window on the offscreen platform, with the recording port layer. The
// words go out on the tuner's thread: a test waits for it to go idle before
// it reads what was sent.
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QAccessible>
#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "form1.h"
#include "recorder.h"
#include "retune.h"
#include "twips.h"

namespace {

using namespace std::chrono_literals;

int TuningRuns() { return CountCalls(RecordedSnapshot(), PortCall::Dtr) / 2; }

std::uint32_t WordFor(int bar) {
  RecordedCalls().clear();
  Retune(static_cast<std::int16_t>(bar));
  const std::uint32_t word = LatchedWords(RecordedCalls()).at(0);
  RecordedCalls().clear();
  return word;
}

// A slow port: holds the tuner's thread in the middle of its next word until
// released.
struct PortHold {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int lineCalls = 0;
    bool held = false, released = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  PortHold() {
    SetCallHook([s = state](const PortCall&) {
      std::unique_lock lock(s->mutex);
      if (++s->lineCalls != 30) return;
      s->held = true;
      s->changed.notify_all();
      s->changed.wait(lock, [&] { return s->released; });
    });
  }
  ~PortHold() {
    Release();
    SetCallHook({});
  }
  bool WaitHeld() {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, 10s, [&] { return state->held; });
  }
  void Release() {
    std::lock_guard lock(state->mutex);
    state->released = true;
    state->changed.notify_all();
  }
};

QStyleOptionSlider BarStyle(QScrollBar* bar) {
  QStyleOptionSlider opt;
  opt.initFrom(bar);
  opt.subControls = QStyle::SC_All;
  opt.orientation = Qt::Horizontal;
  opt.state |= QStyle::State_Horizontal;
  opt.minimum = bar->minimum();
  opt.maximum = bar->maximum();
  opt.sliderPosition = bar->sliderPosition();
  opt.sliderValue = bar->value();
  opt.singleStep = bar->singleStep();
  opt.pageStep = bar->pageStep();
  return opt;
}

QPoint Centre(QScrollBar* bar, QStyle::SubControl part) {
  const QStyleOptionSlider opt = BarStyle(bar);
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, part, bar).center();
}

void Mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

  Form1* form = nullptr;
  QScrollBar* bar = nullptr;

  QLineEdit* Text(const char* name) { return form->findChild<QLineEdit*>(name); }

  // Sets the bar, lets its word go out, and forgets the calls so far.
  bool StartAt(int value) {
    bar->setValue(value);
    const bool idle = form->WaitTuned(10s);
    RecordedCalls().clear();
    return idle;
  }

  void CompareTextsWith(int value) {
    const auto texts = TuningTexts(static_cast<std::int16_t>(value));
    QVERIFY(texts.has_value());
    QCOMPARE(Text("Text1")->text().toStdString(), texts->Text1);
    QCOMPARE(Text("Text2")->text().toStdString(), texts->Text2);
    QCOMPARE(Text("Text3")->text().toStdString(), texts->Text3);
  }

 private slots:
  void init() {
    RecordedCalls().clear();
    form = new Form1;
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form));
    bar = form->findChild<QScrollBar*>("HScroll1");
    QVERIFY(bar);
    QVERIFY(form->WaitTuned(10s));  // the port is open
  }
  void cleanup() {
    delete form;
    form = nullptr;
  }

  void loadStepOpensCom1ThenPreparesTimingAndNothingElse() {
    const auto calls = RecordedSnapshot();
    QCOMPARE(calls.size(), std::size_t{2});
    QCOMPARE(calls[0].function, PortCall::Opencom);
    QCOMPARE(calls[0].name, std::string("COM1:"));
    QCOMPARE(calls[1].function, PortCall::Timeinit);
  }

  void initialState() {
    QCOMPARE(form->windowTitle(), QString("ICS307-2"));
    QCOMPARE(Text("Text1")->text(), QString("Text1"));
    QCOMPARE(Text("Text2")->text(), QString("Text2"));
    QCOMPARE(Text("Text3")->text(), QString("Text3"));
    QCOMPARE(bar->minimum(), 100);
    QCOMPARE(bar->maximum(), 6000);
    QCOMPARE(bar->value(), 100);
    QCOMPARE(bar->singleStep(), 1);
    QCOMPARE(bar->pageStep(), 400);
    QCOMPARE(QApplication::focusWidget(), bar);

    const char* captions[][2] = {{"Label1", "500 kHz"}, {"Label2", "2000 kHz"},
                                 {"Label3", "30 MHz"},  {"Label4", "120 MHz"},
                                 {"Label5", "kHz"},     {"Label6", "Ckl2, fVCO, RDW, VDW  "},
                                 {"Label7", "Byte2, Byte3"}};
    for (const auto& [name, caption] : captions) {
      const QLabel* label = form->findChild<QLabel*>(name);
      QVERIFY2(label, name);
      QCOMPARE(label->text(), QString(caption));
    }
  }

  void geometryInTwips() {
    const int dx = form->logicalDpiX(), dy = form->logicalDpiY();
    auto rect = [&](int l, int t, int w, int h) {
      return QRect(TwipsToPixels(l, dx), TwipsToPixels(t, dy), TwipsToPixels(w, dx),
                   TwipsToPixels(h, dy));
    };
    QCOMPARE(form->size(), QSize(TwipsToPixels(7125, dx), TwipsToPixels(3645, dy)));
    const struct {
      const char* name;
      QRect rect;
    } places[] = {
        {"HScroll1", rect(600, 600, 6015, 375)}, {"Text1", rect(720, 1560, 855, 375)},
        {"Text2", rect(720, 2160, 2295, 375)},   {"Text3", rect(720, 2760, 2295, 375)},
        {"Label1", rect(600, 240, 855, 255)},    {"Label2", rect(600, 1080, 855, 255)},
        {"Label3", rect(6000, 240, 855, 255)},   {"Label4", rect(6000, 1080, 855, 255)},
        {"Label5", rect(1680, 1680, 855, 255)},  {"Label6", rect(3240, 2280, 2655, 255)},
        {"Label7", rect(3240, 2880, 1695, 255)},
    };
    for (const auto& p : places) {
      const QWidget* control = form->findChild<QWidget*>(p.name);
      QVERIFY2(control, p.name);
      QCOMPARE(control->geometry(), p.rect);
    }
  }

  void twipsToPixels_data() {
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("pixels");
    QTest::newRow("client width at 96") << 7125 << 96 << 475;
    QTest::newRow("client height at 96") << 3645 << 96 << 243;
    QTest::newRow("one pixel at 96") << 15 << 96 << 1;
    QTest::newRow("rounds up from a half") << 12 << 60 << 1;
    QTest::newRow("rounds down below a half") << 11 << 60 << 0;
    QTest::newRow("client width at 144") << 7125 << 144 << 713;  // 712.5
    QTest::newRow("bar width at 120") << 6015 << 120 << 501;      // 501.25
  }
  void twipsToPixels() {
    QFETCH(int, twips);
    QFETCH(int, dpi);
    QFETCH(int, pixels);
    QCOMPARE(TwipsToPixels(twips, dpi), pixels);
  }

  void tabOrderRunsFromTheBarThroughTheTextBoxes() {
    QWidget* expected[] = {Text("Text1"), Text("Text2"), Text("Text3"), bar};
    for (QWidget* next : expected) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }

  // Each input, from a known start value, moves the bar to the value given and
  // causes exactly one tuning run.
  void inputs_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("value");
    QTest::newRow("Right") << 1000 << "Right" << 1001;
    QTest::newRow("Down") << 1000 << "Down" << 1001;
    QTest::newRow("Left") << 1000 << "Left" << 999;
    QTest::newRow("Up") << 1000 << "Up" << 999;
    QTest::newRow("Page Down") << 1000 << "PageDown" << 1400;
    QTest::newRow("Page Up") << 1000 << "PageUp" << 600;
    QTest::newRow("Home") << 1000 << "Home" << 100;
    QTest::newRow("End") << 1000 << "End" << 6000;
    QTest::newRow("right arrow button") << 1000 << "AddLine" << 1001;
    QTest::newRow("left arrow button") << 1000 << "SubLine" << 999;
    QTest::newRow("trough right of the thumb") << 100 << "AddPage" << 500;
    QTest::newRow("wheel towards the user") << 1000 << "WheelDown" << 1003;
    QTest::newRow("thumb drag") << 100 << "Drag" << -1;  // somewhere up the bar
  }
  void inputs() {
    QFETCH(int, start);
    QFETCH(QString, input);
    QFETCH(int, value);
    QVERIFY(StartAt(start));

    const std::map<QString, Qt::Key> keys = {
        {"Right", Qt::Key_Right},       {"Down", Qt::Key_Down}, {"Left", Qt::Key_Left},
        {"Up", Qt::Key_Up},             {"PageDown", Qt::Key_PageDown},
        {"PageUp", Qt::Key_PageUp},     {"Home", Qt::Key_Home}, {"End", Qt::Key_End}};
    const std::map<QString, QStyle::SubControl> parts = {{"AddLine", QStyle::SC_ScrollBarAddLine},
                                                         {"SubLine", QStyle::SC_ScrollBarSubLine},
                                                         {"AddPage", QStyle::SC_ScrollBarAddPage}};
    if (keys.count(input)) {
      QTest::keyClick(bar, keys.at(input));
    } else if (parts.count(input)) {
      const QPoint at = Centre(bar, parts.at(input));
      Mouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
      Mouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
    } else if (input == "WheelDown") {
      const QPoint at = bar->rect().center();
      QWheelEvent e(at, bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(bar, &e);
    } else if (input == "Drag") {
      QPoint at = Centre(bar, QStyle::SC_ScrollBarSlider);
      Mouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
      QVERIFY(bar->isSliderDown());
      for (int i = 0; i < 10; ++i) {
        at += QPoint(15, 0);
        Mouse(bar, QEvent::MouseMove, at, Qt::LeftButton);
      }
      QVERIFY(bar->value() > 200);
      QVERIFY(form->WaitTuned(10s));
      QCOMPARE(TuningRuns(), 0);  // nothing while the thumb is held
      Mouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
    } else {
      QFAIL("unknown input");
    }

    if (value >= 0) QCOMPARE(bar->value(), value);
    // The texts are those of a tuning run for the new value, at once.
    CompareTextsWith(bar->value());
    QVERIFY(form->WaitTuned(10s));
    QCOMPARE(TuningRuns(), 1);
    const int reached = bar->value();
    const auto words = LatchedWords(RecordedCalls());
    QCOMPARE(words, std::vector<std::uint32_t>{WordFor(reached)});
  }

  // A held key on a slow port: the texts follow every press at once while a
  // word is in flight, and the chip gets that word and then the last value's.
  void heldKeyOnASlowPortEndsOnTheLastValue() {
    QVERIFY(StartAt(1000));
    PortHold port;
    QTest::keyClick(bar, Qt::Key_Right);
    QVERIFY(port.WaitHeld());
    for (int i = 0; i < 20; ++i) {
      QTest::keyClick(bar, Qt::Key_Right);
      CompareTextsWith(1002 + i);
    }
    QCOMPARE(TuningRuns(), 0);  // the first word is still in flight
    port.Release();
    QVERIFY(form->WaitTuned(10s));
    const auto calls = RecordedSnapshot();
    QCOMPARE(LatchedWords(calls), (std::vector<std::uint32_t>{WordFor(1001), WordFor(1021)}));
    QCOMPARE(ClockedBits(calls).size(), std::size_t{48});  // no word cut short
  }

  void keysAtTheEndsChangeNothingAndRetuneNothing() {
    QTest::keyClick(bar, Qt::Key_Left);
    QTest::keyClick(bar, Qt::Key_Home);
    QVERIFY(StartAt(6000));
    QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_End);
    QCOMPARE(bar->value(), 6000);
    QVERIFY(form->WaitTuned(10s));
    QCOMPARE(TuningRuns(), 0);
  }

  void dragBackToTheStartRetunesNothing() {
    bar->setValue(1000);
    const QPoint at = Centre(bar, QStyle::SC_ScrollBarSlider);
    // Let the thumb settle on the value its own position stands for.
    Mouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(bar, QEvent::MouseMove, at, Qt::LeftButton);
    Mouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
    const int start = bar->value();
    QVERIFY(form->WaitTuned(10s));
    RecordedCalls().clear();

    Mouse(bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
    Mouse(bar, QEvent::MouseMove, at + QPoint(40, 0), Qt::LeftButton);
    QVERIFY(bar->value() != start);
    Mouse(bar, QEvent::MouseMove, at, Qt::LeftButton);
    Mouse(bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
    QCOMPARE(bar->value(), start);
    QVERIFY(form->WaitTuned(10s));
    QCOMPARE(TuningRuns(), 0);
  }

  void typingIntoATextBoxDoesNothing() {
    for (const char* name : {"Text1", "Text2", "Text3"}) {
      QLineEdit* box = Text(name);
      box->setFocus();
      QTest::keyClicks(box, "12345");
      QTest::keyClick(box, Qt::Key_Return);
    }
    QCOMPARE(bar->value(), 100);
    QVERIFY(form->WaitTuned(10s));
    QCOMPARE(RecordedSnapshot().size(), std::size_t{2});  // the load step's calls only
  }

  // Values a screen reader may set that the AT-SPI test cannot send or does
  // not try: each goes to the nearest step inside the range, or is ignored.
  void valueSetFromOutside_data() {
    QTest::addColumn<QVariant>("kHz");
    QTest::addColumn<int>("value");  // the bar's value after it
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("half a step rounds up") << QVariant(2002.5) << 401;
    QTest::newRow("below the range") << QVariant(-7.0) << 100;
    QTest::newRow("infinity") << QVariant(inf) << 6000;
    QTest::newRow("not a number") << QVariant(nan) << 1000;
    QTest::newRow("text") << QVariant(QString("loud")) << 1000;
  }
  void valueSetFromOutside() {
    QFETCH(QVariant, kHz);
    QFETCH(int, value);
    QVERIFY(StartAt(1000));
    QAccessibleValueInterface* v = QAccessible::queryAccessibleInterface(bar)->valueInterface();
    QVERIFY(v);
    v->setCurrentValue(kHz);
    QCOMPARE(bar->value(), value);
    QCOMPARE(v->currentValue().toInt(), value * 5);
    QVERIFY(form->WaitTuned(10s));
    QCOMPARE(TuningRuns(), value == 1000 ? 0 : 1);
  }

  // Edits a screen reader makes through a box's editable text, at offsets
  // inside the text or not: the box shows the edit, and nothing is tuned.
  void textBoxEditedFromOutside_data() {
    QTest::addColumn<QString>("edit");  // insert, delete or replace
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");  // Text1 afterwards; it held "Text1"
    QTest::newRow("insert inside") << "insert" << 2 << 2 << "xx" << "Texxxt1";
    QTest::newRow("insert past the end") << "insert" << 99 << 99 << "9" << "Text19";
    QTest::newRow("insert before the start") << "insert" << -3 << -3 << "0" << "0Text1";
    QTest::newRow("delete inside") << "delete" << 1 << 3 << "" << "Tt1";
    QTest::newRow("delete past the end") << "delete" << 2 << 99 << "" << "Te";
    QTest::newRow("delete backwards") << "delete" << 3 << 1 << "" << "Text1";
    QTest::newRow("replace") << "replace" << 0 << 4 << "Box" << "Box1";
  }
  void textBoxEditedFromOutside() {
    QFETCH(QString, edit);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    RecordedCalls().clear();
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(Text("Text1"));
    QAccessibleEditableTextInterface* editable = box->editableTextInterface();
    QVERIFY(editable);
    if (edit == "insert") editable->insertText(start, text);
    if (edit == "delete") editable->deleteText(start, end);
    if (edit == "replace") editable->replaceText(start, end, text);
    QCOMPARE(Text("Text1")->text(), shown);
    QCOMPARE(box->textInterface()->text(0, box->textInterface()->characterCount()), shown);
    QCOMPARE(RecordedSnapshot().size(), std::size_t{0});
  }

  // Where each character of a box is drawn, as a screen reader is told (to
  // show it, or to find the character under the mouse): left to right, and
  // found again at its place, whether the box has scrolled its text or not.
  void textBoxCharacterPlaces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<bool>("scrolled");  // the first character is out of sight
    const QString wide = " 120000  480000   2   40 120000  480000   2   40 120000  480000";
    QTest::newRow("short") << "2510" << 4 << false;
    QTest::newRow("wide, caret at the start") << wide << 0 << false;
    QTest::newRow("wide, caret at the end") << wide << int(wide.size()) << true;
  }
  void textBoxCharacterPlaces() {
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(bool, scrolled);
    QLineEdit* box = Text("Text2");
    box->setText(text);
    box->setCursorPosition(caret);
    box->repaint();  // the box scrolls its text as it paints it
    QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(box)->textInterface();
    QVERIFY(t);
    const QRect inSight(box->mapToGlobal(QPoint(0, 0)), box->size());
    int left = std::numeric_limits<int>::min(), seen = 0;
    for (int i = 0; i < text.size(); ++i) {
      const QRect r = t->characterRect(i);
      QVERIFY2(r.width() > 0 && r.left() >= left, qPrintable(QString::number(i)));
      left = r.right();
      if (i == 0) QCOMPARE(!inSight.contains(r), scrolled);
      if (!inSight.contains(r)) continue;
      ++seen;
      QCOMPARE(t->offsetAtPoint(QPoint(r.left() + r.width() / 4, r.center().y())), i);
    }
    QVERIFY(seen > 0);
    QCOMPARE(t->characterRect(int(text.size())), QRect());
  }

  void closingWithNothingPendingMakesNoLibraryCall() {
    QTest::keyClick(bar, Qt::Key_Right);
    QVERIFY(form->WaitTuned(10s));
    RecordedCalls().clear();
    QVERIFY(form->close());
    QVERIFY(form->FinishTuning());
    QCOMPARE(RecordedSnapshot().size(), std::size_t{0});
  }

  // The program's end while a word is in flight on a slow port: that word is
  // finished, the last value's word follows, and nothing in between.
  void closingFinishesTheWordInFlightAndSendsTheLastValue() {
    QVERIFY(StartAt(1000));
    PortHold port;
    QTest::keyClick(bar, Qt::Key_PageDown);
    QVERIFY(port.WaitHeld());
    QTest::keyClick(bar, Qt::Key_PageDown);
    QTest::keyClick(bar, Qt::Key_Left);
    QVERIFY(form->close());
    std::jthread comesBack([&] {
      std::this_thread::sleep_for(50ms);
      port.Release();
    });
    QVERIFY(form->FinishTuning());
    const auto words = LatchedWords(RecordedSnapshot());
    QCOMPARE(words, (std::vector<std::uint32_t>{WordFor(1400), WordFor(1799)}));
  }
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
