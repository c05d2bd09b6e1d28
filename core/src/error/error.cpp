/*
 * Builds error values and renders them as debug text, JSON or a short log line. An error starts as
 * a bare code and gains params through chained with_param calls; the renderers then walk the
 * sorted map, so equal errors give equal text.
 */
#include "error/error.hpp"

#include "json/write.hpp"
#include "text/utf8.hpp"

namespace varnel {

CoreError CoreError::make(std::string_view code) { return CoreError{std::string(code), {}}; }

// Changes this object in place and moves it out, so a chain on a temporary copies nothing. The
// map's transparent comparison lets find take the view directly; a key string is built only for a
// new param.
CoreError CoreError::with_param(std::string_view key, std::string value) && {
  auto it = params.find(key);
  if (it == params.end()) {
    params.emplace(std::string(key), std::move(value));
  } else {
    it->second = std::move(value);
  }
  return std::move(*this);
}

// Leaves the named error untouched: the copy is cast to an rvalue so that the overload above does
// the work.
CoreError CoreError::with_param(std::string_view key, std::string value) const& {
  CoreError copy = *this;
  return std::move(copy).with_param(key, std::move(value));
}

CoreError CoreError::detail(std::string_view code, std::string detail) {
  return make(code).with_param("detail", std::move(detail));
}

namespace {
// Quoted as the debug form shows texts: quote and backslash escaped, \t \r \n spelled out.
void debug_quote(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  out += '"';
}
}  // namespace

std::string CoreError::params_debug() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : params) {
    if (!first) out += ", ";
    first = false;
    debug_quote(out, k);
    out += ": ";
    debug_quote(out, v);
  }
  out += "}";
  return out;
}

std::string CoreError::debug() const {
  std::string out = "CoreError { code: ";
  debug_quote(out, code);
  out += ", params: ";
  out += params_debug();
  out += " }";
  return out;
}

std::string CoreError::to_json() const {
  json::Writer w;
  w.begin_object();
  w.key("code").string(code);
  w.key("params").begin_object();
  for (const auto& [k, v] : params) w.key(k).string(v);
  w.end_object();
  w.end_object();
  return std::move(w).take();
}

// A "detail" param wins even when it is empty, and the other params are then left out. Without
// one, params a and b holding 1 and 2 give "a=1; b=2".
std::string log_detail(const CoreError& e) {
  std::string text;
  if (auto it = e.params.find("detail"); it != e.params.end()) {
    text = it->second;
  } else {
    bool first = true;
    for (const auto& [k, v] : e.params) {
      if (!first) text += "; ";
      first = false;
      text += k;
      text += '=';
      text += v;
    }
  }
  return text::truncate_scalars(text, 1000);
}

}  // namespace varnel
