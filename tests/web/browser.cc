/*
 * Runs headless chromium on local files and turns its results into data a test can check: a
 * screenshot file, the parsed page's text, or pixel counts. The two browser calls share one
 * runner, which gives each run its own profile directory and output file and deletes both
 * afterwards. A screenshot check goes through three steps in order: browser_screenshot writes the
 * PNG, read_png fills a picture, and picture::count measures how much of a colour it shows.
 */
#include "tests/web/browser.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/e2e/harness.h"

namespace {

// chromium's flags for a quiet, offline, throw-away run. The sandbox cannot start as root:
// only then is it turned off.
std::vector<std::string> flags(const std::string& profile) {
  std::vector<std::string> f = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update",
                                "--disable-sync", "--hide-scrollbars", "--user-data-dir=" + profile};
  if (geteuid() == 0) f.push_back("--no-sandbox");
  return f;
}

// Runs chromium with args; its standard output lands in out.
bool run_chromium(std::vector<std::string> args, std::string& out, std::string& why) {
  const std::string profile = e2e_tempdir("chromium");
  const std::string outfile = profile + ".out";
  // The shell redirects the output and then exec replaces it with chromium, so the wait and the
  // kill reach the browser itself. Arguments arrive as "$0" and "$@", not as shell text, so spaces
  // in them survive.
  std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" > '" + outfile + "'", "/usr/bin/chromium"};
  for (const std::string& f : flags(profile)) all.push_back(f);
  all.insert(all.end(), args.begin(), args.end());
  e2e_proc p;
  e2e_options o;
  int code = -1;
  const bool ran = e2e_spawn(p, "/bin/sh", all, o) && e2e_proc_wait(p, 90000, code);
  if (!ran) e2e_proc_kill(p);
  out = e2e_read_file(outfile);
  why = "chromium exit " + std::to_string(code) + ": " + p.err.substr(0, 4000);
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  std::filesystem::remove(outfile, ec);
  return ran && code == 0;
}

}  // namespace

long picture::count(const char* hex, int tolerance) const {
  const long c = std::strtol(hex + 1, nullptr, 16);
  // "#1f3f9a" becomes 31, 63, 154; with tolerance 8 a red value from 23 to 39 matches.
  const int want[3] = {static_cast<int>(c >> 16) & 255, static_cast<int>(c >> 8) & 255, static_cast<int>(c) & 255};
  long n = 0;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
    bool near = true;
    for (int k = 0; k < 3 && near; ++k) near = std::abs(rgb[i + k] - want[k]) <= tolerance;
    n += near;
  }
  return n;
}

bool browser_screenshot(const std::string& file, const std::string& png, int width, int height,
                        std::string& why) {
  std::string out;
  std::error_code ec;
  // An older picture is removed first, so that the file's existence afterwards shows that this run
  // wrote it.
  std::filesystem::remove(png, ec);
  const bool ok = run_chromium({"--screenshot=" + png, "--window-size=" + std::to_string(width) + "," +
                                std::to_string(height), "file://" + file}, out, why);
  return ok && std::filesystem::exists(png);
}

std::string browser_dom(const std::string& file, std::string& why) {
  std::string out;
  if (!run_chromium({"--dump-dom", "file://" + file}, out, why)) return "";
  return out;
}

bool read_png(const std::string& path, picture& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  p.width = static_cast<int>(img.width);
  p.height = static_cast<int>(img.height);
  p.rgb.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  return true;
}
