#pragma once

// Window geometry is laid out in twips (1/1440 inch); this gives device-
// independent pixels at the given logical DPI, rounded to the nearest.
constexpr int TwipsToPixels(int twips, int dpi) { return (twips * dpi + 720) / 1440; }
