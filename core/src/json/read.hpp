#pragma once
// The strict JSON reader. Messages follow the common serde-style wording, e.g.
// "EOF while parsing a value at line 1 column 0", "trailing characters at line 1 column 4".

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace varnel::json {

inline constexpr std::size_t kMaxDepth = 128;

struct ReadError {
  std::string message;  // without position
  Pos pos;
  // The message with " at line L column C".
  std::string text() const;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// One whole document: optional white space, one value, then only space, tab, LF and CR.
// Invalid UTF-8 and lone surrogate escapes are refused; nesting deeper than kMaxDepth fails.
ReadResult<Value> parse(std::string_view text);

// A document read up to its first fault, for readers that must report faults in reading order.
struct Partial {
  Value value;  // complete, or unfinished values marked with the fault (see Value::fault)
  // The first fault: the one inside `value`, or "trailing characters" after a complete value.
  std::shared_ptr<const ReadError> fault;
};
// The same rules as parse; containers nested deeper than max_depth are a fault.
Partial parse_partial(std::string_view text, std::size_t max_depth = kMaxDepth);

}  // namespace varnel::json
