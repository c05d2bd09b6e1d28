/*
 * Parses JSON text by recursive descent into a tree of values that record where they begin and
 * end. The parser keeps one cursor with its line, and each method starts at the current byte and
 * leaves the cursor after what it consumed. On a fault the tree built so far is kept: the first
 * error is stored once and attached to each enclosing value as the calls return. Callers can take
 * that partial tree with its fault, or use the strict form, which gives either a whole value or an
 * error.
 */
#include "json/read.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "text/utf8.hpp"

namespace varnel::json {

std::string ReadError::text() const {
  return message + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

namespace {

// Good for one document only, since the cursor and the stored fault are never reset. The text is
// viewed, not copied, and must outlive the parser.
class Parser {
 public:
  Parser(std::string_view s, std::size_t max_depth) : s_(s), max_depth_(max_depth) {}

  Partial document() {
    Partial out;
    skip_ws();
    // The top value has depth 0; arrays and objects add one as they open.
    if (auto r = value(out.value, 0); !r) {
      out.fault = fault_;
      return out;
    }
    skip_ws();
    // Extra text is a fault of the document alone: the value before it was read in full and is not
    // marked.
    if (i_ < s_.size()) out.fault = std::make_shared<const ReadError>(peek_error("trailing characters"));
    return out;
  }

 private:
  std::string_view s_;
  std::size_t max_depth_;
  std::size_t i_ = 0;         // next byte to read
  std::uint32_t line_ = 1;    // line of byte i_
  std::size_t line_start_ = 0;
  std::shared_ptr<const ReadError> fault_;  // the first fault, shared by the values it left unfinished

  Pos pos_before() const {  // position after the last consumed byte
    // Columns count bytes from the start of the line. After the three bytes {"a this gives column
    // 3, and pos_at gives 4. Right after a newline it gives column 0.
    return Pos{line_, static_cast<std::uint32_t>(i_ - line_start_)};
  }
  Pos pos_at() const {  // position of the byte at i_ (its column, 1-based)
    return Pos{line_, static_cast<std::uint32_t>(i_ - line_start_ + 1)};
  }
  // Blames the last byte consumed, while peek_error blames the byte not yet consumed and falls
  // back to the last one at the end of input.
  ReadError error(std::string msg) const { return {std::move(msg), pos_before()}; }
  ReadError peek_error(std::string msg) const {
    return {std::move(msg), i_ < s_.size() ? pos_at() : pos_before()};
  }

  // Needs a byte at the cursor, so test eof() first. Code that moves i_ without this method must
  // not pass over a newline, or later positions would be wrong.
  void advance() {
    if (s_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }
  bool eof() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

  using Status = std::expected<void, ReadError>;

  // Marks a value that the fault leaves unfinished, and passes the fault on.
  Status unfinished(Value& v, ReadError e) {
    // As the fault travels outwards this runs once per enclosing value, but only the innermost
    // call stores it; the others share that object, so all report the same place.
    if (!fault_) fault_ = std::make_shared<const ReadError>(std::move(e));
    v.fault = fault_;
    return std::unexpected(*fault_);
  }

  // Values in the tree are read through this wrapper, so that none can fail without being marked.
  Status value(Value& v, std::size_t depth) {
    auto r = value_body(v, depth);
    if (!r) return unfinished(v, std::move(r.error()));
    return r;
  }

  Status value_body(Value& v, std::size_t depth) {
    if (eof()) {
      v.begin = pos_before();
      return std::unexpected(error("EOF while parsing a value"));
    }
    v.begin = pos_at();
    char c = peek();
    switch (c) {
      case 'n': return literal(v, "null", Type::null, false);
      case 't': return literal(v, "true", Type::boolean, true);
      case 'f': return literal(v, "false", Type::boolean, false);
      case '"': {
        // Set before the body is read, so a string cut short still shows its type and the text
        // decoded so far.
        v.type = Type::string;
        advance();
        auto r = string_body(v.str);
        v.end = pos_before();
        return r;
      }
      // With a limit of 1, [1] is accepted at depth 1, but the inner bracket of [[1]] reaches
      // depth 2 and is refused.
      case '[': return array(v, depth + 1);
      case '{': return object(v, depth + 1);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(v);
        return std::unexpected(peek_error("expected value"));
    }
  }

  Status literal(Value& v, std::string_view word, Type type, bool b) {
    for (char w : word) {
      if (eof()) return std::unexpected(error("EOF while parsing a value"));
      if (peek() != w) return std::unexpected(peek_error("expected ident"));
      advance();
    }
    // Reached only when the whole word matched; after "nul" the type is still untouched. A letter
    // following the word is left for the caller to refuse.
    v.type = type;
    v.boolean = b;
    v.end = pos_before();
    return {};
  }

  Status number(Value& v) {
    const std::size_t start = i_;
    bool neg = false;
    if (peek() == '-') {
      neg = true;
      advance();
    }
    if (eof()) return std::unexpected(error("EOF while parsing a value"));
    // A zero must stand alone before any fraction or exponent: "0" and "0.5" pass, "01" is refused
    // at the 1.
    if (peek() == '0') {
      advance();
      if (!eof() && peek() >= '0' && peek() <= '9') return std::unexpected(peek_error("invalid number"));
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    } else {
      return std::unexpected(peek_error("invalid number"));
    }
    bool integral = true;
    if (!eof() && peek() == '.') {
      integral = false;
      advance();
      if (eof()) return std::unexpected(error("EOF while parsing a value"));
      if (!(peek() >= '0' && peek() <= '9')) return std::unexpected(peek_error("invalid number"));
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof()) return std::unexpected(error("EOF while parsing a value"));
      if (!(peek() >= '0' && peek() <= '9')) return std::unexpected(peek_error("invalid number"));
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    const std::string_view lit = s_.substr(start, i_ - start);
    v.end = pos_before();
    // Whole numbers keep full precision where they fit: unsigned without a minus sign, signed with
    // one. 18446744073709551615 is the largest u64; one more fails the conversion and falls
    // through to a double, as do fractions and exponents.
    if (integral) {
      if (!neg) {
        std::uint64_t u;
        auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), u);
        if (ec == std::errc() && p == lit.data() + lit.size()) {
          v.type = Type::u64;
          v.u64 = u;
          return {};
        }
      } else {
        std::int64_t i;
        auto [p, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), i);
        if (ec == std::errc() && p == lit.data() + lit.size()) {
          v.type = Type::i64;
          v.i64 = i;
          return {};
        }
      }
    }
    // strtod needs a terminated buffer; the literal is short.
    std::string buf(lit);
    double d = std::strtod(buf.c_str(), nullptr);
    // A literal such as 1e400 overflows to infinity, which JSON can't express, so it is an error.
    if (!std::isfinite(d)) return std::unexpected(error("number out of range"));
    v.type = Type::f64;
    v.f64 = d;
    return {};
  }

  std::expected<unsigned, ReadError> hex4() {
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return std::unexpected(error("EOF while parsing a string"));
      char c = peek();
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::unexpected(peek_error("invalid escape"));
      advance();
      // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 233.
      n = n * 16 + d;
    }
    return n;
  }

