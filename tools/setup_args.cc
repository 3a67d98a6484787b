/*
 * Reads the arguments left to right into a setup_args whose ok stays false until the closing
 * checks pass, so an early return is a refusal.
 */
#include "tools/setup_args.h"

setup_args velsetup_parse_args(const std::vector<std::string>& args, const std::string& default_data) {
  setup_args s;
  s.data = default_data;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // As the last word, --data fails this test and reaches the '-' branch, which refuses it.
    if (a == "--data" && i + 1 < args.size()) {
      s.data = args[++i];
    } else if (a == "--force") {
      s.force = true;
    } else if (a == "--check") {
      s.check = true;
    } else if (a == "--preview") {
      s.preview = true;
    } else if (a == "--plain") {
      s.plain = true;
    } else if (a == "--map") {
      s.map = true;
    } else if (!a.empty() && a[0] == '-') {
      return s;
    } else if (s.root.empty()) {
      s.root = a;
    } else {
      return s;
    }
  }
  if (s.check + s.preview + s.map > 1) return s;
  if (s.map != s.root.empty()) return s;
  s.ok = true;
  return s;
}
