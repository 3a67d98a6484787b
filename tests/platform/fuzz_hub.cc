// Fuzz target: what a hub reads from strangers and from its sysop: the rlogin handshake,
// the "[TAG]Name" field and VEL/HUB.CTL, over arbitrary bytes. The first byte picks which.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/hub.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      rlogin_fields f;
      size_t used = 0;
      if (parse_rlogin(bytes, f, used) == rlogin_parse::DONE) {
        if (used > bytes.size() || bytes[used - 1] != '\0' || f.server_user.empty()) std::abort();
        if (f.client_user.size() + f.server_user.size() + f.terminal.size() + 4 != used) std::abort();
      }
      break;
    }
    case 1: {
      std::string tag, name;
      if (split_hub_user(bytes, tag, name)) {
        if (tag.empty() || tag.size() > 4 || name.empty() || name[0] == ' ' || name.back() == ' ') std::abort();
        for (char c : tag)
          if (!std::isalnum(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) std::abort();
      }
      break;
    }
    case 2: {
      std::vector<std::string> problems;
      const hub_config c = parse_hub_config(bytes, problems);
      if (c.handshake_seconds < 1 || c.handshake_seconds > 300) std::abort();
      for (const hub_system& s : c.systems) {
        if (s.tag.empty() || s.tag.size() > 4 || s.secret.empty() || s.secret.size() > 64) std::abort();
        if (s.callers < 1 || s.callers > 999 || s.minutes < 1 || s.minutes > 1440) std::abort();
        if (c.find(s.tag) != &s) std::abort();  // one entry a tag
      }
      break;
    }
  }
  return 0;
}
