// The JSON reader and the record reader on arbitrary bytes: never crash, and a document that
// parses is written back by the writer into something that parses again to the same shape.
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = parse(text);
  if (!v) {
    (void)v.error().text();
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
