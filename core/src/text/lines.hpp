#pragma once
// Splitting a text into lines.

#include <string_view>
#include <vector>

namespace varnel::text {

// The lines of a text: each ends at a line feed, and a carriage return right before the line
// feed goes with it; a last line without a line feed counts when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace varnel::text
