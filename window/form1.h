// The program's one window: a scroll bar that picks 500 kHz to 30 MHz in 5 kHz
// steps, and three text boxes that show what the last change tunes to. The
// words go out on the tuner's thread, so the window keeps up with the hand on
// a slow port.
#pragma once

#include <QWidget>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class Tuner;
class QLabel;
class QLineEdit;
class QScrollBar;

class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the controls, then the load step: starts the tuner, which opens
  // COM1 and prepares timing on its own thread.
  explicit Form1(QWidget* parent = nullptr);
  ~Form1() override;

  // Waits until every value handed on has gone out as a word, at most `bound`.
  bool WaitTuned(std::chrono::milliseconds bound);

  // For the program's end: finishes the word in flight, sends the latest
  // value and stops the tuner. False when the port did not let it finish in
  // time; its thread is then still running.
  bool FinishTuning();

  // Safe from any thread: the bar's value, and a move of the bar to a value
  // in its travel, carried out on the window's thread as a key press would
  // (the window, the texts and the chip follow). Moves that come faster than
  // that thread carries them out are not queued: one waits for it, and a
  // later move replaces its value.
  std::int16_t BarValue() const { return barValue; }
  void SetBarValue(std::int16_t value);
  // Safe from any thread: whether the tuner has opened COM1 (OPENCOM's
  // result), none while it is opening it.
  std::optional<int> PortOpened() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Form_Load();
  void Describe();
  void HScroll1_Change();

  QScrollBar* HScroll1;
  QLineEdit *Text1, *Text2, *Text3;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7;
  int valueAtPress = 0;  // the bar's value when the thumb was taken
  std::unique_ptr<Tuner> tuner;
  std::atomic<std::int16_t> barValue;
  bool setFromOutside = false;  // SetBarValue has been carried out
  void MoveFromOutside();
  std::mutex outsideMutex;
  std::optional<std::int16_t> outsideValue;  // the move that waits for the window's thread
};
