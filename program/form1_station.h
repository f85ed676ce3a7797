// The window's scroll bar as what the Hamlib server tunes.
#pragma once

#include "form1.h"
#include "station.h"

class Form1Station final : public station::Station {
 public:
  explicit Form1Station(Form1& form) : form_(form) {}
  std::int16_t Bar() const override { return form_.BarValue(); }
  void SetBar(std::int16_t value) override { form_.SetBarValue(value); }
  bool PortOpen() const override { return form_.PortOpened().value_or(0) != 0; }

 private:
  Form1& form_;
};
