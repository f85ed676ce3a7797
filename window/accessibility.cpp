#include "accessibility.h"

#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "form1.h"

namespace {

constexpr int kKhzPerStep = 5;  // one step of the bar

// Form1 is a plain top-level QWidget, which Qt would describe as a client
// area (a "filler" over AT-SPI, which screen readers pass over as layout);
// shown on its own, it is the program's window and says so. Its one scroll bar is the
// frequency bar.
QAccessibleInterface* Form1Factory(const QString& className, QObject* object) {
  if (className == QLatin1String("Form1") && static_cast<QWidget*>(object)->isWindow()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  if (className == QLatin1String("QScrollBar") && qobject_cast<Form1*>(object->parent())) {
    return new FrequencyBarAccessible(static_cast<QScrollBar*>(object));
  }
  return nullptr;
}

}  // namespace

void InstallForm1Accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(Form1Factory);
    return true;
  }();
  (void)installed;
}

FrequencyBarAccessible::FrequencyBarAccessible(QScrollBar* bar)
    : QAccessibleWidget(bar, QAccessible::ScrollBar) {}

QScrollBar* FrequencyBarAccessible::bar() const { return static_cast<QScrollBar*>(widget()); }

void* FrequencyBarAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QString FrequencyBarAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Value) return QStringLiteral("%1 kHz").arg(bar()->value() * kKhzPerStep);
  return QAccessibleWidget::text(t);
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>> FrequencyBarAccessible::relations(
    QAccessible::Relation match) const {
  auto rels = QAccessibleWidget::relations(match & ~QAccessible::Controlled);
  if (match & QAccessible::Controlled) {
    for (QLineEdit* box : bar()->parentWidget()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
      rels.append({QAccessible::queryAccessibleInterface(box), QAccessible::Controlled});
    }
  }
  return rels;
}

QVariant FrequencyBarAccessible::currentValue() const { return bar()->value() * kKhzPerStep; }
QVariant FrequencyBarAccessible::maximumValue() const { return bar()->maximum() * kKhzPerStep; }
QVariant FrequencyBarAccessible::minimumValue() const { return bar()->minimum() * kKhzPerStep; }
QVariant FrequencyBarAccessible::minimumStepSize() const { return bar()->singleStep() * kKhzPerStep; }

void FrequencyBarAccessible::setCurrentValue(const QVariant& value) {
  bool ok = false;
  const double kHz = value.toDouble(&ok);
  if (!ok || std::isnan(kHz)) return;
  const double steps = std::clamp(kHz / kKhzPerStep, double(bar()->minimum()), double(bar()->maximum()));
  bar()->setValue(static_cast<int>(std::lround(steps)));
}
