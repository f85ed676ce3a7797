// The program's one window: a scroll bar that picks 500 kHz to 30 MHz in 5 kHz
// steps, and three text boxes that show what the last tuning run sent.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QScrollBar;

class Form1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the controls, then the load step: opens COM1 and prepares timing.
  explicit Form1(QWidget* parent = nullptr);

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
};
