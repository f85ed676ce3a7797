#include "form1.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>

#include "accessibility.h"
#include "retune.h"
#include "tuner.h"
#include "twips.h"

namespace {

constexpr int kClientWidth = 7125, kClientHeight = 3645;  // twips
constexpr int kPageStep = 400;                            // 2 MHz

struct Place {
  int left, top, width, height;  // twips
};

void Put(QWidget* control, const char* name, Place p, QWidget* form) {
  control->setObjectName(name);
  const int dx = form->logicalDpiX(), dy = form->logicalDpiY();
  control->setGeometry(TwipsToPixels(p.left, dx), TwipsToPixels(p.top, dy),
                       TwipsToPixels(p.width, dx), TwipsToPixels(p.height, dy));
}

QLineEdit* TextBox(const char* name, Place p, QWidget* form) {
  auto* box = new QLineEdit(QString::fromLatin1(name), form);
  Put(box, name, p, form);
  return box;
}

QLabel* Label(const char* name, const char* caption, Place p, QWidget* form) {
  auto* label = new QLabel(QString::fromLatin1(caption), form);
  Put(label, name, p, form);
  return label;
}

}  // namespace

Form1::Form1(QWidget* parent) : QWidget(parent) {
  InstallForm1Accessibility();  // before anything asks for the window's interface
  setObjectName("Form1");
  setWindowTitle("ICS307-2");
  setFixedSize(TwipsToPixels(kClientWidth, logicalDpiX()),
               TwipsToPixels(kClientHeight, logicalDpiY()));

  // Created in tab order.
  HScroll1 = new QScrollBar(Qt::Horizontal, this);
  Put(HScroll1, "HScroll1", {600, 600, 6015, 375}, this);
  HScroll1->setRange(kBarMin, kBarMax);
  HScroll1->setSingleStep(1);
  HScroll1->setPageStep(kPageStep);
  HScroll1->setValue(kBarMin);
  HScroll1->setFocusPolicy(Qt::StrongFocus);
  HScroll1->installEventFilter(this);

  Text1 = TextBox("Text1", {720, 1560, 855, 375}, this);
  Text2 = TextBox("Text2", {720, 2160, 2295, 375}, this);
  Text3 = TextBox("Text3", {720, 2760, 2295, 375}, this);
  Label1 = Label("Label1", "500 kHz", {600, 240, 855, 255}, this);
  Label2 = Label("Label2", "2000 kHz", {600, 1080, 855, 255}, this);
  Label3 = Label("Label3", "30 MHz", {6000, 240, 855, 255}, this);
  Label4 = Label("Label4", "120 MHz", {6000, 1080, 855, 255}, this);
  Label5 = Label("Label5", "kHz", {1680, 1680, 855, 255}, this);
  Label6 = Label("Label6", "Ckl2, fVCO, RDW, VDW  ", {3240, 2280, 2655, 255}, this);
  Label7 = Label("Label7", "Byte2, Byte3", {3240, 2880, 1695, 255}, this);
  Describe();
  setTabOrder(HScroll1, Text1);
  setTabOrder(Text1, Text2);
  setTabOrder(Text2, Text3);
  HScroll1->setFocus();

  // Every change of the bar's value is what BarValue reads, and retunes,
  // except the positions a dragged thumb passes: a drag retunes once, when the
  // thumb is let go at a new value.
  barValue = static_cast<std::int16_t>(HScroll1->value());
  connect(HScroll1, &QScrollBar::valueChanged, this, [this](int value) {
    barValue = static_cast<std::int16_t>(value);
    if (!HScroll1->isSliderDown()) HScroll1_Change();
  });
  connect(HScroll1, &QScrollBar::sliderPressed, this, [this] { valueAtPress = HScroll1->value(); });
  connect(HScroll1, &QScrollBar::sliderReleased, this, [this] {
    if (HScroll1->value() != valueAtPress) HScroll1_Change();
  });

  Form_Load();
}