  // After the opening quotation mark; consumes the closing one.
  Status string_body(std::string& out) {
    for (;;) {
      // Copy a run of plain bytes at once.
      std::size_t run = i_;
      // The run ends at a quotation mark, a backslash, a control character or a byte above ASCII,
      // each of which needs its own handling below.
      while (run < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(s_.substr(i_, run - i_));
      // Moving the cursor directly is fine because a run holds no newline. The run was appended
      // before the end test, so an unterminated string keeps its text.
      i_ = run;
      if (eof()) return std::unexpected(error("EOF while parsing a string"));
      unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return {};
      }
      if (c < 0x20) {
        return std::unexpected(peek_error("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c >= 0x80) {
        // Decoding only checks the sequence and finds its length; the original bytes are then
        // copied unchanged.
        auto d = text::decode_one(s_, i_);
        if (!d.scalar) return std::unexpected(peek_error("invalid unicode code point"));
        out.append(s_.substr(i_, d.len));
        i_ += d.len;
        continue;
      }
      // backslash
      advance();
      if (eof()) return std::unexpected(error("EOF while parsing a string"));
      char e = peek();
      // Consumed before the switch, so hex4 starts at the first digit and an unknown escape is
      // reported at its letter.
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          char32_t cp = *hi;
          // A trailing surrogate is valid only as the second half of a pair, which is read further
          // down, so meeting one here is an error.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone trailing surrogate in hex escape"));
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (eof()) return std::unexpected(error("EOF while parsing a string"));
            if (peek() != '\\') return std::unexpected(peek_error("lone leading surrogate in hex escape"));
            advance();
            if (eof()) return std::unexpected(error("EOF while parsing a string"));
            if (peek() != 'u') return std::unexpected(peek_error("lone leading surrogate in hex escape"));
            advance();
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
            // Each half carries ten bits above the first 0x10000 code points. For D83D DE00:
            // 0x10000 + 0xF400 + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          text::append_utf8(out, cp);
          break;
        }
        default:
          return std::unexpected(error("invalid escape"));
      }
    }
  }

