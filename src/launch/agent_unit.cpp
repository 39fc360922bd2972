/*
 * Writes the text of the systemd user unit and reads the program's path back out of it. unit_text
 * puts the same path in twice, quoted by exec_argument for ExecCondition and by exec_line for
 * ExecStart, whose program name follows other rules. unit_program looks only at the ExecCondition
 * line and undoes the quoting with read_argument, so exec_argument and read_argument have to
 * change together.
 */
#include "launch/agent_unit.hpp"

#include "unicode/text.hpp"

#include <cstdio>
#include <optional>

namespace launch {

namespace {

// Part of the text unit_program searches for: once this changes, units written with the earlier
// value yield no program.
constexpr std::string_view condition_program = "/usr/bin/test";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads back one argument written by exec_argument.
std::optional<std::string> read_argument(std::string_view text) {
  // A lone quote is both front and back, hence the length check before both ends are cut off.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Past the end NUL stands in, which matches no escape, so a trailing backslash is refused
    // below.
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\\' && (next == '\\' || next == '"')) {
      out += next;
      ++i;
    } else if (c == '\\' && next == 'x' && i + 3 < text.size() && hex_value(text[i + 2]) >= 0 &&
               hex_value(text[i + 3]) >= 0) {
      // "\x1b" gives 1 * 16 + 11 = 27, the escape character.
      out += static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3]));
      i += 3;
    } else if ((c == '%' || c == '$') && next == c) {
      out += c;
      ++i;
    } else if (c == '"' || c == '\\') {
      // exec_argument leaves no bare quote or other escape, so the text is not its work.
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Agent agent_for(std::string_view identifier, const std::filesystem::path& config_dir) {
  std::string unit = std::string(identifier) + ".service";
  return Agent{unit, config_dir / "systemd" / "user" / unit};
}

std::string exec_argument(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass for a control
    // character and be escaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '%':
        out += "%%";
        break;
      case '$':
        out += "$$";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Four characters, as in "\x1f", and the closing NUL.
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
  // systemd turns "$$0" into "$0", which sh fills with the first argument after the script, the
  // path. exec puts the program in the shell's place, so systemd watches the program itself.
  if (!plain) return "/bin/sh -c 'exec \"$$0\" --kept-running' " + exec_argument(executable);
  // The program's name takes specifiers but no variables: only "%" is doubled.
  std::string quoted = "\"";
  for (char ch : executable) quoted += ch == '%' ? std::string("%%") : std::string(1, ch);
  return quoted + "\" --kept-running";
}

std::string unit_text(const std::filesystem::path& executable) {
  const std::string program = unicode::decode_lossy(executable.native());
  return "[Unit]\n"
         "Description=The Tovra App\n"
         "PartOf=graphical-session.target\n"
         "After=graphical-session.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         // A program that was removed or moved away: the unit is skipped, not failed and restarted.
         "ExecCondition=" +
         std::string(condition_program) + " -x " + exec_argument(program) +
         "\n"
         "ExecStart=" +
         exec_line(program) +
         "\n"
         "Restart=on-failure\n"
         "RestartPreventExitStatus=" +
         std::to_string(copy_not_answering) +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=graphical-session.target\n";
}

std::optional<std::filesystem::path> unit_program(std::string_view text) {
  // The leading newline ties the match to the start of a line; unit_text never writes this line
  // first.
  const std::string key = "\nExecCondition=" + std::string(condition_program) + " -x ";
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const auto from = at + key.size();
  const auto end = text.find('\n', from);
  auto program = read_argument(text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
  if (!program || program->empty()) return std::nullopt;
  return std::filesystem::path(*program);
}

}  // namespace launch