// For screen readers: what each control holds. The captions on screen stay
// as they are. The captions beside the boxes are not made the boxes' buddies:
// a screen reader would then take a caption (for the frequency box, its unit
// "kHz") for the box's name; each box's own name says what it holds.
void Form1::Describe() {
  struct Text {
    QWidget* control;
    const char* name;
    const char* description;
  };
  const Text texts[] = {
      {HScroll1, "Frequency",
       "The chosen frequency, 500 kHz to 30 MHz in steps of 5 kHz; every change programs the chip."},
      {Text1, "Frequency in kHz", "The chosen frequency in kHz, as the bar sets it; the chip's Clk2 is four times it."},
      {Text2, "Clk2, VCO frequency, RDW and VDW",
       "Clk2 in kHz, four times the chosen frequency; the VCO frequency in kHz; the reference divider "
       "word RDW; and the VCO divider word VDW."},
      {Text3, "Programming bytes 2 and 3",
       "The second and third bytes of the chip's programming word, in decimal. The first byte is 56 "
       "plus the output code."},
      {Label1, "500 kHz", "The lowest frequency, at the left end of the bar."},
      {Label2, "2000 kHz", "The lowest Clk2, four times 500 kHz."},
      {Label3, "30 MHz", "The highest frequency, at the right end of the bar."},
      {Label4, "120 MHz", "The highest Clk2, four times 30 MHz."},
      {Label5, "kHz", "The unit of the frequency box."},
      {Label6, "Clk2, fVCO, RDW, VDW", "What the box beside it holds: Clk2, the VCO frequency, RDW and VDW."},
      {Label7, "Byte 2, byte 3", "What the box beside it holds: programming bytes 2 and 3."},
  };
  for (const Text& t : texts) {
    t.control->setAccessibleName(QString::fromUtf8(t.name));
    t.control->setAccessibleDescription(QString::fromUtf8(t.description));
  }
}

Form1::~Form1() = default;  // the tuner's destructor finishes what is pending, bounded

// The tuner's thread opens the port and prepares timing; it makes every call
// to the port-line library from now on.
void Form1::Form_Load() { tuner = std::make_unique<Tuner>("COM1:"); }

// The texts change at once; the word follows on the tuner's thread, which
// sends the latest value once the word in flight is out.
void Form1::HScroll1_Change() {
  const auto value = static_cast<std::int16_t>(HScroll1->value());
  if (const auto texts = TuningTexts(value)) {
    Text1->setText(QString::fromStdString(texts->Text1));
    Text2->setText(QString::fromStdString(texts->Text2));
    Text3->setText(QString::fromStdString(texts->Text3));
    tuner->Set(value);
  }
}

std::optional<int> Form1::PortOpened() const { return tuner ? tuner->Opened() : std::nullopt; }

bool Form1::WaitTuned(std::chrono::milliseconds bound) { return tuner->WaitIdle(bound); }

bool Form1::FinishTuning() { return tuner->Close(); }

void Form1::SetBarValue(std::int16_t value) {
  std::lock_guard lock(outsideMutex);
  barValue = value;  // what a read right after the set gets, before the window's thread moves the bar
  const bool waiting = outsideValue.has_value();
  outsideValue = value;
  if (!waiting) QMetaObject::invokeMethod(this, &Form1::MoveFromOutside, Qt::QueuedConnection);
}

// The move that waited, with the latest value handed in.
void Form1::MoveFromOutside() {
  std::int16_t value;
  {
    std::lock_guard lock(outsideMutex);
    if (!outsideValue) return;
    value = *outsideValue;
    outsideValue.reset();
  }
  if (HScroll1->value() != value) {
    HScroll1->setValue(value);  // the change notification retunes
  } else if (!setFromOutside) {
    HScroll1_Change();  // the first time, the chip gets what the bar shows
  }
  setFromOutside = true;
}

// The bar's keys, as desktop scroll bars answer them: Right and Down one step
// up, Left and Up one step down, Page Down a page up, Page Up a page down,
// Home and End to the ends.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched != HScroll1 || event->type() != QEvent::KeyPress) return false;
  QAbstractSlider::SliderAction action;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down: action = QAbstractSlider::SliderSingleStepAdd; break;
    case Qt::Key_Left:
    case Qt::Key_Up: action = QAbstractSlider::SliderSingleStepSub; break;
    case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
    case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
    case Qt::Key_Home: action = QAbstractSlider::SliderToMinimum; break;
    case Qt::Key_End: action = QAbstractSlider::SliderToMaximum; break;
    default: return false;
  }
  HScroll1->triggerAction(action);
  return true;
}
