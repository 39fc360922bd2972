#pragma once
// JSON text in the form window.json keeps and the page reads: written as nlohmann writes a value
// (compact, raw UTF-8, its own escapes and number forms), from simdjson's document without a value
// built, and that compact text pretty printed exactly as nlohmann prints the same value, without
// parsing it again.

#include <simdjson.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace window_state::json_form {

// `text` as a JSON string, quotes included: quotation mark and backslash escaped, control
// characters as \b, \t, \n, \f, \r or \u00xx, everything else as it is (valid UTF-8 is assumed).
void quote_into(std::string& out, std::string_view text);

// Compact JSON text (no white space outside strings, as nlohmann's compact dump writes it)
// printed with two spaces per level, the value starting at `indent` spaces: the same bytes as
// nlohmann's dump(2) of the value nested that deep.
void pretty_into(std::string& out, std::string_view compact, std::size_t indent);

namespace dom = simdjson::dom;

// The element as what its type says it is; only after a check of the type.
inline dom::object object_of(dom::element value) { return value.get_object().value_unsafe(); }
inline dom::array array_of(dom::element value) { return value.get_array().value_unsafe(); }

// The element in the kept form: what nlohmann's dump writes for the value it reads from the same
// text. Nothing where only nlohmann's reading can tell the form: a minus zero, which nlohmann reads
// as an integer ("-0") or a float ("-0.0") where simdjson gives both as the same double.
std::optional<std::string> kept_text(dom::element value);

// An object's members in byte order of their keys, the last of a key given twice kept (as
// nlohmann's map keeps them).
std::vector<std::pair<std::string_view, dom::element>> members_by_key(dom::object object);

}  // namespace window_state::json_form
