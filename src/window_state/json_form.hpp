#pragma once
// JSON text in the form window.json keeps and the page reads: written as nlohmann writes a value
// (compact, raw UTF-8, its own escapes and number forms), and that compact text pretty printed
// exactly as nlohmann prints the same value, without parsing it again.

#include <cstddef>
#include <string>
#include <string_view>

namespace window_state::json_form {

// `text` as a JSON string, quotes included: quotation mark and backslash escaped, control
// characters as \b, \t, \n, \f, \r or \u00xx, everything else as it is (valid UTF-8 is assumed).
void quote_into(std::string& out, std::string_view text);

// Compact JSON text (no white space outside strings, as nlohmann's compact dump writes it)
// printed with two spaces per level, the value starting at `indent` spaces: the same bytes as
// nlohmann's dump(2) of the value nested that deep.
void pretty_into(std::string& out, std::string_view compact, std::size_t indent);

}  // namespace window_state::json_form
