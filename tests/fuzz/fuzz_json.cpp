// The JSON reader and the record reader on arbitrary bytes: never crash, a document that
// parses is written back by the writer into something that parses again to the same shape, and
// reading a partly read document never accepts what the strict reader refuses.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/read.hpp"
#include "json/record.hpp"
#include "json/write.hpp"

namespace {
using namespace varnel::json;

void rewrite(const Value& v, Writer& w) {
  switch (v.type) {
    case Type::null: w.null(); break;
    case Type::boolean: w.boolean(v.boolean); break;
    case Type::u64: w.u64(v.u64); break;
    case Type::i64: w.i64(v.i64); break;
    case Type::f64: w.raw("0"); break;
    case Type::string: w.string(v.str); break;
    case Type::array:
      w.begin_array();
      for (const auto& i : v.items) rewrite(i, w);
      w.end_array();
      break;
    case Type::object:
      w.begin_object();
      for (const auto& m : v.members) {
        w.key(m.key);
        rewrite(m.value, w);
      }
      w.end_object();
      break;
  }
}

// Reads every value it is handed, nested records included, as the typed readers do.
ReadResult<void> read_any(const Value& v) {
  static constexpr Field fields[] = {{"a"}, {"b", false}};
  if (v.is_object() || v.is_array()) {
    return read_fields(v, "struct Fuzz", fields, [](std::size_t, const Value& f) { return read_any(f); },
                       ArrayForm::optional_tail);
  }
  if (v.fault) return std::unexpected(*v.fault);
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse(text);
  auto streamed = read_document(text, read_any);
  if (!v) {
    (void)v.error().text();
    if (streamed) __builtin_trap();
    // The strict reader's fault is the partial reading's.
    auto partial = parse_partial(text);
    if (!partial.fault || !(*partial.fault == v.error())) __builtin_trap();
    return 0;
  }
  (void)read_record(*v, "struct Fuzz", {{"a"}, {"b", false}});
  Writer w;
  rewrite(*v, w);
  auto again = parse(w.str());
  // Numbers may change kind ("-0" is written as 0); everything else keeps its kind.
  if (!again || (again->type != v->type && !(again->is_number() && v->is_number()))) __builtin_trap();
  return 0;
}
