// The application icon as PNG files built into the program, so that the
// window has it wherever the program runs from.
#pragma once

#include <cstddef>
#include <span>

namespace sheafly {

struct IconPng {
  const unsigned char* data;
  std::size_t size;
};

/// The icon at a few sizes, smallest first.
std::span<const IconPng> window_icon_pngs();

}  // namespace sheafly
