#include "line_decoder.h"

namespace ics307 {

void LineDecoder::Sclk(bool level) {
  if (level && !sclk_ && !strobe_) {
    shift_ = ((shift_ << 1) | (data_ ? 1u : 0u)) & 0xFFFFFFu;
    ++edges_;
  }
  sclk_ = level;
}

std::optional<Latched> LineDecoder::Strobe(bool level) {
  const bool rising = level && !strobe_;
  strobe_ = level;
  if (!rising) return std::nullopt;
  const Latched latched{shift_, edges_};
  edges_ = 0;
  return latched;
}

std::optional<Latched> LineDecoder::Set(bool sclk, bool data, bool strobe) {
  Data(data);
  Sclk(sclk);
  return Strobe(strobe);
}

}  // namespace ics307
