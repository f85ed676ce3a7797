// What a screen reader is given for the window, beyond the names and
// descriptions the controls carry: the window as a window (not a layout
// filler), and the scroll bar's value as the chosen frequency in kHz.
#pragma once

#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

class QScrollBar;

// Installs the accessibility factory for Form1 and its bar, once per process.
// Must run before the first accessibility query for a Form1.
void InstallForm1Accessibility();

// The frequency bar as assistive technology sees it. The bar's position
// (100..6000) times 5 is the frequency, so the value is in kHz: 500 to 30000,
// in steps of 5. A value set from outside goes to the nearest step inside the
// range and moves the bar as the keys do: one change, one tuning run (none when
// it lands where the bar already is). A value that is not a number is ignored.
class FrequencyBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit FrequencyBarAccessible(QScrollBar* bar);

  void* interface_cast(QAccessible::InterfaceType type) override;
  QString text(QAccessible::Text t) const override;
  // The bar drives the window's text boxes (not the window itself, as the
  // signal connections would say).
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match = QAccessible::AllRelations) const override;

  QVariant currentValue() const override;
  void setCurrentValue(const QVariant& value) override;
  QVariant maximumValue() const override;
  QVariant minimumValue() const override;
  QVariant minimumStepSize() const override;

 private:
  QScrollBar* bar() const;
};
