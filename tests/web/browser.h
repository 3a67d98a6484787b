// A real browser for the tests of the web standings: Debian's chromium, headless, on a
// fresh profile, loading a local file; its screenshot decoded into pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, rows from the top
  // Pixels within tolerance of the colour "#rrggbb" (each channel).
  long count(const char* hex, int tolerance = 8) const;
};

// Loads file (a host path) in headless chromium of a window width x height and writes
// its screenshot to png. False, with chromium's output in why, when it fails.
bool browser_screenshot(const std::string& file, const std::string& png, int width, int height,
                        std::string& why);
// The page's document after chromium has parsed it (--dump-dom), "" on failure.
std::string browser_dom(const std::string& file, std::string& why);
// Reads a PNG file; false when it cannot be decoded.
bool read_png(const std::string& path, picture& p);