  Status array(Value& v, std::size_t depth) {
    // Set before the depth test, so a value refused for its depth still shows that it is an array.
    v.type = Type::array;
    if (depth > max_depth_) return std::unexpected(peek_error("recursion limit exceeded"));
    advance();  // [
    skip_ws();
    if (eof()) return std::unexpected(error("EOF while parsing a list"));
    if (peek() == ']') {
      // Taken before the bracket is consumed; it gives the same position as pos_before() would
      // afterwards.
      v.end = pos_at();
      advance();
      return {};
    }
    for (;;) {
      // The item is read in place, so that an unfinished one stays in the array.
      if (auto r = value(v.items.emplace_back(), depth); !r) return r;
      skip_ws();
      if (eof()) return std::unexpected(error("EOF while parsing a list"));
      char c = peek();
      if (c == ']') {
        v.end = pos_at();
        advance();
        return {};
      }
      if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
      advance();
      skip_ws();
      // Tested before the loop adds another item, so input ending after a comma, or a trailing
      // comma, leaves no empty item in the array.
      if (eof()) return std::unexpected(error("EOF while parsing a value"));
      if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
    }
  }

  Status object(Value& v, std::size_t depth) {
    v.type = Type::object;
    if (depth > max_depth_) return std::unexpected(peek_error("recursion limit exceeded"));
    advance();  // {
    skip_ws();
    if (eof()) return std::unexpected(error("EOF while parsing an object"));
    if (peek() == '}') {
      v.end = pos_at();
      advance();
      return {};
    }
    for (;;) {
      // Reading a byte is valid on every turn, because the end of input was ruled out before the
      // loop and again after each comma.
      if (peek() != '"') return std::unexpected(peek_error("key must be a string"));
      advance();
      std::string key;
      // A key that breaks off adds no member; the fault then marks only the object and what
      // encloses it.
      if (auto r = string_body(key); !r) return r;
      // From here on the member exists: a reader meets the key before a fault after it.
      Member& m = v.members.emplace_back();
      // Members are kept in document order and a repeated key is not looked for, so duplicates
      // stay as separate members.
      m.key = std::move(key);
      m.key_end = pos_before();
      skip_ws();
      // The member's value has not been through value() yet, so it must be marked here; the
      // enclosing object is marked when the error returns to its own value() call.
      if (eof()) return unfinished(m.value, error("EOF while parsing an object"));
      if (peek() != ':') return unfinished(m.value, peek_error("expected `:`"));
      advance();
      skip_ws();
      if (auto r = value(m.value, depth); !r) return r;
      skip_ws();
      if (eof()) return std::unexpected(error("EOF while parsing an object"));
      char c = peek();
      if (c == '}') {
        v.end = pos_at();
        advance();
        return {};
      }
      if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
      advance();
      skip_ws();
      if (eof()) return std::unexpected(error("EOF while parsing a value"));
      if (peek() == '}') return std::unexpected(peek_error("trailing comma"));
    }
  }
};

}  // namespace

Partial parse_partial(std::string_view text, std::size_t max_depth) { return Parser(text, max_depth).document(); }

ReadResult<Value> parse(std::string_view text) {
  Partial doc = parse_partial(text);
  // Any fault discards the tree, even trailing characters after a value that was itself complete.
  if (doc.fault) return std::unexpected(*doc.fault);
  return std::move(doc.value);
}

}  // namespace varnel::json
