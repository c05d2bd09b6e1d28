/*
 * Turns the text the page posts for a call into a command name, a payload and an optional id.
 * read_page_message parses the JSON and checks it field by field, and the first mismatch comes
 * back as error text. Named arguments are written out again as JSON by write_value, because the
 * payload travels on as text.
 */
#include "shell/page_message.hpp"

#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

namespace varnel::app::shell {
namespace {

// Writes a parsed value back as compact JSON (the dispatcher reads it again).
void write_value(json::Writer& w, const json::Value& v) {
  switch (v.type) {
    case json::Type::null: w.null(); break;
    case json::Type::boolean: w.boolean(v.boolean); break;
    case json::Type::u64: w.u64(v.u64); break;
    case json::Type::i64: w.i64(v.i64); break;
    case json::Type::f64: {
      char buf[64];
      // Seventeen significant digits are enough to tell any two doubles apart; the longest such
      // text fits easily into 64 characters.
      std::snprintf(buf, sizeof buf, "%.17g", v.f64);
      w.raw(buf);
      break;
    }
    case json::Type::string: w.string(v.str); break;
    case json::Type::array:
      w.begin_array();
      // Recurses once per level of nesting, so the depth follows that of the parsed message.
      for (const auto& item : v.items) write_value(w, item);
      w.end_array();
      break;
    case json::Type::object:
      w.begin_object();
      for (const auto& m : v.members) {
        w.key(m.key);
        write_value(w, m.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace

std::expected<PageCall, std::string> read_page_message(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  if (!doc->is_object()) return std::unexpected(json::invalid_type(*doc, "a call message").message);
  const json::Value* cmd = doc->find("cmd");
  if (cmd == nullptr) return std::unexpected(std::string("missing field `cmd`"));
  auto name = json::get_string(*cmd);
  if (!name) return std::unexpected(name.error().message);

  // Without "bytes" or "payload" the command gets an empty object of arguments.
  PageCall call{std::move(*name), JsonPayload{"{}"}, std::nullopt};
  // A null id counts as no id, but one of a wrong type fails the whole message.
  if (const json::Value* id = doc->find("id"); id != nullptr && !id->is_null()) {
    auto n = json::get_u64(*id);
    if (!n) return std::unexpected(n.error().message);
    call.id = *n;
  }
  // "bytes" wins when both fields are present; "payload" is then not looked at. An element that is
  // not a number from 0 to 255 fails the message.
  if (const json::Value* bytes = doc->find("bytes"); bytes != nullptr) {
    auto list = json::get_array(*bytes, json::get_u8);
    if (!list) return std::unexpected(list.error().message);
    call.payload = BytesPayload{std::move(*list)};
  } else if (const json::Value* payload = doc->find("payload"); payload != nullptr) {
    json::Writer w;
    write_value(w, *payload);
    call.payload = JsonPayload{std::move(w).take()};
  }
  return call;
}

}  // namespace varnel::app::shell
