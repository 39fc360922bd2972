#include "launch/agent_unit.hpp"

#include <cstdio>

namespace launch {

Agent agent_for(std::string_view identifier, const std::filesystem::path& config_dir) {
  std::string unit = std::string(identifier) + ".service";
  return Agent{unit, config_dir / "systemd" / "user" / unit};
}

std::string exec_argument(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string exec_line(std::string_view executable) {
  bool plain = true;
  for (char ch : executable) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || ch == '"' || ch == '\'' || ch == '\\') plain = false;
  }
  if (!plain) return "/bin/sh -c 'exec \"$$0\" --kept-running' " + exec_argument(executable);
  // The program's name takes specifiers but no variables: only "%" is doubled.
  std::string quoted = "\"";
  for (char ch : executable) quoted += ch == '%' ? std::string("%%") : std::string(1, ch);
  return quoted + "\" --kept-running";
}

std::string unit_text(const std::filesystem::path& executable) {
  return "[Unit]\n"
         "Description=The Tovra App\n"
         "PartOf=graphical-session.target\n"
         "After=graphical-session.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" + exec_line(lossy_utf8(executable.native())) + "\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 0x2;
    if (ok && len > 1) {
      const auto c1 = static_cast<unsigned char>(bytes[i + 1]);
      ok = !(c == 0xC0 || c == 0xC1 || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
             (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90) || c > 0xF4);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace launch
